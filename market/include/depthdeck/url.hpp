// URL helpers for the API key, which travels only in the query of a WebSocket URL, and for
// keeping secrets written into a URL out of log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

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
