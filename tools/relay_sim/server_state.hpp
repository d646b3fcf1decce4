// What the relay simulator's server parts share: the process-wide state, one WebSocket
// connection's outbox, the HTTP helpers and the two transports' entry points. Everything runs on
// the server's one io_context thread, so nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/url_view.hpp>

#include "options.hpp"
#include "recorded_feed.hpp"

namespace depthdeck::relay_sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using namespace std::chrono_literals;

constexpr auto as_tuple_awaitable = asio::as_tuple(use_awaitable);

constexpr auto kHeartbeatPeriod = 5s;        // "Ping" text messages
constexpr auto kStatusPeriod = 10s;          // "Status" text messages
constexpr auto kHttpTimeout = 30s;           // reading a request, the TLS handshake
constexpr auto kWsHandshakeTimeout = 10s;    // WebSocket accept and closing handshake
constexpr std::size_t kMaxQueuedFrames = 200000;  // per connection; beyond it the peer is dropped
constexpr std::size_t kMaxBody = 8u << 20;
constexpr std::uint64_t kMidPublishEvery = 64;    // stream messages between LULD reference updates

// One line on standard output, flushed (the tests and the demo read it as it comes).
void log_line(const std::string& line);

enum class Path { L2, Luld };

const char* path_name(Path path);
std::optional<Path> websocket_path(std::string_view path);

// Every non-empty line of `text` (a trailing '\r' is dropped first).
std::vector<std::string> split_lines(std::string_view text);


// What other parts of the server hand to one WebSocket connection's writer. Everything runs on
// the one io_context thread, so no locking.
struct Outbox {
    explicit Outbox(const asio::any_io_executor& ex) : wake(ex, Clock::time_point::max()) {}

    struct Item {
        bool close = false;  // a close frame instead of a text frame
        std::string text;
    };

    std::deque<Item> items;
    asio::steady_timer wake;  // the writer sleeps on it; cancel() wakes it
    std::optional<std::string> subscribe;  // a subscribe the writer should start a feed for
    bool done = false;       // the reader has ended: the writer stops too
    bool overflow = false;   // the peer reads too slowly: drop it

    void push_text(std::string text) {
        if (items.size() >= kMaxQueuedFrames) {
            overflow = true;
        } else {
            items.push_back(Item{false, std::move(text)});
        }
        wake.cancel();
    }
    void push_close() {
        items.push_back(Item{true, {}});
        wake.cancel();
    }
    void notify() { wake.cancel(); }
};

// Process-wide state. Holds no I/O objects, so it can outlive the io_context's coroutine frames.
struct Server {
    explicit Server(const Options& o) : opt(o) {}

    const Options& opt;
    std::vector<std::string> script;
    std::unordered_set<Outbox*> l2;
    std::unordered_set<Outbox*> luld;
    std::uint64_t l2_total = 0;
    std::uint64_t luld_total = 0;
    std::string received;  // one line per frame received, '\n'-terminated
    std::ofstream record;
    std::unordered_map<std::string, double> mids;  // last L2 mid per symbol, for the LULD bands
    RecordingSummary replay;  // what --replay's recording holds
    asio::ssl::context* tls = nullptr;

    std::unordered_set<Outbox*>& open(Path path) { return path == Path::L2 ? l2 : luld; }
    std::uint64_t& total(Path path) { return path == Path::L2 ? l2_total : luld_total; }

    void record_frame(Path path, std::string_view text) {
        std::string line = path_name(path);
        line += ' ';
        line += text;
        for (char& ch : line)
            if (ch == '\n' || ch == '\r') ch = ' ';
        line += '\n';
        received += line;
        if (record.is_open()) {
            record << line;
            record.flush();
        }
    }
};

// Keeps a connection's outbox in the server's open set for as long as the connection lives.
class Registration {
public:
    Registration(Server& server, Path path, Outbox& outbox) : server_(server), path_(path), outbox_(outbox) {
        server_.open(path_).insert(&outbox_);
        ++server_.total(path_);
    }
    ~Registration() { server_.open(path_).erase(&outbox_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // The handshake failed: the connection never counted.
    void handshake_failed() {
        server_.open(path_).erase(&outbox_);
        --server_.total(path_);
    }

private:
    Server& server_;
    Path path_;
    Outbox& outbox_;
};

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type = "text/plain");
// The plain HTTP control interface ("/control/..."), for loopback peers only.
Response control_response(Server& server, const Request& req, std::string_view path, bool loopback_peer);
// True when the server needs no key or the URL's "api_key" parameter is the one it needs.
bool api_key_ok(const Options& opt, const urls::url_view& url);
// A text frame from a client: recorded by the caller; a subscribe starts the connection's feed.
void on_client_text(Server& server, Path path, Outbox& outbox, std::string_view text);

// Serves HTTP, the control interface and the WebSocket paths on one accepted connection, over
// plain TCP or after a TLS handshake. Each lives in its own file so that the Beast code of the
// two transports compiles in parallel.
awaitable<void> serve_plain(Server& server, tcp::socket socket, std::string peer, bool loopback_peer);
awaitable<void> serve_tls(Server& server, tcp::socket socket, std::string peer, bool loopback_peer);

}  // namespace depthdeck::relay_sim
