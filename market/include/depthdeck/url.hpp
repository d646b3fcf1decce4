// URL helpers: what a usable WebSocket URL is, the API key, which travels only in the query of a
// WebSocket URL, and keeping secrets written into a URL out of log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

// Why a text cannot be used as a WebSocket URL.
enum class WebSocketUrlFault {
    None,
    Syntax,  // not a URL at all
    Scheme,  // a URL, but not ws or wss
    NoHost,  // ws or wss without a host
};

// Where a ws or wss URL points, as a connection needs it.
struct WebSocketUrl {
    bool tls = false;          // wss
    std::string host;          // for name resolution, SNI and certificate checks (no brackets)
    std::string port;          // decimal; 80 or 443 when the URL names none
    std::string host_header;   // host[:port] as written in the URL
    std::string target;        // path (at least "/") and query
    WebSocketUrlFault fault = WebSocketUrlFault::None;
    std::string error;         // why, when `fault` is set; never repeats the URL (its query may hold
                               // the API key)
};

// Splits a ws/wss URL (scheme in any letter case); `fault` and `error` say what is wrong.
WebSocketUrl parse_websocket_url(std::string_view url);

// `url` with "api_key=<key>" joined by "&" when it already has a "?", else by "?". The key is
// percent-encoded outside the unreserved set (A-Z a-z 0-9 - . _ ~) so it cannot change the URL's
// structure. No key: `url` unchanged; an empty key still adds the bare parameter.
std::string append_api_key(std::string_view url, const std::optional<std::string>& api_key);

// `url` (or any text holding URLs) with its secrets replaced by "***", for log lines and for
// error texts shown on the page: the value of every `api_key` query parameter, and the password
// of every URL userinfo ("ws://user:***@host/", a one-word userinfo as "ws://***@host/"). Never
// returns any part of a key or password, also for text that is not a valid URL.
std::string redact_url(std::string_view url);

}  // namespace depthdeck
