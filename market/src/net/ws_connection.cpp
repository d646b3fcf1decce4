#include "depthdeck/ws_connection.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace depthdeck {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long close() waits for the peer's close frame before shutting the socket.
constexpr auto kCloseWait = std::chrono::seconds(1);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Where a ws/wss URL points.
struct Endpoint {
    bool tls = false;
    std::string host;         // for name resolution, SNI and certificate checks (no brackets)
    std::string port;         // decimal
    std::string host_header;  // host[:port] as written in the URL
    std::string target;       // path and query
};

struct ParsedUrl {
    Endpoint endpoint;
    std::string error;  // set when the URL cannot be used
};

// Splits a ws/wss URL. Error texts never repeat the URL: its query may carry the API key.
ParsedUrl parse_endpoint(std::string_view url) {
    ParsedUrl out;
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        out.error = "invalid URL (" + parsed.error().message() + ")";
        return out;
    }
    const boost::urls::url_view& u = *parsed;
    Endpoint& ep = out.endpoint;
    if (u.scheme_id() == boost::urls::scheme::ws) {
        ep.tls = false;
    } else if (u.scheme_id() == boost::urls::scheme::wss) {
        ep.tls = true;
    } else {
        out.error = "unsupported URL scheme \"" + std::string(u.scheme()) + "\" (expected ws or wss)";
        return out;
    }
    ep.host = u.host_address();
    if (ep.host.empty()) {
        out.error = "URL has no host";
        return out;
    }
    ep.port = (u.has_port() && !u.port().empty()) ? std::string(u.port()) : (ep.tls ? "443" : "80");
    ep.host_header = u.encoded_host_and_port();
    ep.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    if (u.has_query()) {
        ep.target += '?';
        ep.target += u.encoded_query();
    }
    return out;
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

struct WsConnection::Impl {
    explicit Impl(const Executor& ex) : ws(std::in_place_type<PlainWs>, ex) {}
    Impl(const Executor& ex, std::shared_ptr<ssl::context> context)
        : tls_context(std::move(context)), ws(std::in_place_type<TlsWs>, ex, *tls_context) {}

    // Runs `f` on the active stream type.
    template <class F>
    decltype(auto) visit(F&& f) {
        return std::visit(std::forward<F>(f), ws);
    }

    std::shared_ptr<ssl::context> tls_context;  // outlives the TLS stream (declared first)
    std::variant<PlainWs, TlsWs> ws;
    beast::flat_buffer buffer;
    // Control frames are counted, never stored: a peer sending only pings while a read waits
    // for a whole data message must not grow memory.
    std::uint64_t control_frames = 0;
    std::chrono::steady_clock::time_point last_control_frame{};
    std::function<void()> control_hook;  // told of every control frame
    bool peer_closed = false;     // the peer's close frame arrived
    bool close_reported = false;  // ... and read() has reported it
};

namespace {

// Connects the stream's lowest layer, does the TLS handshake for wss and the WebSocket handshake.
template <class Ws>
asio::awaitable<error_code> handshake(Ws& ws, const Endpoint& ep,
                                      const tcp::resolver::results_type& addresses) {
    auto [connect_error, connected] = co_await beast::get_lowest_layer(ws).async_connect(
        addresses, asio::as_tuple(asio::use_awaitable));
    (void)connected;
    if (connect_error) co_return connect_error;

    if constexpr (std::is_same_v<Ws, TlsWs>) {
        auto& tls = ws.next_layer();
        // SNI carries host names only, never address literals.
        if (!is_ip_address(ep.host) && !SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str())) {
            co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        }
        // The peer's name (or address) is checked by OpenSSL itself, so that a mismatch is
        // reported in the verify result like every other certificate fault.
        X509_VERIFY_PARAM* param = SSL_get0_param(tls.native_handle());
        const int named = is_ip_address(ep.host)
                              ? X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), ep.host.size());
        if (named != 1) {
            co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
        }
        auto [tls_error] =
            co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
        if (tls_error) co_return tls_error;
    }

    // The standard handshake only: no User-Agent or other extra header, no subprotocol.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    ws.read_message_max(kMaxRelayMessageBytes);
    auto [ws_error] =
        co_await ws.async_handshake(ep.host_header, ep.target, asio::as_tuple(asio::use_awaitable));
    co_return ws_error;
}

// The text of a failed opening. A refused certificate names OpenSSL's reason (untrusted issuer,
// expired, host name mismatch, ...) rather than the bare "certificate verify failed".
std::string failure_text(WsConnection::Impl& impl, const error_code& ec) {
    std::string text = ec.message();
    auto* tls = std::get_if<TlsWs>(&impl.ws);
    if (tls == nullptr) return text;
    const long verify = SSL_get_verify_result(tls->next_layer().native_handle());
    if (verify != X509_V_OK) {
        text += ": ";
        text += X509_verify_cert_error_string(verify);
    }
    return text;
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConnection::~WsConnection() = default;

asio::awaitable<WsConnection::OpenResult> WsConnection::open(std::string url) {
    ParsedUrl parsed = parse_endpoint(url);
    if (!parsed.error.empty()) {
        co_return OpenResult{nullptr, parsed.error};
    }
    const Endpoint& ep = parsed.endpoint;
    auto ex = co_await asio::this_coro::executor;

    std::unique_ptr<Impl> impl;
    if (ep.tls) {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        error_code ec;
        context->set_default_verify_paths(ec);  // honours SSL_CERT_FILE / SSL_CERT_DIR
        if (ec) {
            co_return OpenResult{nullptr, "cannot load the default certificates: " + ec.message()};
        }
        context->set_verify_mode(ssl::verify_peer);
        impl = std::make_unique<Impl>(ex, std::move(context));
    } else {
        impl = std::make_unique<Impl>(ex);
    }

    tcp::resolver resolver(ex);
    auto [resolve_error, addresses] =
        co_await resolver.async_resolve(ep.host, ep.port, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
        co_return OpenResult{nullptr, resolve_error.message()};
    }

    Impl* raw = impl.get();
    error_code ec = co_await impl->visit([&](auto& ws) { return handshake(ws, ep, addresses); });
    if (ec) {
        co_return OpenResult{nullptr, failure_text(*impl, ec)};
    }
    impl->visit([raw](auto& ws) {
        ws.control_callback([raw](websocket::frame_type kind, beast::string_view /*payload*/) {
            ++raw->control_frames;
            raw->last_control_frame = std::chrono::steady_clock::now();
            if (kind == websocket::frame_type::close) raw->peer_closed = true;
            if (raw->control_hook) raw->control_hook();
        });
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
    auto [ec, size] = co_await impl.visit(
        [&](auto& ws) { return ws.async_read(impl.buffer, asio::as_tuple(asio::use_awaitable)); });
    (void)size;
    if (ec) {
        if (impl.peer_closed && ec == websocket::error::closed && !impl.close_reported) {
            // The end after the peer's close frame is reported as that frame.
            impl.close_reported = true;
            frame = WsFrame{FrameKind::Close, {}};
            co_return error_code{};
        }
        const bool mid_message = !impl.visit([](auto& ws) { return ws.is_message_done(); });
        if (mid_message && is_end_of_stream(ec)) {
            // The stream ended inside a frame (or between the frames of one message): a
            // truncated message is a read error, not an orderly end.
            co_return beast::http::error::partial_message;
        }
        co_return ec;
    }
    frame.kind = impl.visit([](auto& ws) { return ws.got_text(); }) ? FrameKind::Text
                                                                   : FrameKind::Binary;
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
    auto [ec, size] = co_await impl_->visit([&](auto& ws) {
        ws.text(true);
        return ws.async_write(asio::buffer(text.data(), text.size()),
                              asio::as_tuple(asio::use_awaitable));
    });
    (void)size;
    co_return ec;
}

asio::awaitable<error_code> WsConnection::close() {
    auto [ec] = co_await impl_->visit([](auto& ws) {
        ws.set_option(websocket::stream_base::timeout{kCloseWait, websocket::stream_base::none(), false});
        return ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
    });
    co_return ec;
}

bool is_end_of_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == ssl::error::stream_truncated;
}

}  // namespace depthdeck
