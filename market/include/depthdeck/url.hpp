// URL helpers for the API key, which travels only in the query of a WebSocket URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

// `url` with "api_key=<key>" joined by "&" when it already has a "?", else by "?". The key is
// percent-encoded outside the unreserved set (A-Z a-z 0-9 - . _ ~) so it cannot change the URL's
// structure. No key: `url` unchanged; an empty key still adds the bare parameter.
std::string append_api_key(std::string_view url, const std::optional<std::string>& api_key);

// `url` with the value of every `api_key` query parameter replaced by "***", for log lines.
// Never returns any part of a key, also for text that is not a valid URL.
std::string redact_api_key(std::string_view url);

}  // namespace depthdeck
