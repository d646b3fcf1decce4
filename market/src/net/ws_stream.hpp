// The WebSocket stream under a WsConnection, over TCP or over TLS, behind one interface: each
// kind instantiates Beast's WebSocket operations in its own translation unit, so the two are
// compiled once each and in parallel. Private to the networking library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "depthdeck/url.hpp"

namespace depthdeck::detail {

// Where a ws/wss URL points (parse_websocket_url gives it).
using Endpoint = WebSocketUrl;

// What one read of a data message gave.
struct StreamRead {
    boost::system::error_code error;
    bool text = false;          // the message was a text message
    bool message_done = true;   // false when the read ended inside a message's frames
};

class WsStream {
public:
    virtual ~WsStream() = default;

    // Resolves, connects, secures (TLS) and performs the standard WebSocket handshake; returns
    // the failure's text, empty on success. The text never repeats the URL.
    virtual boost::asio::awaitable<std::string> open(const Endpoint& endpoint) = 0;
    // Reads one whole data message into `buffer`.
    virtual boost::asio::awaitable<StreamRead> read(boost::beast::flat_buffer& buffer) = 0;
    virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
    // Sends a close frame and waits at most `wait` for the peer's before shutting down.
    virtual boost::asio::awaitable<boost::system::error_code> close(std::chrono::milliseconds wait) = 0;
    // Called at every control frame received (ping, pong, close), from inside the read that
    // sees it; `is_close` for the peer's close frame.
    virtual void on_control_frame(std::function<void(bool is_close)> hook) = 0;
};

std::unique_ptr<WsStream> make_plain_stream(const boost::asio::any_io_executor& ex);
// A TLS stream that verifies the peer against the default verify paths (SSL_CERT_FILE and
// SSL_CERT_DIR honoured); null, with `error` set, when those cannot be loaded.
std::unique_ptr<WsStream> make_tls_stream(const boost::asio::any_io_executor& ex,
                                          std::string& error);

}  // namespace depthdeck::detail
