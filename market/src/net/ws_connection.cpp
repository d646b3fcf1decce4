#include "depthdeck/ws_connection.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "depthdeck/url.hpp"
#include "ws_stream.hpp"

namespace depthdeck {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using detail::Endpoint;

namespace {

// How long close() waits for the peer's close frame before shutting the socket.
constexpr auto kCloseWait = std::chrono::milliseconds(1000);

}  // namespace

struct WsConnection::Impl {
    std::unique_ptr<detail::WsStream> stream;
    beast::flat_buffer buffer;
    // Control frames are counted, never stored: a peer sending only pings while a read waits
    // for a whole data message must not grow memory.
    std::uint64_t control_frames = 0;
    std::chrono::steady_clock::time_point last_control_frame{};
    std::function<void()> control_hook;  // told of every control frame
    bool peer_closed = false;     // the peer's close frame arrived
    bool close_reported = false;  // ... and read() has reported it
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConnection::~WsConnection() = default;

asio::awaitable<WsConnection::OpenResult> WsConnection::open(std::string url) {
    const Endpoint ep = parse_websocket_url(url);
    if (ep.fault != WebSocketUrlFault::None) {
        co_return OpenResult{nullptr, ep.error};
    }
    auto ex = co_await asio::this_coro::executor;

    auto impl = std::make_unique<Impl>();
    if (ep.tls) {
        std::string error;
        impl->stream = detail::make_tls_stream(ex, error);
        if (!impl->stream) co_return OpenResult{nullptr, error};
    } else {
        impl->stream = detail::make_plain_stream(ex);
    }

    std::string error = co_await impl->stream->open(ep);
    if (!error.empty()) {
        co_return OpenResult{nullptr, error};
    }
    Impl* raw = impl.get();
    impl->stream->on_control_frame([raw](bool is_close) {
        ++raw->control_frames;
        raw->last_control_frame = std::chrono::steady_clock::now();
        if (is_close) raw->peer_closed = true;
        if (raw->control_hook) raw->control_hook();
    });
    co_return OpenResult{std::make_shared<WsConnection>(std::move(impl)), {}};
}

asio::awaitable<error_code> WsConnection::read(WsFrame& frame) {
    Impl& impl = *impl_;
    if (impl.peer_closed) {
        // A close frame seen before this read (for instance while a write was under way).
        if (std::exchange(impl.close_reported, true)) co_return websocket::error::closed;
        frame = WsFrame{FrameKind::Close, {}};
        co_return error_code{};
    }
    impl.buffer.clear();
    const detail::StreamRead result = co_await impl.stream->read(impl.buffer);
    if (const error_code& ec = result.error) {
        if (impl.peer_closed && ec == websocket::error::closed && !impl.close_reported) {
            // The end after the peer's close frame is reported as that frame.
            impl.close_reported = true;
            frame = WsFrame{FrameKind::Close, {}};
            co_return error_code{};
        }
        if (!result.message_done && is_end_of_stream(ec)) {
            // The stream ended inside a frame (or between the frames of one message): a
            // truncated message is a read error, not an orderly end.
            co_return beast::http::error::partial_message;
        }
        co_return ec;
    }
    frame.kind = result.text ? FrameKind::Text : FrameKind::Binary;
    frame.data = beast::buffers_to_string(impl.buffer.data());
    co_return error_code{};
}

std::uint64_t WsConnection::control_frames_seen() const { return impl_->control_frames; }

void WsConnection::on_control_frame(std::function<void()> hook) {
    impl_->control_hook = std::move(hook);
}

std::chrono::steady_clock::time_point WsConnection::last_control_frame_at() const {
    return impl_->last_control_frame;
}

asio::awaitable<error_code> WsConnection::write_text(std::string_view text) {
    const error_code ec = co_await impl_->stream->write_text(text);
    co_return ec;
}

asio::awaitable<error_code> WsConnection::close() {
    const error_code ec = co_await impl_->stream->close(kCloseWait);
    co_return ec;
}

bool is_end_of_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == asio::ssl::error::stream_truncated;
}

}  // namespace depthdeck
