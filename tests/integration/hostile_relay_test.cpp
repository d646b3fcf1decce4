// The WebSocket client and the relay task against a hostile relay written for the test: a raw
// server on 127.0.0.1 that plays frames byte by byte (ping floods, a stream cut inside a frame),
// which no well-behaved server library would send.
#include "depthdeck/ws_client.hpp"
#include "depthdeck/ws_connection.hpp"

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header is not installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "log_capture.hpp"
#include "relay_sim_process.hpp"
#include "runtime_pool.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using testing::wait_until;

// ---------------------------------------------------------------------------------------------
// The hostile relay

// The Sec-WebSocket-Accept value for `key`.
std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    unsigned char encoded[64] = {};
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// An unmasked server frame with a payload below 126 bytes.
std::string frame(unsigned char first_byte, const std::string& payload) {
    std::string out;
    out += static_cast<char>(first_byte);
    out += static_cast<char>(payload.size());
    out += payload;
    return out;
}
std::string ping_frame(const std::string& payload) { return frame(0x89, payload); }
std::string text_frame(const std::string& payload) { return frame(0x81, payload); }

// Accepts one WebSocket client, answers its handshake, then plays `script` on the socket while
// reading (and counting the bytes of) whatever the client sends back, so that the client's pongs
// never block it. Runs on its own thread.
class HostileRelay {
public:
    using Script = std::function<asio::awaitable<void>(tcp::socket&)>;

    explicit HostileRelay(Script script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, serve(std::move(script)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HostileRelay() {
        io_.stop();
        thread_.join();
    }
    HostileRelay(const HostileRelay&) = delete;
    HostileRelay& operator=(const HostileRelay&) = delete;

    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/ws/l2";
    }
    std::uint64_t bytes_received() const { return received_.load(); }
    bool script_done() const { return done_.load(); }

private:
    asio::awaitable<void> serve(Script script) {
        try {
            auto socket = std::make_shared<tcp::socket>(
                co_await acceptor_.async_accept(asio::use_awaitable));
            asio::streambuf request;
            co_await asio::async_read_until(*socket, request, "\r\n\r\n", asio::use_awaitable);
            std::string text(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
            const std::string name = "Sec-WebSocket-Key: ";
            const auto at = text.find(name);
            const auto end = text.find("\r\n", at);
            const std::string key = text.substr(at + name.size(), end - at - name.size());
            const std::string reply =
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n";
            co_await asio::async_write(*socket, asio::buffer(reply), asio::use_awaitable);
            received_ += request.size() - (text.find("\r\n\r\n") + 4);
            asio::co_spawn(io_, drain(socket), asio::detached);
            co_await script(*socket);
        } catch (const std::exception&) {
        }
        done_ = true;
    }

    asio::awaitable<void> drain(std::shared_ptr<tcp::socket> socket) {
        char buffer[65536];
        for (;;) {
            auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer),
                                                           asio::as_tuple(asio::use_awaitable));
            received_ += n;
            if (ec) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<bool> done_{false};
};

// Writes `count` ping frames with 125-byte payloads, in large writes.
asio::awaitable<void> send_pings(tcp::socket& socket, std::uint64_t count) {
    const std::string one = ping_frame(std::string(125, 'p'));
    std::string chunk;
    for (int i = 0; i < 512; ++i) chunk += one;
    std::uint64_t sent = 0;
    while (sent < count) {
        const std::uint64_t n = std::min<std::uint64_t>(512, count - sent);
        co_await asio::async_write(socket, asio::buffer(chunk.data(), n * one.size()),
                                   asio::use_awaitable);
        sent += n;
    }
}

// Heap bytes in use now (not counting memory freed but kept by the allocator, such as the
// sanitizer's quarantine, which would hide or fake growth in VmRSS).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Resident memory of this process in KiB (VmRSS of /proc/self/status).
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Pings in a flood; DEPTHDECK_PING_FLOOD overrides it (the report's measurement uses a million).
std::uint64_t flood_size() {
    const char* value = std::getenv("DEPTHDECK_PING_FLOOD");
    return value != nullptr ? std::stoull(value) : 300000;
}

// ---------------------------------------------------------------------------------------------
// The WebSocket client

class HostileRelayTest : public ::testing::Test {
protected:
    testing::LogCapture logs;
    testing::RuntimePool pool{2};
    Executor strand = asio::make_strand(pool.executor());

    // Opens a connection on `strand` (where every operation of it then runs).
    std::shared_ptr<WsConnection> open(const std::string& url) {
        auto opened = run_on_strand(WsConnection::open(url));
        EXPECT_TRUE(opened.connection) << opened.error;
        return opened.connection;
    }
    template <class T>
    T run_on_strand(asio::awaitable<T> task, std::chrono::seconds limit = 10s) {
        auto future = asio::co_spawn(strand, std::move(task), asio::use_future);
        if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("timeout");
        return future.get();
    }
    std::uint64_t control_frames(const std::shared_ptr<WsConnection>& conn) {
        return run_on_strand([](std::shared_ptr<WsConnection> c) -> asio::awaitable<std::uint64_t> {
            co_return c->control_frames_seen();
        }(conn));
    }
};

// A flood of pings while a read waits for a data message: each ping is answered and counted, none
// is stored, so memory stays flat; the data message that follows is read normally.
TEST_F(HostileRelayTest, PingFloodDoesNotGrowMemory) {
    const std::uint64_t pings = flood_size();
    HostileRelay relay([pings](tcp::socket& socket) -> asio::awaitable<void> {
        co_await send_pings(socket, pings);
        const std::string done = text_frame("after the flood");
        co_await asio::async_write(socket, asio::buffer(done), asio::use_awaitable);
        co_await sleep_for(10s);  // keeps the connection open while the client reads
    });
    auto conn = open(relay.url());
    ASSERT_TRUE(conn);
    const long before = rss_kib();
    const std::size_t heap_before = heap_in_use();

    struct Read {
        boost::system::error_code ec;
        WsFrame frame;
    };
    const Read read = run_on_strand(
        [](std::shared_ptr<WsConnection> c) -> asio::awaitable<Read> {
            Read r;
            r.ec = co_await c->read(r.frame);
            co_return r;
        }(conn),
        120s);
    const std::size_t heap_after = heap_in_use();
    const long after = rss_kib();
    const auto heap_grown_kib =
        (static_cast<long long>(heap_after) - static_cast<long long>(heap_before)) / 1024;
    std::cout << "ping flood: " << pings << " pings; heap in use " << heap_before / 1024
              << " KiB before, " << heap_after / 1024 << " KiB after (" << heap_grown_kib
              << " KiB); VmRSS " << before << " KiB before, " << after << " KiB after" << std::endl;

    ASSERT_FALSE(read.ec) << read.ec.message();
    EXPECT_EQ(read.frame.kind, FrameKind::Text);
    EXPECT_EQ(read.frame.data, "after the flood");
    EXPECT_EQ(control_frames(conn), pings);
    // Every ping was answered with a pong of the same 125 bytes (a masked client frame: 2 + 4 +
    // 125 bytes).
    EXPECT_TRUE(wait_until([&] { return relay.bytes_received() >= pings * 131; }, 30s))
        << relay.bytes_received();
    // A stored ping costs well over 125 bytes (300,000 of them some 60 MB); within a few MB means
    // none was kept.
    EXPECT_LT(heap_grown_kib, 4 * 1024) << "KiB of heap grown over the flood";
    run_on_strand([](std::shared_ptr<WsConnection> c) -> asio::awaitable<int> {
        (void)co_await c->close();
        co_return 0;
    }(conn));
}

// Pings without data still show the link is alive: while a read waits, the count and the time
// of the last control frame move on.
TEST_F(HostileRelayTest, PingsShowTrafficWhileAReadWaits) {
    HostileRelay relay([](tcp::socket& socket) -> asio::awaitable<void> {
        for (int i = 0; i < 40; ++i) {
            const std::string ping = ping_frame("keep-alive-" + std::to_string(i));
            co_await asio::async_write(socket, asio::buffer(ping), asio::use_awaitable);
            co_await sleep_for(10ms);
        }
        const std::string done = text_frame("data");
        co_await asio::async_write(socket, asio::buffer(done), asio::use_awaitable);
        co_await sleep_for(10s);
    });
    auto conn = open(relay.url());
    ASSERT_TRUE(conn);
    const auto opened_at = std::chrono::steady_clock::now();
    std::atomic<bool> read_done{false};
    WsFrame frame;
    asio::co_spawn(strand,
                   [](std::shared_ptr<WsConnection> c, WsFrame& f,
                      std::atomic<bool>& done) -> asio::awaitable<void> {
                       (void)co_await c->read(f);
                       done = true;
                   }(conn, frame, read_done),
                   asio::detached);
    ASSERT_TRUE(wait_until([&] { return control_frames(conn) >= 10; }, 5s));
    EXPECT_FALSE(read_done.load()) << "pings alone do not end the read";
    const auto last = run_on_strand(
        [](std::shared_ptr<WsConnection> c) -> asio::awaitable<std::chrono::steady_clock::time_point> {
            co_return c->last_control_frame_at();
        }(conn));
    EXPECT_GT(last, opened_at);
    ASSERT_TRUE(wait_until([&] { return read_done.load(); }, 5s));
    EXPECT_EQ(frame.data, "data");
    EXPECT_EQ(control_frames(conn), 40u);
    run_on_strand([](std::shared_ptr<WsConnection> c) -> asio::awaitable<int> {
        (void)co_await c->close();
        co_return 0;
    }(conn));
}

// ---------------------------------------------------------------------------------------------
// The relay task

// A stream cut in the middle of a frame is a read error: one ERROR line, then the usual
// reconnect. (An orderly end of stream logs no ERROR.)
TEST_F(HostileRelayTest, CloseInsideAFrameLogsTheReadError) {
    HostileRelay relay([](tcp::socket& socket) -> asio::awaitable<void> {
        std::string partial;
        partial += static_cast<char>(0x81);
        partial += static_cast<char>(100);  // announces 100 bytes, sends 10
        partial += std::string(10, 'x');
        co_await asio::async_write(socket, asio::buffer(partial), asio::use_awaitable);
        co_await sleep_for(50ms);
        socket.close();
    });
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    auto [dtx, drx] = make_channel<DepthUpdate>(pool.executor(), 10);
    auto [ttx, trx] = make_channel<TradeUpdate>(pool.executor(), 10);
    auto [vtx, vrx] = make_channel<RtVolumeUpdate>(pool.executor(), 10);
    auto [itx, irx] = make_channel<CompanyInfo>(pool.executor(), 10);
    TaskHandle task = spawn_task(pool.executor(),
                                 subscribe("ABAT", relay.url(), std::move(stop_rx),
                                           RelaySenders{.depth = std::move(dtx),
                                                        .trades = std::move(ttx),
                                                        .volume = std::move(vtx),
                                                        .info = std::move(itx)},
                                           RelayTimings{std::chrono::milliseconds(60000),
                                                        std::chrono::milliseconds(60000)}),
                                 "relay");
    const auto disconnected = [&] {
        return logs.count(spdlog::level::info, logging::kWsClient,
                          "L2 WS disconnected for ABAT, reconnecting in 5s...") == 1;
    };
    EXPECT_TRUE(wait_until(disconnected, 5s));
    EXPECT_EQ(logs.count(spdlog::level::err, logging::kWsClient, "L2 WS error: partial message"), 1u);
    stop_tx.send(true);
    EXPECT_TRUE(wait_until([&] { return task.finished(); }, 5s));
}

}  // namespace
}  // namespace depthdeck
