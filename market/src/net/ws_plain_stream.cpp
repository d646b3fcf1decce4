// The WebSocket stream over plain TCP (ws://).
#include <boost/beast/core/tcp_stream.hpp>

#include "ws_stream_beast.hpp"

namespace depthdeck::detail {

std::unique_ptr<WsStream> make_plain_stream(const boost::asio::any_io_executor& ex) {
    return std::make_unique<BeastWsStream<boost::beast::tcp_stream>>(ex);
}

}  // namespace depthdeck::detail
