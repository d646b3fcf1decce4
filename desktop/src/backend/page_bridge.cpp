/*
 * Builds the script text that links the page to the backend: one fixed user script that sets up
 * the page's end, and small generated scripts that call into it. A command leaves the page as a
 * message with an id and is settled by a reply script naming the same id, while events travel one
 * way, several to a script. The generated scripts test for their hook before calling it, so one
 * evaluated where the user script has not run does nothing. No state is kept on the C++ side:
 * pending commands, listeners and held batches live in the page.
 */
#include "backend/page_bridge.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace depthdeck {
namespace {

// `early` is an array until the first listen call and null once released, which is how dispatch
// chooses between holding and delivering. Only the first listen queues releaseEarly, because a
// second run would loop over null. The microtask runs after the current code, so listeners
// registered beside the first one also get the held batches. deliver walks a copy of the list, so
// a handler that unlistens during the call does not make its neighbour be skipped.
constexpr std::string_view kUserScript = R"JS((() => {
  'use strict';
  if (window.depthdeck) return;
  const channel = window.webkit.messageHandlers.depthdeck;
  const listeners = new Map();
  const errorText = (e) => (typeof e === 'string') ? e
      : (e && typeof e.message === 'string') ? e.message : String(e);
  // Commands go out as {id, cmd, args}; the backend settles them by calling __depthdeckSettle
  // with the same id. No JavaScript value crosses into the viewer process.
  const pending = new Map();
  let nextId = 1;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    try {
      channel.postMessage({id, cmd: String(cmd), args: (args === undefined || args === null) ? {} : args});
    } catch (e) {
      pending.delete(id);
      reject(errorText(e));
    }
  });
  const settle = (id, ok, value) => {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value === undefined ? null : value);
    else entry.reject(errorText(value));
  };
  // Batches that arrive before the page has registered any listener (its modules may still be
  // loading when the load finishes) wait, at most kEarlyBatches of them, and reach the listeners
  // the page registers in the task of its first listen call, in order.
  const kEarlyBatches = 1000;
  let early = [];
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const list = listeners.get(event);
      if (!list) continue;
      for (const {handler} of list.slice()) {
        try { handler({event, payload}); } catch (e) { console.error('listener for ' + event + ' failed:', e); }
      }
    }
  };
  const releaseEarly = () => {
    const held = early;
    early = null;
    for (const batch of held) deliver(batch);
  };
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const entry = {handler};
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(entry);
    if (early !== null && listeners.size === 1 && listeners.get(name).length === 1) {
      queueMicrotask(releaseEarly);
    }
    return Promise.resolve(() => {
      const list = listeners.get(name);
      const at = list ? list.indexOf(entry) : -1;
      if (at >= 0) list.splice(at, 1);
    });
  };
  const dispatch = (batch) => {
    if (early === null) deliver(batch);
    else if (early.length < kEarlyBatches) early.push(batch);
  };
  Object.defineProperty(window, 'depthdeck',
                        {value: Object.freeze({invoke, listen}), enumerable: true, configurable: true});
  Object.defineProperty(window, '__depthdeckDispatch', {value: dispatch});
  Object.defineProperty(window, '__depthdeckSettle', {value: settle});
})();
)JS";

// JSON allows U+2028 and U+2029 raw inside strings; older script parsers do not. Escaping them
// keeps the text valid as both.
void append_payload(std::string& out, std::string_view payload) {
    if (payload.empty()) {
        out += "null";
        return;
    }
    std::size_t from = 0;
    while (true) {
        const auto at = payload.find("\xE2\x80", from);
        // A prefix with no third byte cannot be a separator; the append after the loop copies it
        // with the rest.
        if (at == std::string_view::npos || at + 2 >= payload.size()) break;
        const char last = payload[at + 2];
        if (last == '\xA8' || last == '\xA9') {
            out.append(payload.substr(from, at - from));
            out += last == '\xA8' ? "\\u2028" : "\\u2029";
            from = at + 3;
        } else {
            // Other characters share this prefix, such as the dash E2 80 93. Its first two bytes
            // are copied here and the third with the next stretch.
            out.append(payload.substr(from, at + 2 - from));
            from = at + 2;
        }
    }
    out.append(payload.substr(from));
}

}  // namespace

std::string_view bridge_user_script() { return kUserScript; }

std::string build_event_script(const std::vector<PageEvent>& events) {
    std::string out = "window.__depthdeckDispatch&&window.__depthdeckDispatch([";
    bool first = true;
    for (const auto& event : events) {
        if (!first) out += ',';
        first = false;
        out += '[';
        out += boost::json::serialize(boost::json::string(event.name));
        out += ',';
        // The payload is spliced in as script source, not quoted, so the caller must pass valid
        // JSON. Events {a, 1} and {b, empty} give [["a",1],["b",null]].
        append_payload(out, event.payload);
        out += ']';
    }
    // `void 0` makes the script's completion value undefined, whatever the hook returns.
    out += "]);void 0;";
    return out;
}

std::string build_reply_script(std::uint64_t id, bool ok, std::string_view text) {
    std::string out = "window.__depthdeckSettle&&window.__depthdeckSettle(";
    out += std::to_string(id);
    if (ok) {
        out += ",true,";
        append_payload(out, text);
    } else {
        out += ",false,";
        // Serialising quotes the error text, so even an empty one arrives as "" and does not turn
        // into the null that append_payload writes for empty input.
        append_payload(out, boost::json::serialize(boost::json::string(text)));
    }
    out += ");void 0;";
    return out;
}

}  // namespace depthdeck
