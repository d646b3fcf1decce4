// The page's side of the bridge, as text the shell hands to the web view: the user script that
// defines `window.depthdeck` (invoke/listen) and the script that delivers a batch of events.
// Thread-safety: plain functions and constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace depthdeck {

// Name of the script message handler that carries {id, cmd, args} from the page to the backend.
inline constexpr const char* kBridgeHandlerName = "depthdeck";

// The user script run at document start in the top frame. It defines `window.depthdeck` with
// invoke(cmd, args) -> Promise (settled by the script of build_reply_script with the same id:
// resolved with the reply, rejected with the error text) and
// listen(event, handler) -> Promise of an unlisten function; handlers get {event, payload}.
std::string_view bridge_user_script();

struct PageEvent {
    std::string name;
    std::string payload;  // JSON text
};

// One script that hands `events`, in order, to every listener of the page. Payloads are
// embedded as JSON (an empty payload as null).
std::string build_event_script(const std::vector<PageEvent>& events);

// One script that settles the page's pending command `id`: resolved with the JSON reply `text`
// (empty: null) when `ok`, otherwise rejected with `text` as the error message. The viewer
// process answers commands with script text only, never with JavaScript values of its own.
std::string build_reply_script(std::uint64_t id, bool ok, std::string_view text);

}  // namespace depthdeck
