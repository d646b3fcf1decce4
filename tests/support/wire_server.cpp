/*
 * Plays a fixed script to a single client on a background thread: accept, read one message, send
 * the pings, send the texts, then read until an error or a close. The script is a coroutine on a
 * private io_context, and what it receives goes into a Seen record. That record is shared with the
 * test thread, so a mutex guards it and seen() hands out a copy.
 */
#include "wire_server.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace depthdeck::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class WireServer::Impl {
public:
    // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
    // returns, so a client may connect at once, even before the coroutine accepts.
    Impl(std::vector<std::string> pings, std::vector<std::string> texts)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()) {
        // Spawned before the thread starts, because run() returns immediately when the context has
        // no work.
        asio::co_spawn(io_, serve(std::move(pings), std::move(texts)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Impl() {
        // Abandons a script still waiting for a client; without the stop, join could block
        // forever.
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    Seen seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    asio::awaitable<void> serve(std::vector<std::string> pings, std::vector<std::string> texts) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        websocket::stream<tcp::socket> ws(std::move(socket));
        // Called from within async_read, so pongs are recorded only once the script reaches its
        // reading loop.
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            std::lock_guard lock(mutex_);
            if (kind == websocket::frame_type::pong) seen_.pongs.emplace_back(payload);
        });
        co_await ws.async_accept(asio::use_awaitable);
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, asio::use_awaitable);
        record_text(buffer);
        for (const auto& p : pings) {
            // The protocol limits a ping payload to 125 bytes.
            co_await ws.async_ping(websocket::ping_data(p.c_str()), asio::use_awaitable);
        }
        for (const auto& t : texts) {
            ws.text(true);
            co_await ws.async_write(asio::buffer(t), asio::use_awaitable);
        }
        for (;;) {
            buffer.clear();
            // as_tuple delivers the error as a value, so the end can be recorded. The earlier
            // steps throw instead, which ends the coroutine with `ended` still false.
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) {
                std::lock_guard lock(mutex_);
                seen_.ended = true;
                // error::closed means that a close frame arrived; a dropped connection gives a
                // different error.
                seen_.close_frame = ec == websocket::error::closed;
                seen_.close_had_code = ws.reason().code != websocket::close_code::none;
                co_return;
            }
            record_text(buffer);
        }
    }
    void record_text(const beast::flat_buffer& buffer) {
        std::lock_guard lock(mutex_);
        seen_.texts.push_back(beast::buffers_to_string(buffer.data()));
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_;
    std::thread thread_;
    mutable std::mutex mutex_;
    Seen seen_;
};

WireServer::WireServer(std::vector<std::string> pings, std::vector<std::string> texts)
    : impl_(std::make_unique<Impl>(std::move(pings), std::move(texts))) {}
WireServer::~WireServer() = default;

std::string WireServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(impl_->port()) + "/api/ws/l2";
}

WireServer::Seen WireServer::seen() const { return impl_->seen(); }

}  // namespace depthdeck::testing
