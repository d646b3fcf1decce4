// The part of a WsStream common to both kinds, as a template over the layer under the WebSocket
// (a TCP stream, or TLS over one). Included only by the two files that instantiate it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include "depthdeck/ws_connection.hpp"
#include "ws_stream.hpp"

namespace depthdeck::detail {

// Runs the client side of one WebSocket session as coroutines over the layer Next. open() must
// succeed first: it resolves, connects, calls secure() and then performs the WebSocket handshake,
// stopping at the first stage that fails and returning its text. A derived class puts its own step
// into that sequence by overriding secure() and failure_text(), both working on the shared ws_.
// Each await uses as_tuple, so network failures come back as values, not exceptions.
template <class Next>
class BeastWsStream : public WsStream {
public:
    // The arguments pass through the WebSocket stream to Next's constructor: an executor for plain
    // TCP, an executor and the SSL context for TLS.
    template <class... Args>
    explicit BeastWsStream(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<std::string> open(const Endpoint& ep) override {
        namespace asio = boost::asio;
        asio::ip::tcp::resolver resolver(ws_.get_executor());
        auto [resolve_error, addresses] = co_await resolver.async_resolve(
            ep.host, ep.port, asio::as_tuple(asio::use_awaitable));
        if (resolve_error) co_return resolve_error.message();

        // Tries the resolved addresses in turn until one connects; the lowest layer is the TCP
        // stream, even beneath TLS.
        auto [connect_error, connected] = co_await boost::beast::get_lowest_layer(ws_).async_connect(
            addresses, asio::as_tuple(asio::use_awaitable));
        (void)connected;
        if (connect_error) co_return failure_text(connect_error);
        if (auto secure_error = co_await secure(ep)) co_return failure_text(secure_error);

        namespace websocket = boost::beast::websocket;
        // The standard handshake only: no User-Agent or other extra header, no subprotocol.
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.erase(boost::beast::http::field::user_agent);
        }));
        // No handshake limit, no idle limit and no keep-alive pings; close() later replaces the
        // first value.
        ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
        // A longer incoming message makes the read fail instead of growing the buffer further.
        ws_.read_message_max(kMaxRelayMessageBytes);
        auto [ws_error] = co_await ws_.async_handshake(ep.host_header, ep.target,
                                                       asio::as_tuple(asio::use_awaitable));
        if (ws_error) co_return failure_text(ws_error);
        co_return std::string{};
    }

    boost::asio::awaitable<StreamRead> read(boost::beast::flat_buffer& buffer) override {
        namespace asio = boost::asio;
        auto [ec, size] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        // Both flags describe the read just completed. If the stream ends after the first of two
        // fragments, message_done is false and WsConnection::read reports a partial message.
        co_return StreamRead{ec, ws_.got_text(), ws_.is_message_done()};
    }

    // The bytes are not copied here, so `text` must stay valid until the await completes.
    boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) override {
        namespace asio = boost::asio;
        ws_.text(true);
        auto [ec, size] = co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                                                   asio::as_tuple(asio::use_awaitable));
        (void)size;
        co_return ec;
    }

    boost::asio::awaitable<boost::system::error_code> close(std::chrono::milliseconds wait) override {
        namespace asio = boost::asio;
        namespace websocket = boost::beast::websocket;
        // Beast's handshake timeout also bounds the closing handshake, so this is what enforces
        // `wait`.
        ws_.set_option(websocket::stream_base::timeout{wait, websocket::stream_base::none(), false});
        auto [ec] = co_await ws_.async_close(websocket::close_reason{},
                                             asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }

    void on_control_frame(std::function<void(bool is_close)> hook) override {
        namespace websocket = boost::beast::websocket;
        // Replaces any earlier hook. The hook is called unchecked, so it must not be empty.
        ws_.control_callback([hook = std::move(hook)](websocket::frame_type kind,
                                                      boost::beast::string_view /*payload*/) {
            hook(kind == websocket::frame_type::close);
        });
    }

protected:
    // The step between the TCP connect and the WebSocket handshake (the TLS handshake).
    virtual boost::asio::awaitable<boost::system::error_code> secure(const Endpoint&) {
        co_return boost::system::error_code{};
    }
    // The text of a failed opening.
    virtual std::string failure_text(const boost::system::error_code& ec) { return ec.message(); }

    boost::beast::websocket::stream<Next> ws_;
};

}  // namespace depthdeck::detail
