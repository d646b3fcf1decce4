/*
 * Turns the fault found by parse_websocket_url into a short message for the settings dialog, with
 * the label of the field at fault put in front.
 */
#include "backend/settings_check.hpp"

#include "depthdeck/url.hpp"

namespace depthdeck {
namespace {

// Whether `url` starts with "ws://" or "wss://" in any letter case.
bool has_websocket_prefix(std::string_view url) {
    // `prefix` must be given in lower case, since only the URL's characters are folded.
    const auto starts_with = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts_with("ws://") || starts_with("wss://");
}

}  // namespace

std::optional<std::string> websocket_url_problem(std::string_view url) {
    const WebSocketUrl parsed = parse_websocket_url(url);
    switch (parsed.fault) {
        case WebSocketUrlFault::None:
            return std::nullopt;
        case WebSocketUrlFault::NoHost:
            return std::string("has no host (ws://host:port/path)");
        case WebSocketUrlFault::Syntax:
            // "ws://a b/" is a WebSocket URL written wrongly; "localhost:30083" is not one at all.
            if (has_websocket_prefix(url)) return std::string("is not a valid URL");
            return std::string("must start with ws:// or wss://");
        case WebSocketUrlFault::Scheme:
            return std::string("must start with ws:// or wss://");
    }
    // Reached only with a fault value that no case names; without it the function could end
    // without returning a value.
    return std::string("must start with ws:// or wss://");
}

std::optional<std::string> settings_url_problem(std::string_view remote,
                                                std::string_view luld_ws_url) {
    // Returns at once, so with two bad URLs the LULD problem shows only after the relay URL is
    // corrected.
    if (auto problem = websocket_url_problem(remote)) {
        return std::string(kRemoteFieldLabel) + ": " + *problem;
    }
    if (auto problem = websocket_url_problem(luld_ws_url)) {
        return std::string(kLuldFieldLabel) + ": " + *problem;
    }
    return std::nullopt;
}

}  // namespace depthdeck
