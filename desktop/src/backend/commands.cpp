// The page commands: reading their arguments, running each one and building its reply.
#include "backend/commands.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <functional>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "backend/luld.hpp"
#include "backend/payloads.hpp"
#include "backend/replay.hpp"
#include "backend/session.hpp"
#include "backend/settings_check.hpp"
#include "backend/settings_file.hpp"
#include "backend/settings_origin.hpp"
#include "backend/symbol.hpp"
#include "backend/view_file.hpp"
#include "backend/window_title.hpp"
#include "depthdeck/config.hpp"
#include "depthdeck/log.hpp"

namespace depthdeck {
namespace {

namespace json = boost::json;


CommandReply reply_null() { return {true, "null"}; }
CommandReply reply_json(std::string text) { return {true, std::move(text)}; }
CommandReply reply_error(std::string text) { return {false, std::move(text)}; }
// Turns the result of a window action into a reply: no error text means success, which the page
// receives as JSON null.
CommandReply reply_from(const ErrorText& error) {
    return error ? reply_error(*error) : reply_null();
}

// ---------------------------------------------------------------------------------------------
// Argument decoding: each argument is a key of the argument object with one JSON type. The
// descriptions of a wrong value follow the usual decoder wording ("invalid type: string \"5\",
// expected usize").

std::string format_double(double d) {
    // to_chars gives the shortest text that reads back as the same double, so 0.1 stays 0.1; the
    // buffer has ample room for it.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    if (ec != std::errc{}) return "NaN";
    std::string text(buffer.data(), end);
    // An exponent, as in 1e+30, and the n of inf and nan also mark the text as no integer, so
    // these are left alone.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 5 -> 5.0
    return text;
}

// What a JSON value is, in the decoder's words: `string "5"`, `integer `-1``, `map`, ...
std::string describe(const json::value& v) {
    // Scalars show their value, while arrays and objects are only named by kind, so a large nested
    // argument is not copied into the error text.
    switch (v.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return v.get_bool() ? "boolean `true`" : "boolean `false`";
        case json::kind::int64:
            return "integer `" + std::to_string(v.get_int64()) + "`";
        case json::kind::uint64:
            return "integer `" + std::to_string(v.get_uint64()) + "`";
        case json::kind::double_:
            return "floating point `" + format_double(v.get_double()) + "`";
        case json::kind::string:
            // serialize adds the quotes and escapes, so a string that holds a quote or a line
            // break still reads as one string on one line.
            return "string " + json::serialize(v);
        case json::kind::array:
            return "sequence";
        case json::kind::object:
            return "map";
    }
    return "value";
}

// For a value of the wrong JSON type, such as "5" where a number is needed; invalid_value is for
// the right type outside its range, such as -1.
std::string invalid_type(const json::value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json::value& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

// Decodes one JSON value as the argument type; nothing and the description on failure.
struct Decoded {
    // problem stays empty on success. The decoders write out only on success, so the caller's
    // default survives a failure.
    bool ok = false;
    std::string problem;
};

Decoded decode(const json::value& v, std::string& out) {
    if (!v.is_string()) return {false, invalid_type(v, "a string")};
    out = std::string(v.get_string());
    return {true, {}};
}

// Nothing is converted: 0, 1 and "true" are refused.
Decoded decode(const json::value& v, bool& out) {
    if (!v.is_bool()) return {false, invalid_type(v, "a boolean")};
    out = v.get_bool();
    return {true, {}};
}

Decoded decode(const json::value& v, json::object& out) {
    if (!v.is_object()) return {false, invalid_type(v, "a map")};
    out = v.get_object();
    return {true, {}};
}

// An integer is held as int64 or uint64, so both are read. 5 is accepted, -1 is an invalid value,
// and 5.0 is held as a double and so is an invalid type.
Decoded decode(const json::value& v, std::size_t& out) {
    constexpr std::string_view kExpected = "usize";
    if (v.is_int64()) {
        const std::int64_t i = v.get_int64();
        if (i < 0) return {false, invalid_value(v, kExpected)};
        // The sign is checked first because a negative number cast to unsigned would look like a
        // huge one. This limit matters only where size_t is narrower than 64 bits.
        if (static_cast<std::uint64_t>(i) > std::numeric_limits<std::size_t>::max()) {
            return {false, invalid_value(v, kExpected)};
        }
        out = static_cast<std::size_t>(i);
        return {true, {}};
    }
    if (v.is_uint64()) {
        const std::uint64_t u = v.get_uint64();
        if (u > std::numeric_limits<std::size_t>::max())
            return {false, invalid_value(v, kExpected)};
        out = static_cast<std::size_t>(u);
        return {true, {}};
    }
    return {false, invalid_type(v, kExpected)};
}

// Reads the arguments of one command in order; the first problem is kept and ends the reading.
class ArgReader {
public:
    // object_ points into args, so args must outlive the reader. It is null when args is not an
    // object, and the first read then reports its key as missing.
    ArgReader(std::string_view command, const json::value& args)
        : command_(command), object_(args.if_object()) {}

    // Returns the reader itself so that reads can be chained. For connect with {"depth": "5"},
    // only the missing symbol is reported, because symbol is read first and the later read then
    // does nothing. Keys that are not read are ignored.
    template <class T>
    ArgReader& read(std::string_view key, T& out) {
        if (error_) return *this;
        const json::value* v = object_ ? object_->if_contains(key) : nullptr;
        if (!v) {
            error_ = "command " + command_ + " missing required key " + std::string(key);
            return *this;
        }
        Decoded decoded = decode(*v, out);
        if (!decoded.ok) {
            error_ = "invalid args `" + std::string(key) + "` for command `" + command_ +
                     "`: " + decoded.problem;
        }
        return *this;
    }

    // Refers to the reader's own field, so a caller with a temporary reader has to copy the result
    // in the same expression, as the handlers do with auto.
    const std::optional<std::string>& error() const { return error_; }

private:
    std::string command_;
    const json::object* object_;
    std::optional<std::string> error_;
};

// ---------------------------------------------------------------------------------------------
// Command bodies (arguments already checked).

using AppPtr = std::shared_ptr<AppHandle>;
using StatePtr = std::shared_ptr<AppState>;

// Records a change of what the window remembers between runs.
void remember(const AppState& state, const std::function<void(ViewState&)>& change) {
    // Without a view store the change is not run at all, so a caller must not depend on its side
    // effects.
    if (state.view) state.view->update(change);
}

// The remembered depth is held inside both view limits, while the depth in use is only raised to
// kMinDepth, so the two can differ.
std::size_t remembered_depth(std::size_t depth) {
    return std::clamp(depth, kMinViewDepth, kMaxViewDepth);
}

asio::awaitable<CommandReply> do_connect(AppPtr app, StatePtr state, std::string raw_symbol,
                                         std::size_t depth) {
    // The check follows the normalizing, so text that normalizes to nothing is refused before any
    // state changes.
    std::string symbol = normalize_symbol(raw_symbol);
    if (symbol.empty()) co_return reply_error("Symbol cannot be empty");
    // A requested depth of 5 becomes 10 here, while 30 stays 30.
    state->depth.set(std::max(depth, kMinDepth));
    remember(*state, [&](ViewState& view) {
        // A symbol that is not usable leaves the remembered one in place, although the connection
        // below is still tried with it.
        if (is_usable_symbol(symbol)) view.last_symbol = symbol;
        view.depth = remembered_depth(depth);
    });
    // The moves come last because the steps above still need state and symbol. The reply carries
    // no result of the attempt.
    co_await connect_inner(std::move(app), std::move(state), std::move(symbol));
    co_return reply_null();
}

asio::awaitable<CommandReply> do_disconnect(AppPtr app, StatePtr state) {
    // The status is sent only once this has returned. The symbol is read after it too, so the page
    // gets whatever is still stored then.
    co_await disconnect_inner(state);
    std::optional<std::string> symbol = state->symbol.get();
    const std::int32_t ibkr_rows = state->ibkr_rows.get();
    (void)app->emit("connection-status",
                    to_json(ConnectionStatusPayload{false, std::move(symbol), ibkr_rows}));
    (void)app->set_title(window_title(""));
    co_return reply_null();
}

CommandReply do_set_depth(AppState& state, std::size_t depth) {
    // The depth is stored before the flag is raised, so a task that sees the flag and then reads
    // the depth gets the new one.
    state.depth.set(std::max(depth, kMinDepth));
    state.depth_changed.store(true);
    remember(state, [&](ViewState& view) { view.depth = remembered_depth(depth); });
    return reply_null();
}

asio::awaitable<CommandReply> do_set_luld_enabled(AppPtr app, StatePtr state, bool enabled) {
    // The switch is stored and remembered first, so it holds even on the paths below that return
    // without starting a task.
    state->luld_enabled.set(enabled);
    remember(*state, [&](ViewState& view) { view.luld_enabled = enabled; });
    if (!enabled) {
        co_await stop_luld_task(state);
        (void)app->emit("luld-connection-status", to_json(LuldConnectionStatusPayload{false}));
        co_return reply_null();
    }
    // A replay shows the recorded LULD frames; it connects to nothing.
    if (!state->connected.get() || state->replay) co_return reply_null();
    // Taken as a copy, because the field's mutex must not be held across the co_awaits below.
    std::optional<std::string> symbol = state->symbol.get();
    if (!symbol) co_return reply_null();
    // Stopping first makes a second enable restart the task instead of adding another beside it.
    co_await stop_luld_task(state);
    co_await start_luld_task(std::move(app), std::move(state), std::move(*symbol));
    co_return reply_null();
}

// One consistent snapshot: every lock taken in the global order and held until all are copied.
CommandReply do_get_state(AppState& state) {
    // Reading the fields one by one could pair an old symbol with a new connected flag.
    // unsafe_value() below relies on these locks being held.
    std::unique_lock symbol(state.symbol.mutex());
    std::unique_lock connected(state.connected.mutex());
    std::unique_lock depth(state.depth.mutex());
    std::unique_lock ibkr_rows(state.ibkr_rows.mutex());
    std::unique_lock company_info(state.company_info.mutex());
    std::unique_lock stats_visible(state.stats_visible.mutex());
    std::unique_lock always_on_top(state.always_on_top.mutex());
    // Taken last, after the fields whose order app_state.hpp lists; code that needs it together
    // with them has to do the same, or two threads could wait for each other.
    std::unique_lock luld_enabled(state.luld_enabled.mutex());
    StatePayload payload{state.symbol.unsafe_value(),       state.connected.unsafe_value(),
                         state.depth.unsafe_value(),        state.ibkr_rows.unsafe_value(),
                         state.company_info.unsafe_value(), state.stats_visible.unsafe_value(),
                         state.always_on_top.unsafe_value(), state.luld_enabled.unsafe_value(),
                         state.startup_warning};
    return reply_json(to_json(payload));  // the locks are released in reverse order
}

// What the page shows beyond get_state: the remembered symbol, zoom and view options, and the
// LULD switch.
CommandReply do_get_view(AppState& state) {
    // With no view store the defaults of ViewState are sent. The LULD switch comes from the live
    // state, not from the remembered view.
    const ViewState view = state.view ? state.view->get() : ViewState{};
    json::object reply;
    // Sent as null when no symbol is remembered, so the key is present in every reply.
    reply["last_symbol"] = view.last_symbol ? json::value(json::string(*view.last_symbol))
                                            : json::value(nullptr);
    reply["zoom_percent"] = view.zoom_percent;
    reply["luld_enabled"] = state.luld_enabled.get();
    reply["options"] = view.options;
    return reply_json(json::serialize(reply));
}

// One zoom step: "in" and "out" by 10 % within 50-300 %, "reset" to 100 %. Replies the zoom.
CommandReply do_zoom(AppHandle& app, AppState& state, const std::string& direction) {
    // "reset" goes through step_zoom as step 0. An unknown direction returns before anything is
    // changed.
    int step = 0;
    if (direction == "in") {
        step = 1;
    } else if (direction == "out") {
        step = -1;
    } else if (direction != "reset") {
        return reply_error("unknown zoom direction: " + direction);
    }
    // This value is kept only without a view store: the step is then taken from 100, so "in" gives
    // 110.
    int zoom = step_zoom(100, step);
    if (state.view) {
        // Stepping inside update starts from the stored zoom, not from a copy read earlier. The
        // result is copied out for the window and the reply.
        state.view->update([&](ViewState& view) {
            view.zoom_percent = step_zoom(view.zoom_percent, step);
            zoom = view.zoom_percent;
        });
    }
    // The new zoom is already remembered here; a failure of the window is replied but does not
    // undo it.
    if (auto failure = app.set_zoom(zoom)) return reply_error(std::move(*failure));
    return reply_json(json::serialize(json::object{{"zoom_percent", zoom}}));
}

// Merges the page's view options: each given key replaces the stored one, null removes it.
CommandReply do_set_view(AppState& state, const json::object& options) {
    if (!state.view) return reply_null();
    // The merge works on a copy, so a result over the size limit leaves the stored options as they
    // were. Stored {"a":1,"b":2} with a given {"a":null,"c":3} becomes {"b":2,"c":3}.
    json::object merged = state.view->get().options;
    for (const auto& member : options) {
        if (member.value().is_null()) {
            merged.erase(member.key());
        } else {
            merged[member.key()] = member.value();
        }
    }
    // The limit applies to the whole merged text, not to the options of this call, so many small
    // calls cannot grow the stored options past it.
    if (json::serialize(merged).size() > kMaxViewOptionsBytes) {
        return reply_error("view options larger than 16 KiB");
    }
    state.view->update([&](ViewState& view) { view.options = std::move(merged); });
    return reply_null();
}

CommandReply do_get_settings(AppState& state) {
    // The order is the same as in store_settings; the opposite order could deadlock with it. The
    // reply is built while both locks are held, since it reads through references into the guarded
    // values.
    std::unique_lock settings_lock(state.settings.mutex());
    std::unique_lock origin_lock(state.settings_origin.mutex());
    const AppSettings& settings = state.settings.unsafe_value();
    const SettingsOrigin& origin = state.settings_origin.unsafe_value();
    // A missing API key is sent as an empty string, the same form in which save_settings receives
    // it.
    return reply_json(to_json(SettingsPayload{settings.remote, settings.api_key.value_or(""),
                                              settings.luld_ws_url,
                                              std::string(setting_source_name(origin.remote)),
                                              std::string(setting_source_name(origin.luld_ws_url))}));
}

// Stores the settings and where they now come from, as one change; logs the URLs in use when
// they or their source changed.
void store_settings(AppState& state, AppSettings settings, const SettingsOrigin& origin) {
    // Filled under the locks but logged after they are released, so a slow log does not hold up
    // readers of the settings.
    std::optional<std::string> line;
    {
        std::unique_lock settings_lock(state.settings.mutex());
        std::unique_lock origin_lock(state.settings_origin.mutex());
        AppSettings& stored = state.settings.unsafe_value();
        SettingsOrigin& stored_origin = state.settings_origin.unsafe_value();
        // The comparison has to come before the assignments below. A change of the API key alone
        // logs nothing, and the key is not passed to the line.
        if (stored.remote != settings.remote || stored.luld_ws_url != settings.luld_ws_url ||
            stored_origin != origin) {
            line = settings_in_use_line(settings.remote, settings.luld_ws_url, origin);
        }
        stored = std::move(settings);
        stored_origin = origin;
    }
    if (line) logging::target(logging::kGui)->info("{}", *line);
}

asio::awaitable<CommandReply> do_save_settings(AppPtr app, StatePtr state, std::string remote,
                                               std::string api_key_text, std::string luld_ws_url) {
    // A URL that cannot be connected to is refused before anything is stored or written.
    if (auto problem = settings_url_problem(remote, luld_ws_url)) co_return reply_error(*problem);
    std::optional<std::string> api_key;
    // Empty text means no key, so it is kept as none and not as an empty string.
    if (!api_key_text.empty()) api_key = std::move(api_key_text);
    // The origin is worked out from two facts: a config path exists, and the write to it
    // succeeded. If either is false, saved_settings_origin gets false.
    const bool has_file = SavedSettings::config_path().has_value();
    std::optional<std::string> failure = SavedSettings::save(remote, api_key, luld_ws_url);
    // A failed write still leaves the new values in use for this run.
    store_settings(*state, AppSettings{remote, api_key, luld_ws_url},
                   saved_settings_origin(has_file && !failure));
    // Replied only after the values were stored; it also ends the command before the reconnect
    // below.
    if (failure) co_return reply_error(std::move(*failure));
    // A connected session is connected again with its own symbol so that it takes up the new
    // settings. Without a symbol or a connection the command ends here.
    std::optional<std::string> symbol = state->symbol.get();
    if (!symbol) co_return reply_null();
    if (!state->connected.get()) co_return reply_null();
    co_await connect_inner(std::move(app), std::move(state), std::move(*symbol));
    co_return reply_null();
}

// One handler per command: reads the command's arguments (the error text names what is wrong)
// and runs it.
using Handler = asio::awaitable<CommandReply> (*)(AppPtr app, StatePtr state, std::string name,
                                                  json::value args);

// Handlers take their arguments by value so that the coroutine owns them across suspensions; the
// reader's pointer into args depends on it. The replay check comes first, so bad arguments do not
// hide that refusal.
asio::awaitable<CommandReply> handle_connect(AppPtr app, StatePtr state, std::string name,
                                             json::value args) {
    if (state->replay) co_return reply_error(refused_during_replay("connect"));
    std::string symbol;
    std::size_t depth = 0;
    ArgReader reader(name, args);
    if (auto e = reader.read("symbol", symbol).read("depth", depth).error()) {
        co_return reply_error(*e);
    }
    co_return co_await do_connect(std::move(app), std::move(state), std::move(symbol), depth);
}

asio::awaitable<CommandReply> handle_disconnect(AppPtr app, StatePtr state, std::string,
                                                json::value) {
    if (state->replay) co_return reply_error(refused_during_replay("disconnect"));
    co_return co_await do_disconnect(std::move(app), std::move(state));
}

// Unlike connect, this has no replay check, so the depth can be changed while a recording plays.
asio::awaitable<CommandReply> handle_set_depth(AppPtr, StatePtr state, std::string name,
                                               json::value args) {
    std::size_t depth = 0;
    if (auto e = ArgReader(name, args).read("depth", depth).error()) co_return reply_error(*e);
    co_return do_set_depth(*state, depth);
}

asio::awaitable<CommandReply> handle_set_stats_visible(AppPtr, StatePtr state, std::string name,
                                                       json::value args) {
    bool visible = true;
    if (auto e = ArgReader(name, args).read("visible", visible).error()) {
        co_return reply_error(*e);
    }
    // Only the stored state and the remembered view change; neither the window nor the running
    // session is called.
    state->stats_visible.set(visible);
    remember(*state, [&](ViewState& view) { view.stats_visible = visible; });
    co_return reply_null();
}

asio::awaitable<CommandReply> handle_set_always_on_top(AppPtr app, StatePtr state,
                                                       std::string name, json::value args) {
    bool enabled = false;
    if (auto e = ArgReader(name, args).read("enabled", enabled).error()) {
        co_return reply_error(*e);
    }
    // The choice is stored before the window is asked, so it is kept even when the window reports
    // a failure, which is then the reply.
    state->always_on_top.set(enabled);
    remember(*state, [&](ViewState& view) { view.always_on_top = enabled; });
    co_return reply_from(app->set_always_on_top(enabled));
}

// A replay is not refused here: do_set_luld_enabled still stores the switch but starts no task.
asio::awaitable<CommandReply> handle_set_luld_enabled(AppPtr app, StatePtr state,
                                                      std::string name, json::value args) {
    bool enabled = false;
    if (auto e = ArgReader(name, args).read("enabled", enabled).error()) {
        co_return reply_error(*e);
    }
    co_return co_await do_set_luld_enabled(std::move(app), std::move(state), enabled);
}

// Nothing is awaited here, so the mutexes taken in do_get_state are not held across a suspension.
asio::awaitable<CommandReply> handle_get_state(AppPtr, StatePtr state, std::string, json::value) {
    co_return do_get_state(*state);
}

asio::awaitable<CommandReply> handle_get_view(AppPtr, StatePtr state, std::string, json::value) {
    co_return do_get_view(*state);
}

asio::awaitable<CommandReply> handle_zoom(AppPtr app, StatePtr state, std::string name,
                                          json::value args) {
    std::string direction;
    // The reader checks only that direction is a string; do_zoom refuses unknown words.
    if (auto e = ArgReader(name, args).read("direction", direction).error()) {
        co_return reply_error(*e);
    }
    co_return do_zoom(*app, *state, direction);
}

asio::awaitable<CommandReply> handle_set_view(AppPtr, StatePtr state, std::string name,
                                              json::value args) {
    json::object options;
    // Only options itself must be an object; its members may be any JSON value.
    if (auto e = ArgReader(name, args).read("options", options).error()) {
        co_return reply_error(*e);
    }
    co_return do_set_view(*state, options);
}

asio::awaitable<CommandReply> handle_get_settings(AppPtr, StatePtr state, std::string,
                                                  json::value) {
    co_return do_get_settings(*state);
}

asio::awaitable<CommandReply> handle_save_settings(AppPtr app, StatePtr state, std::string name,
                                                   json::value args) {
    if (state->replay) co_return reply_error(refused_during_replay("saving the settings"));
    std::string remote, api_key, luld_ws_url;
    ArgReader reader(name, args);
    // All three keys are required, even when empty: no API key is sent as "", since a null or an
    // absent key is an error.
    reader.read("remote", remote).read("apiKey", api_key).read("luldWsUrl", luld_ws_url);
    if (auto e = reader.error()) co_return reply_error(*e);
    co_return co_await do_save_settings(std::move(app), std::move(state), std::move(remote),
                                        std::move(api_key), std::move(luld_ws_url));
}

// {"action": "play" | "pause"}, {"action": "speed", "speed": "1" .. "100" | "max"} or
// {"action": "seek", "positionMs": <from the recording's start>}.
asio::awaitable<CommandReply> handle_replay_control(AppPtr, StatePtr state, std::string name,
                                                    json::value args) {
    // The reverse of the check in connect: this command needs a replay.
    if (!state->replay) co_return reply_error("Not replaying: start with --replay PATH");
    std::string action;
    ArgReader reader(name, args);
    // The same reader is used again below, because action decides which further key is required;
    // play and pause need none.
    if (auto e = reader.read("action", action).error()) co_return reply_error(*e);
    ReplayCommand command;
    if (action == "play" || action == "pause") {
        command.action = action == "play" ? ReplayAction::Play : ReplayAction::Pause;
    } else if (action == "speed") {
        std::string speed;
        // The speed is read as text because "max" is allowed too: "10" goes on to the parser,
        // while the number 10 is refused as an invalid type.
        if (auto e = reader.read("speed", speed).error()) co_return reply_error(*e);
        const std::optional<double> factor = config::parse_replay_speed(speed);
        if (!factor) co_return reply_error("not a replay speed: " + speed);
        command.action = ReplayAction::Speed;
        command.speed = *factor;
    } else if (action == "seek") {
        std::size_t position_ms = 0;
        if (auto e = reader.read("positionMs", position_ms).error()) co_return reply_error(*e);
        command.action = ReplayAction::Seek;
        // The cap of 9223372036854 ms lets the position be multiplied by 1,000,000 without
        // overflowing int64_t. A larger position is lowered to the cap, not refused.
        command.position_ms = static_cast<std::int64_t>(std::min<std::size_t>(position_ms, INT64_MAX / 1'000'000));
    } else {
        co_return reply_error("unknown replay action: " + action);
    }
    // A false result means the command was not taken; the error tells the page to send it again.
    if (!state->replay->command(command)) co_return reply_error("the replay is busy; try again");
    co_return reply_null();
}

asio::awaitable<CommandReply> handle_close_window(AppPtr app, StatePtr, std::string,
                                                  json::value) {
    co_return reply_from(app->close_window());
}

// A new command needs a row here. Names must match exactly, including case.
constexpr std::pair<std::string_view, Handler> kHandlers[] = {
    {"connect", handle_connect},
    {"disconnect", handle_disconnect},
    {"set_depth", handle_set_depth},
    {"set_stats_visible", handle_set_stats_visible},
    {"set_always_on_top", handle_set_always_on_top},
    {"set_luld_enabled", handle_set_luld_enabled},
    {"get_state", handle_get_state},
    {"get_view", handle_get_view},
    {"zoom", handle_zoom},
    {"set_view", handle_set_view},
    {"get_settings", handle_get_settings},
    {"save_settings", handle_save_settings},
    {"close_window", handle_close_window},
    {"replay_control", handle_replay_control},
};

}  // namespace

asio::awaitable<CommandReply> dispatch_command(std::shared_ptr<AppHandle> app,
                                               std::shared_ptr<AppState> state, std::string name,
                                               boost::json::value args) {
    for (const auto& [command, handler] : kHandlers) {
        // At most one row runs, and co_return leaves the loop, so the moved-from arguments are not
        // used again.
        if (command == name) {
            co_return co_await handler(std::move(app), std::move(state), std::move(name),
                                       std::move(args));
        }
    }
    co_return reply_error("unknown command: " + name);
}

}  // namespace depthdeck
