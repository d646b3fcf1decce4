#include "server.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <boost/url.hpp>

#include "depthdeck/recording_reader.hpp"
#include "market.hpp"
#include "recorded_feed.hpp"

namespace depthdeck::relay_sim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto as_tuple_awaitable = asio::as_tuple(use_awaitable);

constexpr auto kHeartbeatPeriod = 5s;        // "Ping" text messages
constexpr auto kStatusPeriod = 10s;          // "Status" text messages
constexpr auto kHttpTimeout = 30s;           // reading a request, the TLS handshake
constexpr auto kWsHandshakeTimeout = 10s;    // WebSocket accept and closing handshake
constexpr std::size_t kMaxQueuedFrames = 200000;  // per connection; beyond it the peer is dropped
constexpr std::size_t kMaxBody = 8u << 20;
constexpr std::uint64_t kMidPublishEvery = 64;    // stream messages between LULD reference updates

void log_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

enum class Path { L2, Luld };

const char* path_name(Path path) { return path == Path::L2 ? "l2" : "luld"; }

std::optional<Path> websocket_path(std::string_view path) {
    if (path == "/api/ws/l2") return Path::L2;
    if (path == "/api/ws/luld") return Path::Luld;
    return std::nullopt;
}

// Every non-empty line of `text` (a trailing '\r' is dropped first).
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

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

// ---------------------------------------------------------------------------------------------
// HTTP control interface

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type = "text/plain") {
    Response res{status, req.version()};
    res.set(http::field::server, "depthdeck-relay-sim");
    res.set(http::field::content_type, content_type);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

std::size_t push_lines(Server& server, Path path, std::string_view body) {
    const auto lines = split_lines(body);
    auto& open = server.open(path);
    for (Outbox* outbox : open)
        for (const auto& line : lines) outbox->push_text(line);
    return open.size();
}

Response control_response(Server& server, const Request& req, std::string_view path, bool loopback_peer) {
    if (!loopback_peer) return make_response(req, http::status::forbidden, "control is loopback only\n");
    const bool get = req.method() == http::verb::get;
    const bool post = req.method() == http::verb::post;
    auto method_not_allowed = [&] { return make_response(req, http::status::method_not_allowed, "method not allowed\n"); };

    if (path == "/control/l2" || path == "/control/luld") {
        if (!post) return method_not_allowed();
        const auto sent = push_lines(server, path == "/control/l2" ? Path::L2 : Path::Luld, req.body());
        return make_response(req, http::status::ok, std::to_string(sent));
    }
    if (path == "/control/received") {
        if (!get) return method_not_allowed();
        return make_response(req, http::status::ok, server.received);
    }
    if (path == "/control/connections") {
        if (!get) return method_not_allowed();
        json::object o;
        o["l2"] = server.l2.size();
        o["luld"] = server.luld.size();
        o["l2_total"] = server.l2_total;
        o["luld_total"] = server.luld_total;
        return make_response(req, http::status::ok, json::serialize(o), "application/json");
    }
    if (path == "/control/close") {
        if (!post) return method_not_allowed();
        std::size_t n = 0;
        for (auto* set : {&server.l2, &server.luld}) {
            for (Outbox* outbox : *set) {
                outbox->push_close();
                ++n;
            }
        }
        return make_response(req, http::status::ok, std::to_string(n));
    }
    return make_response(req, http::status::not_found, "not found\n");
}

// ---------------------------------------------------------------------------------------------
// WebSocket connections

bool api_key_ok(const Options& opt, const urls::url_view& url) {
    if (opt.api_key.empty()) return true;
    const auto params = url.params();
    const auto it = params.find("api_key");
    return it != params.end() && (*it).has_value && (*it).value == opt.api_key;
}

// A text frame from a client: recorded by the caller; a subscribe starts the connection's feed.
void on_client_text(Server& server, Path path, Outbox& outbox, std::string_view text) {
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return;
    const auto& o = v.get_object();
    const auto* action = o.if_contains("action");
    const auto* symbol = o.if_contains("symbol");
    if (!action || !action->is_string() || action->get_string() != "subscribe") return;
    if (!symbol || !symbol->is_string()) return;

    const Options& opt = server.opt;
    if (!opt.replay_file.empty()) {
        outbox.subscribe = std::string(symbol->get_string());
        outbox.notify();
        return;
    }
    if (opt.mode == Mode::Scripted) {
        if (path == Path::L2 && !opt.silent)
            for (const auto& line : server.script) outbox.push_text(line);
        return;
    }
    if (path == Path::L2 && opt.silent) return;
    outbox.subscribe = std::string(symbol->get_string());
    outbox.notify();
}

template <class Ws>
void close_transport(Ws& ws) {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
}

template <class Ws>
awaitable<void> read_loop(Server& server, Ws& ws, Path path, Outbox& outbox) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, as_tuple_awaitable);
        if (ec) break;
        if (ws.got_text()) {
            const std::string text = beast::buffers_to_string(buffer.data());
            server.record_frame(path, text);
            on_client_text(server, path, outbox, text);
        }
        buffer.consume(buffer.size());
    }
    outbox.done = true;
    outbox.notify();
    close_transport(ws);
}

// What the writer streams by itself on one connection: the synthetic market (L2) or the bands
// (LULD) after a subscribe.
struct Feed {
    std::optional<MarketFeed> market;
    std::optional<LuldFeed> luld;
    std::optional<RecordedFeed> recorded;
    std::string symbol;
    int stage = 0;  // market: 0 snapshot due, 1 contract_info due, 2 streaming
    std::uint64_t depth_sent = 0;
    std::uint64_t stream_sent = 0;
    Clock::time_point stream_start;
    Clock::time_point next_heartbeat;
    Clock::time_point next_status;
    Clock::time_point next_band;

    void start(const Server& server, Path path, std::string sym, Clock::time_point now) {
        const Options& opt = server.opt;
        symbol = std::move(sym);
        market.reset();
        luld.reset();
        recorded.reset();
        if (!opt.replay_file.empty()) {
            if (auto recorded_as = recorded_symbol(server.replay, symbol)) {
                recorded.emplace(opt, path == Path::L2 ? RecordFeed::L2 : RecordFeed::Luld,
                                 std::move(*recorded_as), now);
            }
            return;
        }
        if (path == Path::L2) {
            market.emplace(symbol, opt.seed);
        } else {
            luld.emplace(symbol, opt.seed);
        }
        stage = 0;
        depth_sent = stream_sent = 0;
        stream_start = now;
        next_heartbeat = now + kHeartbeatPeriod;
        next_status = now + kStatusPeriod;
        next_band = now;
    }

    // Appends the next frame to `out` when one is due at `now`; otherwise lowers `deadline` to
    // the time the next one will be.
    bool produce(Server& server, Clock::time_point now, std::string& out, Clock::time_point& deadline) {
        const Options& opt = server.opt;
        if (recorded) return recorded->produce(now, out, deadline);
        if (luld) {
            if (now >= next_band) {
                const auto it = server.mids.find(symbol);
                luld->band(out, it == server.mids.end() ? 0.0 : it->second);
                next_band = now + std::chrono::milliseconds(opt.luld_interval_ms);
                return true;
            }
            if (now >= next_heartbeat) {
                MarketFeed::ping(out);
                next_heartbeat = now + kHeartbeatPeriod;
                return true;
            }
            deadline = std::min({deadline, next_band, next_heartbeat});
            return false;
        }
        if (!market) return false;
        if (stage == 0) {
            market->snapshot(out);
            stage = 1;
            return true;
        }
        if (stage == 1) {
            market->contract_info(out);
            stage = 2;
            stream_start = now;
            next_heartbeat = now + kHeartbeatPeriod;
            next_status = now + kStatusPeriod;
            return true;
        }
        if (opt.count != 0 && depth_sent >= opt.count) return false;  // silent from here on
        if (now >= next_heartbeat) {
            MarketFeed::ping(out);
            next_heartbeat = now + kHeartbeatPeriod;
            return true;
        }
        if (now >= next_status) {
            market->status(out, stream_sent);
            next_status = now + kStatusPeriod;
            return true;
        }
        if (opt.rate > 0) {
            const double elapsed = std::chrono::duration<double>(now - stream_start).count();
            const double due = elapsed * opt.rate;
            if (due - static_cast<double>(stream_sent) > opt.rate + 100.0) {
                // A slow reader fell more than a second behind: do not burst to catch up.
                stream_start = now - std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(stream_sent) / opt.rate));
            } else if (static_cast<double>(stream_sent) + 1.0 > due) {
                const auto next = stream_start + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(
                                                     (static_cast<double>(stream_sent) + 1.0) / opt.rate));
                deadline = std::min({deadline, next, next_heartbeat, next_status});
                return false;
            }
        }
        if (market->next(out) == FrameKind::Depth) ++depth_sent;
        if (++stream_sent % kMidPublishEvery == 1) server.mids[symbol] = market->mid();
        return true;
    }
};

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
                    next_ping = now + ping_period;
                    continue;
                }
                deadline = next_ping;
            }
            if (outbox.subscribe) {
                feed.start(server, path, std::move(*outbox.subscribe), now);
                outbox.subscribe.reset();
            }
            if (!feed.produce(server, now, frame, deadline)) {
                outbox.wake.expires_at(deadline);
                co_await outbox.wake.async_wait(as_tuple_awaitable);
                continue;
            }
        }
        auto [ec, n] = co_await ws.async_write(asio::buffer(frame), as_tuple_awaitable);
        if (ec) break;
        ++texts_sent;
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
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kWsHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "depthdeck-relay-sim"); }));
    ws.read_message_max(1u << 20);
    ws.auto_fragment(false);
    ws.text(true);

    Outbox outbox(co_await asio::this_coro::executor);
    Registration registration(server, path, outbox);
    auto [ec] = co_await ws.async_accept(req, as_tuple_awaitable);
    if (ec) {
        registration.handshake_failed();
        co_return;
    }
    log_line(std::string(path_name(path)) + " connection open from " + peer + " (" +
             std::to_string(server.open(path).size()) + " open)");
    co_await (read_loop(server, ws, path, outbox) && write_loop(server, ws, path, outbox));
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

awaitable<void> handle_connection(Server& server, tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) co_return;
    std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    const bool loopback_peer = remote.address().is_loopback();
    beast::tcp_stream stream(std::move(socket));
    if (server.tls == nullptr) {
        co_await serve_http(server, std::move(stream), std::move(peer), loopback_peer);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(stream), *server.tls);
    beast::get_lowest_layer(tls_stream).expires_after(kHttpTimeout);
    auto [hec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::server, as_tuple_awaitable);
    if (hec) co_return;
    co_await serve_http(server, std::move(tls_stream), std::move(peer), loopback_peer);
}

// Refuses a connection without answering: the FIN goes out at once, then whatever the client
// already sent is read and dropped so that the close never turns into a reset. The client so
// always sees a plain end of stream, whether its request arrived before the close or not.
awaitable<void> refuse_connection(tcp::socket socket) {
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    beast::tcp_stream stream(std::move(socket));
    std::array<char, 4096> sink{};
    for (;;) {
        stream.expires_after(kHttpTimeout);
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), as_tuple_awaitable);
        if (ec) break;
    }
    stream.socket().close(ignored);
}

awaitable<void> accept_loop(Server& server, tcp::acceptor& acceptor, std::vector<tcp::socket>& held) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(as_tuple_awaitable);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            // Out of descriptors or a connection reset before accept: pause briefly, go on.
            asio::steady_timer pause(executor, 10ms);
            co_await pause.async_wait(as_tuple_awaitable);
            continue;
        }
        if (server.opt.refuse) {
            asio::co_spawn(executor, refuse_connection(std::move(socket)), asio::detached);
            continue;
        }
        if (server.opt.no_answer) {
            held.push_back(std::move(socket));  // kept open, never read, until the process ends
            continue;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(executor, handle_connection(server, std::move(socket)), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                log_line(std::string("connection ended by error: ") + ex.what());
            }
        });
    }
}

bool write_port_file(const std::string& path, std::uint16_t port) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << '\n';
        out.flush();
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

std::optional<tcp::endpoint> resolve_listen_endpoint(asio::io_context& io, const Options& opt) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(opt.host, ec);
    if (!ec) return tcp::endpoint(address, opt.port);
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(opt.host, std::to_string(opt.port), ec);
    if (ec || results.empty()) return std::nullopt;
    return results.begin()->endpoint();
}

// Why the simulator cannot start, for its one line on standard error.
struct StartError {
    std::string text;
};

// Reads the scripted mode's lines, when a script file is named.
std::optional<StartError> load_script(Server& server, const Options& opt) {
    if (opt.script_file.empty()) return std::nullopt;
    std::ifstream in(opt.script_file, std::ios::binary);
    if (!in) return StartError{"cannot read script " + opt.script_file};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.script = split_lines(text);
    return std::nullopt;
}

// Reads what --replay's recording holds; a file without a usable entry cannot be served.
std::optional<StartError> load_replay(Server& server, const Options& opt) {
    if (opt.replay_file.empty()) return std::nullopt;
    server.replay = scan_recording(opt.replay_file);
    if (server.replay.error) return StartError{*server.replay.error};
    if (auto note = skipped_lines_note(opt.replay_file, server.replay)) log_line(*note);
    return std::nullopt;
}

// Opens the file every received frame is appended to, when one is named.
std::optional<StartError> open_record(Server& server, const Options& opt) {
    if (opt.record_file.empty()) return std::nullopt;
    server.record.open(opt.record_file, std::ios::app);
    if (!server.record) return StartError{"cannot open record file " + opt.record_file};
    return std::nullopt;
}

// The server side of wss, when a certificate is named: TLS 1.2 and later only.
std::optional<StartError> load_tls(std::optional<asio::ssl::context>& tls, const Options& opt) {
    if (opt.tls_cert.empty()) return std::nullopt;
    try {
        tls.emplace(asio::ssl::context::tls_server);
        tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
        tls->use_certificate_chain_file(opt.tls_cert);
        tls->use_private_key_file(opt.tls_key, asio::ssl::context::pem);
    } catch (const std::exception& e) {
        return StartError{std::string("cannot load TLS certificate or key: ") + e.what()};
    }
    return std::nullopt;
}

// Binds and listens on the configured host and port (0: any free port).
std::optional<StartError> listen(tcp::acceptor& acceptor, asio::io_context& io, const Options& opt) {
    const auto endpoint = resolve_listen_endpoint(io, opt);
    if (!endpoint) return StartError{"cannot resolve host " + opt.host};
    try {
        acceptor.open(endpoint->protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(*endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        return StartError{"cannot listen on " + opt.host + ":" + std::to_string(opt.port) + ": " +
                          e.what()};
    }
    return std::nullopt;
}

int fail_start(const StartError& error) {
    std::fprintf(stderr, "depthdeck-relay-sim: %s\n", error.text.c_str());
    return 1;
}

}  // namespace

int run_server(const Options& opt) {
    std::signal(SIGPIPE, SIG_IGN);
    Server server(opt);
    std::optional<asio::ssl::context> tls;
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    // Each step runs only when the ones before it succeeded.
    if (auto error = load_script(server, opt)) return fail_start(*error);
    if (auto error = load_replay(server, opt)) return fail_start(*error);
    if (auto error = open_record(server, opt)) return fail_start(*error);
    if (auto error = load_tls(tls, opt)) return fail_start(*error);
    if (auto error = listen(acceptor, io, opt)) return fail_start(*error);
    if (tls) server.tls = &*tls;

    const std::uint16_t port = acceptor.local_endpoint().port();
    if (!opt.port_file.empty() && !write_port_file(opt.port_file, port)) {
        return fail_start({"cannot write port file " + opt.port_file});
    }
    log_line("depthdeck-relay-sim listening on " + opt.host + ":" + std::to_string(port));

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code& ec, int) {
        if (ec) return;
        beast::error_code ignored;
        acceptor.close(ignored);
        io.stop();
    });
    std::vector<tcp::socket> held;
    asio::co_spawn(io, accept_loop(server, acceptor, held), asio::detached);
    io.run();
    log_line("depthdeck-relay-sim stopped");
    return 0;
}

}  // namespace depthdeck::relay_sim
