// The simulator's service over TLS: the server side of the handshake, then the same HTTP and
// WebSocket service as over TCP.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connection.hpp"

namespace depthdeck::relay_sim {

awaitable<void> serve_tls(Server& server, tcp::socket socket, std::string peer, bool loopback_peer) {
    beast::ssl_stream<beast::tcp_stream> tls_stream(beast::tcp_stream(std::move(socket)), *server.tls);
    beast::get_lowest_layer(tls_stream).expires_after(kHttpTimeout);
    auto [ec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::server, as_tuple_awaitable);
    if (ec) co_return;
    co_await connection::serve_http(server, std::move(tls_stream), std::move(peer), loopback_peer);
}

}  // namespace depthdeck::relay_sim
