// The page's side of the bridge, as text the shell hands to the web view: the user script that
// defines `window.depthdeck` (invoke/listen) and the script that delivers a batch of events.
// Thread-safety: plain functions and constants.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace depthdeck {

// Name of the script message handler that carries {cmd, args} from the page to the backend.
inline constexpr const char* kBridgeHandlerName = "depthdeck";

// The user script run at document start in the top frame. It defines `window.depthdeck` with
// invoke(cmd, args) -> Promise (resolved with the reply, rejected with the error text) and
// listen(event, handler) -> Promise of an unlisten function; handlers get {event, payload}.
std::string_view bridge_user_script();

struct PageEvent {
    std::string name;
    std::string payload;  // JSON text
};

// One script that hands `events`, in order, to every listener of the page. Payloads are
// embedded as JSON (an empty payload as null).
std::string build_event_script(const std::vector<PageEvent>& events);

}  // namespace depthdeck
