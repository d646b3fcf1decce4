// One client WebSocket connection over ws (TCP) or wss (TLS through OpenSSL with the default
// verify paths, SNI and host-name verification). Opening performs the standard handshake on the
// URL's host, port (default 80/443) and target; any other scheme fails the attempt.
// Thread-safety: every operation runs on the executor open() ran on, which must be a strand (or
// one thread); one read, one write and one close may be pending at once (Beast's rule); the
// owning task serialises its writes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "depthdeck/runtime.hpp"

namespace depthdeck {

// Largest inbound message accepted; a larger one is a read error (the connection is dropped).
inline constexpr std::size_t kMaxRelayMessageBytes = 4 * 1024 * 1024;

enum class FrameKind { Text, Binary, Ping, Pong, Close };

// One inbound frame. Control frames (ping, pong, close) carry their payload in `data`.
struct WsFrame {
    FrameKind kind = FrameKind::Text;
    std::string data;
};

class WsConnection {
public:
    ~WsConnection();
    WsConnection(const WsConnection&) = delete;
    WsConnection& operator=(const WsConnection&) = delete;

    // Opens a connection to `url`; returns the connection or the error's text.
    struct OpenResult {
        std::shared_ptr<WsConnection> connection;
        std::string error;  // set when `connection` is null
    };
    static asio::awaitable<OpenResult> open(std::string url);

    // Reads the next frame. Ping and pong frames seen while reading a message are reported before
    // it, in arrival order; a close frame from the peer is reported as FrameKind::Close (with
    // success), and reads after it end with websocket::error::closed. Every ping has already been
    // answered inside the read with a pong carrying the same payload (Beast always does this).
    // Errors: end of stream is boost::beast::websocket::error::closed or asio::error::eof.
    asio::awaitable<boost::system::error_code> read(WsFrame& frame);

    asio::awaitable<boost::system::error_code> write_text(std::string_view text);
    // Sends nothing and succeeds: the read that reported the ping has already sent its pong with
    // the same payload, and a second pong would break "one pong per ping".
    asio::awaitable<boost::system::error_code> pong(std::string_view payload);
    // Sends a close frame without code or reason, then waits (at most about a second) for the
    // peer's close frame before the connection is shut down.
    asio::awaitable<boost::system::error_code> close();

    struct Impl;
    // Used by open(); `Impl` is private to the implementation.
    explicit WsConnection(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// True when `ec` means the peer ended the stream (not a read error worth an ERROR line).
bool is_end_of_stream(const boost::system::error_code& ec);

}  // namespace depthdeck
