// The page commands without a relay: argument checks and their error texts, and the commands
// that do not start a session.
#include "backend/commands.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "backend/app_state.hpp"
#include "backend/replay.hpp"
#include "backend/settings_file.hpp"
#include "backend/settings_origin.hpp"
#include "backend/view_store.hpp"
#include "log_capture.hpp"
#include "recording_app.hpp"
#include "runtime_pool.hpp"
#include "temp_dir.hpp"
#include "tsan_asio.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using fakes::RecordingApp;
namespace json = boost::json;
namespace fs = std::filesystem;

using testing::TempHome;

// Shared fixture: GoogleTest builds a new one for each test, so state, recorded window actions and
// captured logs do not carry over. Members are constructed in declaration order and destroyed in
// reverse, and this order matters: the temporary home comes first, and the pool must exist before
// the state that takes its executor.
class CommandTest : public ::testing::Test {
protected:
    // Runs one command through the dispatcher on the pool and hands back its reply, so assertions
    // after it see the finished command. The arguments are JSON text; malformed text makes
    // json::parse throw instead of producing an error reply.
    CommandReply call(std::string name, std::string_view args_json = "{}") {
        return pool.run(dispatch_command(app, state, std::move(name), json::parse(args_json)));
    }

    // Commands that save settings write below this directory, in .config/korvane, which is where
    // the tests look for the file.
    TempHome home;
    testing::LogCapture logs;
    // Must stay above the state, whose initializer calls pool.executor().
    testing::RuntimePool pool{3};
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    // Start values that later assertions compare against. Depth 3 lies below the minimum of 10
    // that set_depth stores, so a depth command that slips through shows up. The key starts
    // absent, not empty, and -5 reappears as ibkr_rows in replies.
    std::shared_ptr<AppState> state = std::make_shared<AppState>(
        pool.executor(), /*depth=*/3, /*ibkr_rows=*/-5, /*luld_enabled=*/false,
        AppSettings{"ws://127.0.0.1:9/api/ws/l2", std::nullopt, "ws://127.0.0.1:9/api/ws/luld"},
        SessionTimings{20ms, 100ms, 60000ms});
};

// --- argument checks --------------------------------------------------------------------------

struct ArgCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    const char* command;
    // Raw JSON, not necessarily an object: one row passes an array and expects the missing-key
    // error.
    const char* args;
    // The complete reply text, compared for equality, so a change of wording in the dispatcher
    // breaks the row.
    const char* error;
};

class ArgumentErrors : public CommandTest, public ::testing::WithParamInterface<ArgCase> {};

// One body serves every row: the reply must fail with the exact text, and the values the commands
// could have altered must still be the fixture's.
TEST_P(ArgumentErrors, AreRejectedBeforeTheBodyRuns) {
    const auto& c = GetParam();
    CommandReply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.error);
    // Nothing ran: no event, no window call, state as it was.
    EXPECT_TRUE(app->actions().empty());
    EXPECT_EQ(state->depth.get(), 3u);
    // A successful set_depth raises this flag, so false shows that the rejected depth rows stopped
    // before the store.
    EXPECT_FALSE(state->depth_changed.load());
    EXPECT_TRUE(state->stats_visible.get());
    EXPECT_FALSE(state->luld_enabled.get());
    EXPECT_EQ(state->settings.get().remote, "ws://127.0.0.1:9/api/ws/l2");
}

// The rows separate three failures: a missing key, a wrong JSON type, and a right type with an
// unusable value. So "5" is an invalid type for a depth while -1 is an invalid value, and 10.0 is
// refused although it is whole. Arguments are checked in order, symbol before depth, and the first
// bad one is reported. Keys a command does not know are ignored: OnTopMissing sends visible and is
// told that enabled is missing.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentErrors,
    ::testing::Values(
        ArgCase{"ConnectNoArgs", "connect", "{}", "command connect missing required key symbol"},
        ArgCase{"ConnectNoDepth", "connect", R"({"symbol":"abat"})",
                "command connect missing required key depth"},
        ArgCase{"ConnectSymbolNumber", "connect", R"({"symbol":5,"depth":10})",
                "invalid args `symbol` for command `connect`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"ConnectFirstBadArgumentWins", "connect", R"({"symbol":null,"depth":"x"})",
                "invalid args `symbol` for command `connect`: invalid type: null, expected a "
                "string"},
        ArgCase{"ConnectDepthString", "connect", R"({"symbol":"ABAT","depth":"5"})",
                "invalid args `depth` for command `connect`: invalid type: string \"5\", "
                "expected usize"},
        ArgCase{"ConnectDepthNegative", "connect", R"({"symbol":"ABAT","depth":-1})",
                "invalid args `depth` for command `connect`: invalid value: integer `-1`, "
                "expected usize"},
        ArgCase{"ConnectDepthFraction", "connect", R"({"symbol":"ABAT","depth":12.5})",
                "invalid args `depth` for command `connect`: invalid type: floating point "
                "`12.5`, expected usize"},
        ArgCase{"ConnectDepthWholeFloat", "connect", R"({"symbol":"ABAT","depth":10.0})",
                "invalid args `depth` for command `connect`: invalid type: floating point "
                "`10.0`, expected usize"},
        ArgCase{"SetDepthNull", "set_depth", R"({"depth":null})",
                "invalid args `depth` for command `set_depth`: invalid type: null, expected "
                "usize"},
        ArgCase{"SetDepthArgsNotAnObject", "set_depth", "[10]",
                "command set_depth missing required key depth"},
        ArgCase{"SetDepthArray", "set_depth", R"({"depth":[10]})",
                "invalid args `depth` for command `set_depth`: invalid type: sequence, expected "
                "usize"},
        ArgCase{"StatsVisibleString", "set_stats_visible", R"({"visible":"yes"})",
                "invalid args `visible` for command `set_stats_visible`: invalid type: string "
                "\"yes\", expected a boolean"},
        ArgCase{"OnTopMissing", "set_always_on_top", R"({"visible":true})",
                "command set_always_on_top missing required key enabled"},
        ArgCase{"LuldEnabledNumber", "set_luld_enabled", R"({"enabled":1})",
                "invalid args `enabled` for command `set_luld_enabled`: invalid type: integer "
                "`1`, expected a boolean"},
        ArgCase{"SaveSettingsMissingKey", "save_settings",
                R"({"remote":"ws://h/api/ws/l2","luldWsUrl":"ws://h/api/ws/luld"})",
                "command save_settings missing required key apiKey"},
        ArgCase{"SaveSettingsKeyNull", "save_settings",
                R"({"remote":"ws://h/api/ws/l2","apiKey":null,"luldWsUrl":"ws://h/api/ws/luld"})",
                "invalid args `apiKey` for command `save_settings`: invalid type: null, expected "
                "a string"},
        ArgCase{"SaveSettingsUrlObject", "save_settings",
                R"({"remote":"ws://h/api/ws/l2","apiKey":"","luldWsUrl":{}})",
                "invalid args `luldWsUrl` for command `save_settings`: invalid type: map, "
                "expected a string"},
        ArgCase{"UnknownCommand", "reticulate", "{}", "unknown command: reticulate"}),
    [](const auto& info) { return std::string(info.param.name); });

// These symbols are strings, so they pass the type check and are refused by the command itself,
// with its own text.
TEST_F(CommandTest, BlankSymbolIsRejectedAndLeavesTheDepth) {
    // Empty, ASCII blanks, and Unicode blanks (no-break space, ideographic space).
    for (const char* args : {R"({"symbol":"","depth":40})", R"({"symbol":" \t\n ","depth":40})",
                             "{\"symbol\":\"\u00a0\u3000 \",\"depth\":40}"}) {
        CommandReply reply = call("connect", args);
        EXPECT_FALSE(reply.ok) << args;
        EXPECT_EQ(reply.text, "Symbol cannot be empty") << args;
    }
    // The depth of 40 was valid, so finding 3 here shows that the symbol is checked before the
    // depth is stored.
    EXPECT_EQ(state->depth.get(), 3u);
    EXPECT_FALSE(state->connected.get());
    EXPECT_TRUE(app->actions().empty());
}

// --- commands without a session ---------------------------------------------------------------

struct DepthCase {
    const char* args;
    // Expected value of state->depth after the command, which differs from the argument when that
    // is below 10.
    std::size_t stored;
};

class SetDepth : public CommandTest, public ::testing::WithParamInterface<DepthCase> {};

// The stored depth is the larger of 10 and the argument: 0 and 3 become 10, while 10 and 500 stay
// as they are.
TEST_P(SetDepth, StoresAtLeastTenAndFlagsTheChange) {
    CommandReply reply = call("set_depth", GetParam().args);
    ASSERT_TRUE(reply.ok) << reply.text;
    // A command with nothing to return still replies with valid JSON, the text null.
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(state->depth.get(), GetParam().stored);
    EXPECT_TRUE(state->depth_changed.load());
    EXPECT_TRUE(app->actions().empty()) << "no session, nothing emitted";
}

// The last row is 2^64 - 1, the largest 64-bit size. It must survive unchanged; if it passed
// through a signed integer it would turn into -1 and end up as 10.
INSTANTIATE_TEST_SUITE_P(
    Depths, SetDepth,
    ::testing::Values(DepthCase{R"({"depth":0})", 10}, DepthCase{R"({"depth":3})", 10},
                      DepthCase{R"({"depth":10})", 10}, DepthCase{R"({"depth":500})", 500},
                      DepthCase{R"({"depth":18446744073709551615})", 18446744073709551615u}));

// Depth 3 is reported as it is, because the minimum of 10 belongs to set_depth and not to the
// state's start value.
TEST_F(CommandTest, GetStateBeforeAnySession) {
    CommandReply reply = call("get_state");
    ASSERT_TRUE(reply.ok);
    // Both sides are parsed, so key order and white space do not matter, but an added or missing
    // key fails the test.
    EXPECT_EQ(json::parse(reply.text),
              json::parse(R"({"symbol":null,"connected":false,"depth":3,"ibkr_rows":-5,
                              "company_info":null,"stats_visible":true,"always_on_top":false,
                              "luld_enabled":false,"startup_warning":null})"));
}

TEST_F(CommandTest, GetStateCarriesTheStartupWarning) {
    // Set directly, as no command line is parsed here. The misspelt option is part of the sample
    // message and has to match the expected text below.
    state->startup_warning =
        "command line not used (unknown option --depht (did you mean --depth?)); starting with the "
        "defaults";
    EXPECT_EQ(json::parse(call("get_state").text).at("startup_warning"),
              "command line not used (unknown option --depht (did you mean --depth?)); starting "
              "with the defaults");
}

TEST_F(CommandTest, WindowFlagsAreStoredAndReportedByGetState) {
    ASSERT_TRUE(call("set_stats_visible", R"({"visible":false})").ok);
    ASSERT_TRUE(call("set_always_on_top", R"({"enabled":true})").ok);
    // Exactly one window call: set_stats_visible changes state alone, and only set_always_on_top
    // reaches the window.
    EXPECT_EQ(app->always_on_top_calls(), std::vector<bool>{true});

    auto st = json::parse(call("get_state").text);
    EXPECT_EQ(st.at("stats_visible"), false);
    EXPECT_EQ(st.at("always_on_top"), true);
}

// A refusal by the window shell becomes a failed reply carrying the shell's own text.
TEST_F(CommandTest, WindowRefusalsAreRepliedWithTheShellsText) {
    app->fail_always_on_top("window is gone");
    CommandReply on_top = call("set_always_on_top", R"({"enabled":true})");
    EXPECT_FALSE(on_top.ok);
    EXPECT_EQ(on_top.text, "window is gone");
    // The flag is not rolled back on refusal, so state and window can differ afterwards.
    EXPECT_TRUE(state->always_on_top.get()) << "the flag keeps the new value";

    EXPECT_EQ(call("close_window").text, "null");
    app->fail_close_window("cannot close");
    CommandReply close = call("close_window");
    EXPECT_FALSE(close.ok);
    EXPECT_EQ(close.text, "cannot close");
    // The count includes the refused call: one success and one failure make 2.
    EXPECT_EQ(app->close_calls(), 2u);
}

// An absent key is std::nullopt in the state but an empty string in the reply, so the page can put
// it straight into a text field.
TEST_F(CommandTest, GetSettingsWritesAnAbsentKeyAsEmptyText) {
    EXPECT_EQ(json::parse(call("get_settings").text),
              json::parse(R"({"remote":"ws://127.0.0.1:9/api/ws/l2","api_key":"",
                              "luld_ws_url":"ws://127.0.0.1:9/api/ws/luld",
                              "remote_source":"default","luld_ws_url_source":"default"})"));
    // The ampersand checks that the key comes back unaltered, without HTML or URL escaping.
    state->settings.set(AppSettings{"ws://a/l2", "k&ey", "ws://a/luld"});
    EXPECT_EQ(json::parse(call("get_settings").text).at("api_key"), "k&ey");
}

TEST_F(CommandTest, GetSettingsNamesWhereEachUrlCameFrom) {
    // The two URLs have separate origins. Giving them different ones would expose a reply that
    // mixes them up or reports one for both.
    state->settings_origin.set(
        SettingsOrigin{SettingSource::SettingsFile, SettingSource::CommandLine, true, false});
    const json::value reply = json::parse(call("get_settings").text);
    EXPECT_EQ(reply.at("remote_source"), "settings file");
    EXPECT_EQ(reply.at("luld_ws_url_source"), "command line");
}

// An empty apiKey is the reverse of what get_settings does: it is stored as std::nullopt and
// written to the file as null. The argument is called luldWsUrl, while the file's key is
// luld_ws_url.
TEST_F(CommandTest, SaveSettingsWhileDisconnectedWritesTheFileOnly) {
    CommandReply reply = call(
        "save_settings",
        R"({"remote":"ws://relay.test:30083/api/ws/l2","apiKey":"","luldWsUrl":"ws://relay.test:30083/api/ws/luld"})");
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, "null");
    EXPECT_EQ(state->settings.get(), (AppSettings{"ws://relay.test:30083/api/ws/l2", std::nullopt,
                                                  "ws://relay.test:30083/api/ws/luld"}));

    std::ifstream file(home.dir() / ".config" / "korvane" / "depthdeck-gui.json");
    ASSERT_TRUE(file) << "the settings file was not written";
    // The extra parentheses around the first iterator are needed; without them C++ reads this line
    // as a function declaration.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(json::parse(text), json::parse(R"({"remote":"ws://relay.test:30083/api/ws/l2",
        "api_key":null,"luld_ws_url":"ws://relay.test:30083/api/ws/luld"})"));

    EXPECT_FALSE(state->connected.get());
    EXPECT_TRUE(app->actions().empty()) << "no session was started";

    // The URLs now come from the settings file; the log says which are in use, once.
    const json::value settings = json::parse(call("get_settings").text);
    EXPECT_EQ(settings.at("remote_source"), "settings file");
    EXPECT_EQ(settings.at("luld_ws_url_source"), "settings file");
    const std::string line =
        "Relay URL ws://relay.test:30083/api/ws/l2 (settings file); "
        "LULD URL ws://relay.test:30083/api/ws/luld (settings file)";
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", line), 1u);
    // Same URLs, new key: the save succeeds, but the count of the URL log line has to stay at 1.
    ASSERT_TRUE(call("save_settings", R"({"remote":"ws://relay.test:30083/api/ws/l2","apiKey":"k",
                                          "luldWsUrl":"ws://relay.test:30083/api/ws/luld"})")
                    .ok);
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", line), 1u)
        << "a new key alone changes no URL";
}

// A URL that cannot be connected to is refused on Save, naming its field; nothing is stored or
// written.
struct BadUrlCase {
    const char* name;
    const char* remote;
    const char* luld_ws_url;
    // Begins with the label of the offending field, so the user can tell which of the two URLs to
    // correct.
    const char* error;
};

class SaveSettingsUrlCheck : public CommandTest,
                             public ::testing::WithParamInterface<BadUrlCase> {};

// All or nothing: if one URL is bad, the good one and the key are dropped too, and neither state,
// origin nor file changes.
TEST_P(SaveSettingsUrlCheck, RefusesAndChangesNothing) {
    const BadUrlCase& c = GetParam();
    // Built as an object and serialized, so that characters in the URLs are escaped properly,
    // unlike text pasted together.
    json::object args{{"remote", c.remote}, {"apiKey", "s3cret"}, {"luldWsUrl", c.luld_ws_url}};
    const CommandReply reply = call("save_settings", json::serialize(args));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.error);
    EXPECT_EQ(state->settings.get(), (AppSettings{"ws://127.0.0.1:9/api/ws/l2", std::nullopt,
                                                  "ws://127.0.0.1:9/api/ws/luld"}));
    // A default SettingsOrigin is what the fixture starts with; a refused save must not claim the
    // URLs for the dialog or the file.
    EXPECT_EQ(state->settings_origin.get(), SettingsOrigin{});
    EXPECT_FALSE(fs::exists(home.dir() / ".config" / "korvane" / "depthdeck-gui.json"));
    EXPECT_TRUE(app->actions().empty());
    // The refused key must not reach the log by way of an error message.
    EXPECT_FALSE(logs.any_contains("s3cret"));
    EXPECT_FALSE(logs.any_contains("Relay URL"));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SaveSettingsUrlCheck,
    ::testing::Values(BadUrlCase{"EmptyRelay", "", "ws://h/api/ws/luld",
                                 "L2 WebSocket URL: must start with ws:// or wss://"},
                      BadUrlCase{"HttpRelay", "http://h:30083/api/ws/l2", "ws://h/api/ws/luld",
                                 "L2 WebSocket URL: must start with ws:// or wss://"},
                      BadUrlCase{"RelayWithoutScheme", "localhost:30083/api/ws/l2",
                                 "ws://h/api/ws/luld",
                                 "L2 WebSocket URL: must start with ws:// or wss://"},
                      BadUrlCase{"RelayWithoutHost", "ws:///api/ws/l2", "ws://h/api/ws/luld",
                                 "L2 WebSocket URL: has no host (ws://host:port/path)"},
                      BadUrlCase{"RelayWithBlank", "ws://h/api ws", "ws://h/api/ws/luld",
                                 "L2 WebSocket URL: is not a valid URL"},
                      BadUrlCase{"BadLuld", "ws://h/api/ws/l2", "https://h/api/ws/luld",
                                 "LULD WebSocket URL: must start with ws:// or wss://"},
                      BadUrlCase{"EmptyLuld", "wss://h/api/ws/l2", "",
                                 "LULD WebSocket URL: must start with ws:// or wss://"},
                      BadUrlCase{"BothBadRelayNamedFirst", "tcp://h", "ws://",
                                 "L2 WebSocket URL: must start with ws:// or wss://"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a bad URL, a failed write does not undo the change: the reply is an error, yet the new
// values stay in the state.
TEST_F(CommandTest, SaveSettingsWriteFailureRepliesTheErrorAndKeepsTheValues) {
    // HOME is a regular file: the settings directory cannot be created below it.
    const fs::path not_a_dir = home.dir() / "plain-file";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // HOME points to it.
    std::ofstream(not_a_dir) << "x";
    ::setenv("HOME", not_a_dir.c_str(), 1);

    CommandReply reply = call(
        "save_settings", R"({"remote":"ws://r/l2","apiKey":"secret","luldWsUrl":"ws://r/luld"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.text.empty());
    EXPECT_EQ(state->settings.get(), (AppSettings{"ws://r/l2", "secret", "ws://r/luld"}));
    // In use for this run, though not saved.
    EXPECT_EQ(json::parse(call("get_settings").text).at("remote_source"), "settings dialog");
}

// During a replay the commands that need a live relay are refused, and a refused command
// changes nothing: no session stops or starts, nothing is emitted, stored or remembered.
TEST_F(CommandTest, CommandsRefusedDuringAReplayChangeNothing) {
    state->view = ViewStore::create(pool.executor(), home.dir() / "depthdeck-view.json",
                                    ViewState{}, std::chrono::hours(1));
    // Only the symbol is set; the depth keeps its default, so a remembered 40 from connect would
    // be noticed below.
    state->view->update([](ViewState& v) { v.last_symbol = "REPL"; });
    // Having a replay in the state is what makes the commands refuse; the player itself is not
    // started by this test.
    state->replay = std::make_shared<Replay>(pool.executor(), "session.jsonl", 1.0);
    state->symbol.set("REPL");
    state->connected.set(true);
    state->total_volume.set(1234.0);
    state->vwap.set(9.87);
    state->company_info.set(CompanyInfoPayload{"Replayed Inc", "Tech", "Software"});
    // Taken after the replay's values are in place, so the comparison below covers everything
    // get_state reports at once.
    const std::string before = call("get_state").text;

    // One argument object holds the keys of all three commands. Each therefore passes its argument
    // check, and the failure can only come from the replay.
    for (const char* command : {"connect", "disconnect", "save_settings"}) {
        const CommandReply reply =
            call(command, R"({"symbol":"msft","depth":40,"remote":"ws://x/l2",
                                                     "apiKey":"k","luldWsUrl":"ws://x/luld"})");
        EXPECT_FALSE(reply.ok) << command;
        // rfind with position 0 tests for a prefix: it yields 0 only if the text starts with the
        // phrase. What follows may vary.
        EXPECT_EQ(reply.text.rfind("Not available during a replay", 0), 0u) << reply.text;
    }
    EXPECT_EQ(call("get_state").text, before);
    // Volume and vwap are not part of the get_state reply, so they need their own checks.
    EXPECT_DOUBLE_EQ(state->total_volume.get(), 1234.0);
    EXPECT_DOUBLE_EQ(state->vwap.get(), 9.87);
    EXPECT_EQ(state->view->get().last_symbol, "REPL");
    EXPECT_EQ(state->view->get().depth, ViewState{}.depth);
    EXPECT_EQ(state->settings.get().remote, "ws://127.0.0.1:9/api/ws/l2");
    EXPECT_FALSE(fs::exists(home.dir() / ".config" / "korvane" / "depthdeck-gui.json"));
    EXPECT_TRUE(app->actions().empty());
}

// Disconnect is not skipped when idle: it sends the status event, resets the title in that order,
// and zeroes the session figures.
TEST_F(CommandTest, DisconnectWhileIdleStillReportsAndResetsTheTitle) {
    state->total_volume.set(100.0);
    state->vwap.set(9.5);
    CommandReply reply = call("disconnect");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "null");

    EXPECT_EQ(app->actions(), (std::vector<std::string>{"emit:connection-status", "title:Vexo"}));
    EXPECT_EQ(app->last("connection-status")->json(),
              json::parse(R"({"connected":false,"symbol":null,"ibkr_rows":-5})"));
    EXPECT_DOUBLE_EQ(state->total_volume.get(), 0.0);
    EXPECT_DOUBLE_EQ(state->vwap.get(), 0.0);
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", "LULD WS disconnected"), 1u);
}

TEST_F(CommandTest, LuldSwitchWithoutSession) {
    // Off: stops nothing that runs, still tells the page the feed is down.
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":false})").ok);
    EXPECT_EQ(app->actions(), std::vector<std::string>{"emit:luld-connection-status"});
    EXPECT_EQ(app->last("luld-connection-status")->json(), json::parse(R"({"connected":false})"));
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", "LULD WS disconnected"), 1u);

    // On while disconnected: only the choice is stored.
    app->clear();
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":true})").ok);
    EXPECT_TRUE(state->luld_enabled.get());
    EXPECT_TRUE(app->actions().empty());
    // get_state reports the switch, so that the page's box shows it at load.
    EXPECT_EQ(json::parse(call("get_state").text).at("luld_enabled"), true);
    // The slot sits behind an awaitable lock, so it has to be read in a coroutine on the pool. The
    // state is passed as a parameter because parameters are copied into the coroutine frame, while
    // captures would stay in the lambda object.
    EXPECT_FALSE(pool.run([](std::shared_ptr<AppState> s) -> asio::awaitable<bool> {
        auto slot = co_await s->luld_task.lock();
        co_return slot->has_value();
    }(state)))
        << "no LULD task may run without a session";
}

// --- the remembered view ----------------------------------------------------------------------

class ViewCommands : public CommandTest {
protected:
    // Puts a store with default view values into the state; its file lies in the temporary home,
    // so no real view file is touched.
    void SetUp() override {
        state->view = ViewStore::create(pool.executor(), home.dir() / "depthdeck-view.json",
                                        ViewState{}, std::chrono::hours(1));
    }
    // Returns a copy taken at the time of the call, so it has to be called again after a command
    // to see the new values.
    ViewState view() const { return state->view->get(); }
};

// The remembered depth has both limits, 10 and 50, while the live one has only the lower: 3 is
// kept as 10, and 500 is remembered as 50 though the state stores 500.
TEST_F(ViewCommands, WindowCommandsRecordWhatTheyChange) {
    ASSERT_TRUE(call("set_depth", R"({"depth":3})").ok);
    EXPECT_EQ(view().depth, 10u) << "stored like the command stores it";
    ASSERT_TRUE(call("set_depth", R"({"depth":500})").ok);
    EXPECT_EQ(view().depth, 50u) << "no more than the slider shows";
    ASSERT_TRUE(call("set_stats_visible", R"({"visible":false})").ok);
    ASSERT_TRUE(call("set_always_on_top", R"({"enabled":true})").ok);
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":true})").ok);
    const ViewState v = view();
    EXPECT_FALSE(v.stats_visible);
    EXPECT_TRUE(v.always_on_top);
    EXPECT_TRUE(v.luld_enabled);

    // Forces the pending view out to disk; the file is read right after, so this must come first.
    state->view->flush();
    std::ifstream in(home.dir() / "depthdeck-view.json");
    const auto written = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(written.at("depth"), 50);
    EXPECT_EQ(written.at("always_on_top"), true);
}

// Zoom starts at 100 and moves by 10: 110, 120, back to 110, reset to 100, then 90. Reply,
// remembered view and window call must agree at each step.
TEST_F(ViewCommands, ZoomStepsAreAppliedToTheWindowAndRemembered) {
    struct Step {
        const char* direction;
        int zoom;
    };
    for (const Step step : {Step{"in", 110}, Step{"in", 120}, Step{"out", 110}, Step{"reset", 100},
                            Step{"out", 90}}) {
        CommandReply reply = call("zoom", std::string(R"({"direction":")") + step.direction + "\"}");
        ASSERT_TRUE(reply.ok) << reply.text;
        EXPECT_EQ(json::parse(reply.text), json::parse("{\"zoom_percent\":" + std::to_string(step.zoom) + "}"));
        EXPECT_EQ(view().zoom_percent, step.zoom);
    }
    EXPECT_EQ(app->actions(), (std::vector<std::string>{"zoom:110", "zoom:120", "zoom:110",
                                                        "zoom:100", "zoom:90"}));
    // A string of the right type but with an unknown word passes the argument check and is refused
    // by the command, leaving the zoom at 90.
    CommandReply bad = call("zoom", R"({"direction":"sideways"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, "unknown zoom direction: sideways");
    EXPECT_EQ(view().zoom_percent, 90);
}

// set_view merges by top-level key and does not replace the whole set. The first call stores tape
// and chart; in the second, null removes chart, ladder is added, and tape stays because it was not
// mentioned.
TEST_F(ViewCommands, GetViewAndSetViewOptions) {
    state->view->update([](ViewState& v) { v.last_symbol = "ABAT"; });
    ASSERT_TRUE(call("set_view", R"({"options":{"tape":{"rows":50},"chart":true}})").ok);
    ASSERT_TRUE(call("set_view", R"({"options":{"chart":null,"ladder":"compact"}})").ok);
    EXPECT_EQ(json::parse(call("get_view").text),
              json::parse(R"({"last_symbol":"ABAT","zoom_percent":100,"luld_enabled":false,
                              "options":{"tape":{"rows":50},"ladder":"compact"}})"));
    // Options that are too large are refused as a whole, so x must not appear in the stored set.
    CommandReply huge = call("set_view", "{\"options\":{\"x\":\"" + std::string(20000, 'a') + "\"}}");
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(json::value(view().options), json::parse(R"({"tape":{"rows":50},"ladder":"compact"})"));
    CommandReply wrong = call("set_view", R"({"options":[1]})");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, "invalid args `options` for command `set_view`: invalid type: sequence, "
                          "expected a map");
}

// The symbol is remembered in its cleaned form, trimmed and in upper case: " abat " becomes
// "ABAT". Depth 22 lies between 10 and 50 and is kept as given.
TEST_F(ViewCommands, ConnectRemembersTheSymbolAndDepth) {
    ASSERT_TRUE(call("connect", R"({"symbol":" abat ","depth":22})").ok);
    EXPECT_EQ(view().last_symbol, "ABAT");
    EXPECT_EQ(view().depth, 22u);
    // The connect above started a session, so it is ended here before the fixture is torn down.
    ASSERT_TRUE(call("disconnect").ok);
}

}  // namespace
}  // namespace depthdeck
