/*
 * Turns HTTP control requests and client text frames into work for the open WebSocket connections.
 * Nothing here writes to a socket: text and closes are queued in an Outbox, a subscribe is left in
 * its field, and each wakes the timer that the connection's writer sleeps on. The control side
 * reaches connections through the server's open sets, while a client's frame affects only its own
 * outbox.
 */
#include "server_state.hpp"

#include <cstdio>

#include <boost/json.hpp>

namespace depthdeck::relay_sim {

namespace json = boost::json;

void log_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}


const char* path_name(Path path) { return path == Path::L2 ? "l2" : "luld"; }

// The match is exact, so a trailing slash or an attached query string gives nullopt.
std::optional<Path> websocket_path(std::string_view path) {
    if (path == "/api/ws/l2") return Path::L2;
    if (path == "/api/ws/luld") return Path::Luld;
    return std::nullopt;
}

// Blank lines vanish: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the same
        // text again and the loop would never end.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// HTTP control interface

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type) {    Response res{status, req.version()};
    res.set(http::field::server, "depthdeck-relay-sim");
    res.set(http::field::content_type, content_type);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    // Must follow the body assignment, since it derives Content-Length from the body.
    res.prepare_payload();
    return res;
}

// Returns the number of open connections, not of lines: two lines sent to three connections give
// 3. A connection whose queue is full still counts.
std::size_t push_lines(Server& server, Path path, std::string_view body) {
    const auto lines = split_lines(body);
    auto& open = server.open(path);
    for (Outbox* outbox : open)
        for (const auto& line : lines) outbox->push_text(line);
    return open.size();
}

Response control_response(Server& server, const Request& req, std::string_view path, bool loopback_peer) {
    // Checked before path and method, so a remote peer gets 403 even for an unknown path.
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
        // The log is copied, not drained; each request returns it from the start.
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
                // The close queues behind text already waiting and leaves the set being iterated
                // unchanged. A connection stays in it until its Registration ends, so a repeated
                // request can count it again.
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
    // Only the first "api_key" parameter counts, and one without "=" is refused.
    return it != params.end() && (*it).has_value && (*it).value == opt.api_key;
}

void on_client_text(Server& server, Path path, Outbox& outbox, std::string_view text) {
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    // Malformed or unrelated frames are ignored without an answer.
    if (ec || !v.is_object()) return;
    const auto& o = v.get_object();
    const auto* action = o.if_contains("action");
    const auto* symbol = o.if_contains("symbol");
    if (!action || !action->is_string() || action->get_string() != "subscribe") return;
    if (!symbol || !symbol->is_string()) return;

    const Options& opt = server.opt;
    // Tested first, so a replay overrides both scripted mode and silent.
    if (!opt.replay_file.empty()) {
        // Holds one symbol: a later subscribe overwrites one not yet taken.
        outbox.subscribe = std::string(symbol->get_string());
        outbox.notify();
        return;
    }
    if (opt.mode == Mode::Scripted) {
        // Each subscribe queues the whole script again; a LULD subscribe gets nothing in this
        // mode.
        if (path == Path::L2 && !opt.silent)
            for (const auto& line : server.script) outbox.push_text(line);
        return;
    }
    // Silent mutes L2 only; LULD subscribes still go through.
    if (path == Path::L2 && opt.silent) return;
    outbox.subscribe = std::string(symbol->get_string());
    outbox.notify();
}

}  // namespace depthdeck::relay_sim
