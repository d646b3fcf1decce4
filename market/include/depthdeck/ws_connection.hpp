// One client WebSocket connection over ws (TCP) or wss (TLS through OpenSSL with the default
// verify paths, SNI and host-name verification). Opening performs the standard handshake on the
// URL's host, port (default 80/443) and target; any other scheme fails the attempt.
// Thread-safety: every operation runs on the executor open() ran on, which must be a strand (or
// one thread); one read, one write and one close may be pending at once (Beast's rule); the
// owning task serialises its writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "depthdeck/runtime.hpp"

namespace depthdeck {

// Largest inbound message accepted; a larger one is a read error (the connection is dropped).
inline constexpr std::size_t kMaxRelayMessageBytes = 4 * 1024 * 1024;

enum class FrameKind { Text, Binary, Close };

// One inbound frame: a whole data message, or the peer's close frame (with empty `data`).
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

    // Reads the next data message. A close frame from the peer is reported as FrameKind::Close
    // (with success), and reads after it end with websocket::error::closed. Ping and pong frames
    // are not reported: each is answered inside the read (a ping with a pong carrying the same
    // payload, as Beast always does) and counted, without being stored (see below).
    // Errors: end of stream is boost::beast::websocket::error::closed or asio::error::eof; a
    // stream that ends inside a message's frames is boost::beast::http::error::partial_message.
    asio::awaitable<boost::system::error_code> read(WsFrame& frame);

    // Control frames (ping, pong, close) received so far, and when the last one arrived (the
    // clock's epoch before the first): traffic on a link whose data messages pause. Read them on
    // the connection's executor, like every operation.
    std::uint64_t control_frames_seen() const;
    std::chrono::steady_clock::time_point last_control_frame_at() const;
    // Calls `hook` on the connection's executor at every control frame, from inside the read
    // that sees it (a read waiting for a data message sees the pings that come meanwhile).
    void on_control_frame(std::function<void()> hook);

    asio::awaitable<boost::system::error_code> write_text(std::string_view text);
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
