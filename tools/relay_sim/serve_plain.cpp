// The simulator's service over plain TCP.
#include "connection.hpp"

namespace depthdeck::relay_sim {

awaitable<void> serve_plain(Server& server, tcp::socket socket, std::string peer, bool loopback_peer) {
    co_await connection::serve_http(server, beast::tcp_stream(std::move(socket)), std::move(peer),
                                    loopback_peer);
}

}  // namespace depthdeck::relay_sim
