// One accepted connection's HTTP and WebSocket service, written once for any Beast stream and
// instantiated by serve_plain.cpp (TCP) and serve_tls.cpp (TLS).
#pragma once

#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include "feed.hpp"
#include "server_state.hpp"

namespace depthdeck::relay_sim::connection {

namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

// Serves HTTP requests on one stream in turn until the connection ends or a request upgrades to
// WebSocket, when serve_http moves the stream into run_websocket. There read_loop and write_loop
// run side by side and share an Outbox: the reader passes client text to on_client_text, and the
// writer alone sends messages and pings. Whichever loop ends first closes the transport or starts
// the closing handshake, which ends the other. No lock guards the Outbox here, so the executor
// must not run both loops at once.
template <class Ws>
void close_transport(Ws& ws) {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
}

template <class Ws>
awaitable<void> read_loop(Server& server, Ws& ws, Path path, Outbox& outbox) {
    beast::flat_buffer buffer;
    for (;;) {
        // Errors arrive as a value instead of an exception. While this read is pending, Beast also
        // answers the peer's pings and close frame.
        auto [ec, n] = co_await ws.async_read(buffer, as_tuple_awaitable);
        if (ec) break;
        if (ws.got_text()) {
            const std::string text = beast::buffers_to_string(buffer.data());
            server.record_frame(path, text);
            on_client_text(server, path, outbox, text);
        }
        // Needed after binary messages too: async_read appends to the buffer, so leftovers would
        // become the start of the next message.
        buffer.consume(buffer.size());
    }
    // Set before the notification, so that the writer finds it when it wakes; closing the
    // transport then ends a write still in progress.
    outbox.done = true;
    outbox.notify();
    close_transport(ws);
}

template <class Ws>
awaitable<void> write_loop(Server& server, Ws& ws, Path path, Outbox& outbox) {
    const Options& opt = server.opt;
    const bool l2 = path == Path::L2;
    const bool pings = l2 && opt.ping_interval_ms > 0 && !opt.silent;
    const auto ping_period = std::chrono::milliseconds(opt.ping_interval_ms);
    auto next_ping = Clock::now() + ping_period;
    std::uint64_t pings_sent = 0;
    std::uint64_t texts_sent = 0;
    Feed feed;
    std::string frame;
    frame.reserve(2048);
    bool closed_by_us = false;

    for (;;) {
        if (outbox.done || outbox.overflow) break;
        frame.clear();
        if (!outbox.items.empty()) {
            // Taken out of the queue before any co_await, as the reader may change the queue while
            // this coroutine is suspended.
            Outbox::Item item = std::move(outbox.items.front());
            outbox.items.pop_front();
            if (item.close) {
                co_await ws.async_close(websocket::close_code::normal, as_tuple_awaitable);
                closed_by_us = true;
                break;
            }
            frame = std::move(item.text);
        } else {
            const auto now = Clock::now();
            auto deadline = Clock::time_point::max();
            if (pings) {
                if (now >= next_ping) {
                    const std::string payload = "depthdeck-ping-" + std::to_string(++pings_sent);
                    auto [ec] = co_await ws.async_ping(websocket::ping_data(payload.c_str()), as_tuple_awaitable);
                    if (ec) break;
                    // Counted from now and not from the missed time, so late pings are not made up
                    // in a burst.
                    next_ping = now + ping_period;
                    continue;
                }
                deadline = next_ping;
            }
            // Reached only with an empty queue, so queued replies go out before the feed's first
            // frame. The reset matters: a moved-from optional still holds a value and would
            // restart the feed on each round.
            if (outbox.subscribe) {
                feed.start(server, path, std::move(*outbox.subscribe), now);
                outbox.subscribe.reset();
            }
            if (!feed.produce(server, now, frame, deadline)) {
                // Nothing suspends between looking at the outbox and this wait. Why the wait ended
                // does not matter, since the loop checks everything again.
                outbox.wake.expires_at(deadline);
                co_await outbox.wake.async_wait(as_tuple_awaitable);
                continue;
            }
        }
        auto [ec, n] = co_await ws.async_write(asio::buffer(frame), as_tuple_awaitable);
        if (ec) break;
        ++texts_sent;
        // Queued replies count as well as feed frames: with close_after 3 the close follows the
        // third text, whatever it was.
        if (l2 && opt.close_after != 0 && texts_sent >= opt.close_after) {
            co_await ws.async_close(websocket::close_code::normal, as_tuple_awaitable);
            closed_by_us = true;
            break;
        }
    }
    // After our close frame the reader waits for the peer's; in every other case end it now.
    if (!closed_by_us) close_transport(ws);
}

template <class Stream>
awaitable<void> run_websocket(Server& server, Stream stream, Request req, Path path, std::string peer) {
    websocket::stream<Stream> ws(std::move(stream));
    // The deadline serve_http set on the TCP stream would otherwise still expire and cut off the
    // WebSocket.
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWsHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "depthdeck-relay-sim"); }));
    // 1 << 20 is 1048576 bytes; a longer message makes the read fail, which ends the connection.
    ws.read_message_max(1u << 20);
    ws.auto_fragment(false);
    ws.text(true);

    Outbox outbox(co_await asio::this_coro::executor);
    // Declared after the outbox it refers to, so it is destroyed first.
    Registration registration(server, path, outbox);
    auto [ec] = co_await ws.async_accept(req, as_tuple_awaitable);
    if (ec) {
        registration.handshake_failed();
        co_return;
    }
    log_line(std::string(path_name(path)) + " connection open from " + peer + " (" +
             std::to_string(server.open(path).size()) + " open)");
    co_await (read_loop(server, ws, path, outbox) && write_loop(server, ws, path, outbox));
    // This connection is still registered here, hence the minus one: with three registered, two
    // remain open.
    log_line(std::string(path_name(path)) + " connection closed from " + peer + " (" +
             std::to_string(server.open(path).size() - 1) + " open)");
}

// ---------------------------------------------------------------------------------------------
// Connections

template <class Stream>
awaitable<void> send_and_end(Stream& stream, Response res) {
    res.keep_alive(false);
    auto [ec, n] = co_await http::async_write(stream, res, as_tuple_awaitable);
    (void)ec;
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
}

template <class Stream>
awaitable<void> serve_http(Server& server, Stream stream, std::string peer, bool loopback_peer) {
    // Kept across requests, because a read may already take in the beginning of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBody);
        beast::get_lowest_layer(stream).expires_after(kHttpTimeout);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
        if (ec) co_return;  // end of stream, garbage or time-out: just drop the connection
        Request req = parser.release();

        const auto url = urls::parse_origin_form(req.target());
        if (!url) {
            co_await send_and_end(stream, make_response(req, http::status::bad_request, "bad request target\n"));
            co_return;
        }
        // A copy, since the parsed URL only refers to the text inside req, which is moved away for
        // a WebSocket.
        const std::string path(url->encoded_path());
        if (const auto ws_path = websocket_path(path)) {
            if (!websocket::is_upgrade(req)) {
                co_await send_and_end(stream, make_response(req, http::status::upgrade_required,
                                                            "WebSocket upgrade required\n"));
                co_return;
            }
            if (!api_key_ok(server.opt, *url)) {
                co_await send_and_end(stream, make_response(req, http::status::unauthorized, "unauthorized\n"));
                co_return;
            }
            co_await run_websocket(server, std::move(stream), std::move(req), *ws_path, std::move(peer));
            co_return;
        }
        Response res = path.starts_with("/control/")
                           ? control_response(server, req, path, loopback_peer)
                           : make_response(req, http::status::not_found, "not found\n");
        if (websocket::is_upgrade(req) || !res.keep_alive()) {
            co_await send_and_end(stream, std::move(res));
            co_return;
        }
        auto [wec, wn] = co_await http::async_write(stream, res, as_tuple_awaitable);
        if (wec) co_return;
    }
}

}  // namespace depthdeck::relay_sim::connection
