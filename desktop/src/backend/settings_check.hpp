// The check a Save in the settings dialog makes before anything is stored or written: each URL
// must be a ws or wss URL with a host. The error text starts with the field's label in the
// dialog, so that the page can show it beside that field.
// Thread-safety: plain functions without shared state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

inline constexpr std::string_view kRemoteFieldLabel = "L2 WebSocket URL";
inline constexpr std::string_view kLuldFieldLabel = "LULD WebSocket URL";

// What is wrong with `url` as a WebSocket URL ("must start with ws:// or wss://", "has no host",
// ...), or nothing. The text never repeats the URL: its query may hold the API key.
std::optional<std::string> websocket_url_problem(std::string_view url);

// The first problem of the two URLs, as "<label>: <problem>" (relay URL first), or nothing.
std::optional<std::string> settings_url_problem(std::string_view remote,
                                                std::string_view luld_ws_url);

}  // namespace depthdeck
