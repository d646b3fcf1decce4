// Sessions, the LULD feed and the page commands against the relay simulator: session start and
// stop, restarts, the end of the relay task, settings that change the URL and key, and the LULD
// feed's start/stop rules and events.
#include "backend/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/app_state.hpp"
#include "backend/commands.hpp"
#include "backend/recording_setup.hpp"
#include "depthdeck/recording_reader.hpp"
#include "log_capture.hpp"
#include "recording_app.hpp"
#include "relay_sim_process.hpp"
#include "runtime_pool.hpp"
#include "tsan_asio.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using fakes::RecordingApp;
using testing::RelaySim;
using testing::TempDir;
using testing::wait_until;
namespace json = boost::json;

// Used as the first of the session timings and as the unit for the quiet-period sleeps, so those
// waits scale with it when the value is changed.
constexpr auto kTick = 30ms;
// A received line as the simulator lists it: the feed's prefix, a space, then the message text. It
// is compared as text, so key order and spacing matter.
constexpr const char* kSubscribeAbat = R"(l2 {"action":"subscribe","symbol":"ABAT"})";

// std::to_string writes a double with six decimals, so 10.5 goes out as 10.500000. The operation
// is fixed at 0, and side is pasted in without escaping.
std::string depth_frame(int position, const char* side, double price, int size) {
    return R"({"type":"depth","position":)" + std::to_string(position) +
           R"(,"operation":0,"side":")" + side + R"(","price":)" + std::to_string(price) +
           R"(,"size":)" + std::to_string(size) + R"(,"exchange":"NSDQ"})";
}
// The recording test looks for this text byte for byte in the file, so reformatting it changes
// what that test expects too.
constexpr const char* kTradeFrame =
    R"({"type":"trade","time":"09:30:00.001","price":10.5,"size":100,"exchange":"ARCA"})";
constexpr const char* kInfoFrame =
    R"({"type":"contract_info","long_name":"Abat Corp","industry":"Batteries","category":"Materials"})";
// The info frame without its type key, as get_state is expected to return it. It is compared as
// parsed JSON, where key order does not matter.
constexpr const char* kInfoJson =
    R"({"long_name":"Abat Corp","industry":"Batteries","category":"Materials"})";

using testing::TempHome;

bool has_line(const RelaySim& sim, const std::string& line) {
    auto lines = sim.received_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The count tells a reconnect from the first connection: the client sends the same subscribe
// again, so a count of 2 means that a second connection is up and subscribed.
std::size_t count_lines(const RelaySim& sim, const std::string& line) {
    auto lines = sim.received_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets its own simulator and AppState, with commands run through the same dispatcher and
// the events collected in the RecordingApp. Tests may still change the state directly after SetUp,
// before they connect.
class SessionTest : public ::testing::Test {
protected:
    // Runs before the simulator starts: a script of frames may be given to it.
    virtual std::vector<std::string> sim_args() { return {"--mode", "scripted"}; }

    void SetUp() override {
        // The simulator has to start first because the settings below are built from its URLs.
        // Calling the virtual sim_args here rather than in a constructor lets a derived fixture's
        // override run, with its own members already constructed.
        sim.emplace(RelaySim::start(sim_args()));
        // The defaults the tests build on: LULD off, no API key, and -5 ibkr_rows, a value that
        // must come back unchanged in the connection-status payloads.
        state = std::make_shared<AppState>(
            pool.executor(), /*depth=*/15, /*ibkr_rows=*/-5, /*luld_enabled=*/false,
            AppSettings{sim->ws_url("/api/ws/l2"), std::nullopt, sim->ws_url("/api/ws/luld")},
            SessionTimings{kTick, 100ms, 60000ms});
    }

    void TearDown() override {
        // The session is stopped while the pool and the simulator still exist, since its tasks use
        // both. The state is null if SetUp threw before creating it.
        if (state) pool.run(disconnect_inner(state));
    }

    // Blocks until the command's coroutine has finished, so whatever the command does before it
    // replies can be checked without waiting. Work done by the session's own tasks still needs
    // wait_until or one of the app's wait calls.
    CommandReply call(std::string name, std::string_view args_json = "{}") {
        return pool.run(dispatch_command(app, state, std::move(name), json::parse(args_json)));
    }
    json::value get_state() {
        // EXPECT is used in place of ASSERT because ASSERT needs a function that returns void.
        CommandReply reply = call("get_state");
        EXPECT_TRUE(reply.ok);
        return json::parse(reply.text);
    }
    // symbol_json is JSON text with its own quotes, such as "ABAT" in quotation marks, so that
    // callers control the exact value sent. A failed ASSERT leaves this helper but not the calling
    // test.
    void connect(const char* symbol_json, int depth = 10) {
        CommandReply reply = call("connect", std::string(R"({"symbol":)") + symbol_json +
                                                 R"(,"depth":)" + std::to_string(depth) + "}");
        ASSERT_TRUE(reply.ok) << reply.text;
        ASSERT_EQ(reply.text, "null");
    }
    // Tests call this before they post frames, because the simulator needs a connected client to
    // pass them on to.
    void wait_subscribed(const std::string& line = kSubscribeAbat) {
        ASSERT_TRUE(wait_until([&] { return has_line(*sim, line); })) << "no " << line;
    }
    std::vector<json::value> statuses(const char* event = "connection-status") {
        std::vector<json::value> out;
        for (const auto& e : app->events_named(event)) out.push_back(e.json());
        return out;
    }

    // Members are destroyed in reverse order, so the state goes before the app, the simulator and
    // the pool whose executor it was built with. Keep the pool declared before the state.
    TempHome home;
    testing::LogCapture logs;
    testing::RuntimePool pool{3};
    std::optional<RelaySim> sim;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<AppState> state;
};

// --- session start ----------------------------------------------------------------------------

// The relay answers the subscribe at once with data for every pump.
class ScriptedStartTest : public SessionTest {
protected:
    // One frame per line. The depth frames stand first and last, so once both have been counted
    // the trade and the company info between them have been sent as well.
    std::vector<std::string> sim_args() override {
        std::string script = depth_frame(0, "bid", 10.5, 300) + "\n" + kTradeFrame + "\n" +
                             kInfoFrame + "\n" + depth_frame(0, "ask", 10.6, 200) + "\n";
        return {"--mode", "scripted", "--script", script_dir.write_file("script.txt", script)};
    }
    TempDir script_dir;
};

// The symbol is sent with blanks and in lower case, and the depth below the minimum, so the test
// also covers the clean-up of both: " abat " becomes ABAT and 5 becomes 10.
TEST_F(ScriptedStartTest, ConnectionStatusComesBeforeEveryOtherEventOfTheSession) {
    connect(R"(" abat ")", 5);
    ASSERT_TRUE(app->wait_for_count("trade-update", 1));
    ASSERT_TRUE(app->wait_for_count("company-info", 1));
    // Depth frames alone raise update_count: the script holds four frames, two of them depth, so 2
    // means the whole book has arrived.
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 2;
    }));

    // The list is taken after the trade, info and depth pumps have each emitted, so a status that
    // came late would not be at the front.
    auto events = app->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "connection-status");
    EXPECT_EQ(events.front().json(),
              json::parse(R"({"connected":true,"symbol":"ABAT","ibkr_rows":-5})"));
    EXPECT_EQ(app->count("connection-status"), 1u);
    EXPECT_EQ(app->titles(), std::vector<std::string>{"ABAT \u2014 Vexo"});

    auto st = get_state();
    EXPECT_EQ(st.at("symbol"), "ABAT");
    EXPECT_EQ(st.at("connected"), true);
    EXPECT_EQ(st.at("depth"), 10) << "depth 5 is raised to 10";
    EXPECT_EQ(st.at("company_info"), json::parse(kInfoJson));
}

// The second connect comes without a disconnect. The old session must be stopped and its
// connection closed, yet the page must not see a connected:false in between.
TEST_F(SessionTest, ConnectingWhileConnectedReplacesTheSessionWithoutAFalseStatus) {
    connect(R"("ABAT")", 5);
    wait_subscribed();
    // Company information is filled in first, so that the null expected after the second connect
    // shows a reset and not a value that was never set.
    sim->post("/control/l2", std::string(kInfoFrame) + "\n");
    ASSERT_TRUE(app->wait_for_count("company-info", 1));
    EXPECT_EQ(get_state().at("depth"), 10);

    // A depth of 40 is kept as given, in contrast to the 5 above, which was raised to 10.
    connect(R"("msft")", 40);
    wait_subscribed(R"(l2 {"action":"subscribe","symbol":"MSFT"})");

    auto status = statuses();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], json::parse(R"({"connected":true,"symbol":"ABAT","ibkr_rows":-5})"));
    EXPECT_EQ(status[1], json::parse(R"({"connected":true,"symbol":"MSFT","ibkr_rows":-5})"));

    auto st = get_state();
    EXPECT_EQ(st.at("symbol"), "MSFT");
    EXPECT_EQ(st.at("depth"), 40);
    EXPECT_TRUE(st.at("company_info").is_null()) << "company information belongs to a session";
    // The old connection closes on its own time, so this polls. The one connection that remains is
    // the MSFT session's.
    EXPECT_TRUE(wait_until([&] { return sim->connections().l2 == 1; }))
        << "the old relay connection must be closed";
    // luld_total also counts connections that have since closed, so a short-lived one would show
    // up here.
    EXPECT_EQ(sim->connections().luld_total, 0) << "the LULD feed is off";
}

// --- the depth stream -------------------------------------------------------------------------

TEST_F(SessionTest, DepthEmissionsFollowTheBookAndTheDisplayDepth) {
    connect(R"("ABAT")", 10);
    wait_subscribed();
    // Five ticks give the depth pump several chances to emit, so a count of zero means that it
    // holds back while the book is unchanged.
    std::this_thread::sleep_for(kTick * 5);
    EXPECT_EQ(app->count("depth-update"), 0u) << "an idle session emits nothing";

    std::string frames;
    // Fourteen bids from 20.00 down to 19.87, four more than the display depth of 10.
    for (int i = 0; i < 14; ++i) frames += depth_frame(i, "bid", 20.0 - i * 0.01, 100) + "\n";
    sim->post("/control/l2", frames);
    // The frames may be spread over several ticks, so the test waits for the last count and then
    // notes how many emissions there were, rather than expecting a fixed number.
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 14;
    }));
    std::this_thread::sleep_for(kTick * 4);
    const auto settled = app->count("depth-update");
    auto update = app->last("depth-update")->json();
    // The book holds 14 bids but the page gets 10. With no asks there is no best ask and so no
    // spread, and the pressure is entirely on the bid side, 1.0.
    EXPECT_EQ(update.at("bids").as_array().size(), 10u);
    EXPECT_TRUE(update.at("best_ask").is_null());
    EXPECT_TRUE(update.at("spread").is_null());
    EXPECT_EQ(update.at("pressure").to_number<double>(), 1.0);

    // No frame is sent here: the change of depth alone must cause an emission. Its 12 rows can
    // come only from the 14 already held, so rows beyond the display depth have to stay in the
    // book.
    ASSERT_TRUE(call("set_depth", R"({"depth":12})").ok);
    ASSERT_TRUE(app->wait_for_count("depth-update", settled + 1));
    // The extra ticks would bring out a second emission, which the wait above would not notice.
    std::this_thread::sleep_for(kTick * 4);
    EXPECT_EQ(app->count("depth-update"), settled + 1) << "one emission for one depth change";
    EXPECT_EQ(app->last("depth-update")->json().at("bids").as_array().size(), 12u);
}

TEST_F(SessionTest, EndOfTheRelayTaskReportsTheSessionDisconnected) {
    connect(R"("ABAT")");
    wait_subscribed();
    // The trade pump goes away; the relay task meets its closed channel at the next trade and
    // ends, which closes the depth channel.
    pool.run([](std::shared_ptr<AppState> s) -> asio::awaitable<void> {
        // The slot stays locked until the pump has been joined and the slot emptied, so a session
        // stop cannot take the same handle meanwhile. The reset matters because the handle has
        // been moved from. The state is a parameter and not a capture, so the coroutine's frame
        // owns its copy.
        auto slot = co_await s->pumps.trades.lock();
        co_await cancel_and_join(std::move(**slot));
        slot->reset();
    }(state));
    // Without this trade the relay task would not notice the closed channel, and the session would
    // still count as connected.
    sim->post("/control/l2", std::string(kTradeFrame) + "\n");

    // Nobody called disconnect, so this event comes from the end of the depth stream. It still
    // names the symbol.
    auto down = app->wait_for_event(
        "connection-status", [](const json::value& v) { return v.at("connected") == false; });
    ASSERT_TRUE(down);
    EXPECT_EQ(down->json(), json::parse(R"({"connected":false,"symbol":"ABAT","ibkr_rows":-5})"));
    EXPECT_EQ(get_state().at("connected"), false);
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", "WS depth stream ended"), 1u);
    EXPECT_TRUE(wait_until([&] { return sim->connections().l2 == 0; }));
}

// --- a new relay connection -------------------------------------------------------------------

std::string snapshot_frame(int bid_rows) {
    // Rows start at 10.0 and step down by 0.1, so three rows give 10.0, 9.9 and 9.8. Zero rows
    // give an empty bids array, and the asks are empty in each snapshot.
    std::string bids;
    for (int i = 0; i < bid_rows; ++i) {
        if (i > 0) bids += ",";
        bids += R"({"position":)" + std::to_string(i) + R"(,"price":)" + std::to_string(10.0 - i * 0.1) +
                R"(,"size":100,"exchange":"NSDQ"})";
    }
    return R"({"type":"snapshot","bids":[)" + bids + R"(],"asks":[]})";
}

// Both feeds report under the one event name, so the states are filtered by feed. Their order is
// kept, which lets a test compare a whole sequence of states.
std::vector<std::string> feed_states(RecordingApp& app, const std::string& feed) {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("feed-status")) {
        const json::value v = e.json();
        if (v.at("feed").as_string() == feed) out.emplace_back(v.at("state").as_string());
    }
    return out;
}

// The client reconnects by itself within one session. The book must be cleared, because the new
// relay connection sends its own snapshot, but update_count belongs to the session and goes on.
TEST_F(SessionTest, AReconnectStartsFromAnEmptyBookAndKeepsTheCounters) {
    connect(R"("ABAT")");
    wait_subscribed();
    // Each row of a snapshot counts as one update, so this brings update_count to 5.
    sim->post("/control/l2", snapshot_frame(5) + "\n");
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("bids").as_array().size() == 5;
    }));

    // The relay drops the connection; the new one sends a shorter snapshot.
    sim->post("/control/close");
    // The second subscribe shows that the new connection is ready. A snapshot posted before that
    // could be lost between the two connections.
    ASSERT_TRUE(wait_until([&] { return count_lines(*sim, kSubscribeAbat) == 2; }));
    sim->post("/control/l2", snapshot_frame(2) + "\n");
    // 5 updates from the first snapshot and 2 from the second make 7.
    auto update = app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 7;
    });
    ASSERT_TRUE(update) << "the update count goes on from the first connection's 5";
    const json::value payload = update->json();
    const auto& bids = payload.at("bids").as_array();
    // Had the old book been kept, its rows at positions 2 to 4 would still be here and the size
    // would be 5.
    ASSERT_EQ(bids.size(), 2u) << "only what the new connection sent";
    EXPECT_EQ(bids[0].at("price").to_number<double>(), 10.0);
    // Exact comparison works because the price travels as the text 9.900000 and not as the result
    // of the subtraction.
    EXPECT_EQ(bids[1].at("price").to_number<double>(), 9.9);

    EXPECT_EQ(feed_states(*app, "l2"),
              (std::vector<std::string>{"connecting", "live", "down", "connecting", "live"}));
    // Index 2 is the down state of the sequence above. The unfiltered list can be indexed like
    // this because no luld event comes before it.
    const auto events = app->events_named("feed-status");
    EXPECT_EQ(events[2].json(),
              json::parse(R"({"feed":"l2","state":"down","error":"connection closed by the relay"})"));
}

std::string trade_frame(double price, int size) {
    return R"({"type":"trade","time":"09:30:00.001","price":)" + std::to_string(price) +
           R"(,"size":)" + std::to_string(size) + R"(,"exchange":"ARCA"})";
}

// Volumes are summed by price and shown beside the book rows. At 10.5 the sum is 100 + 150 = 250,
// at 10.6 it is 300, and the 40 traded at 10.55 match no row, so they appear in neither list.
TEST_F(SessionTest, VolumeAtPriceCountsTheSessionsTradesAndStartsAnewAtConnect) {
    connect(R"("ABAT")");
    wait_subscribed();
    sim->post("/control/l2", depth_frame(0, "bid", 10.5, 300) + "\n" +
                                 depth_frame(0, "ask", 10.6, 200) + "\n" +
                                 trade_frame(10.5, 100) + "\n" + trade_frame(10.5, 150) + "\n" +
                                 trade_frame(10.6, 300) + "\n" + trade_frame(10.55, 40) + "\n");
    // All four trades must have been handled before the book changes again, or the next
    // depth-update could carry partial sums.
    ASSERT_TRUE(app->wait_for_count("trade-update", 4));
    // A later book change carries the volumes of the trades already counted.
    sim->post("/control/l2", depth_frame(1, "bid", 10.4, 100) + "\n");
    // Two depth frames came with the trades and this is the third. The new bid at 10.4 has had no
    // trades, hence the 0 in the second place.
    auto update = app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 3;
    });
    ASSERT_TRUE(update);
    EXPECT_EQ(update->json().at("bid_vap"), json::parse("[250,0]"));
    EXPECT_EQ(update->json().at("ask_vap"), json::parse("[300]"));

    connect(R"("MSFT")");
    wait_subscribed(R"(l2 {"action":"subscribe","symbol":"MSFT"})");
    // The bid is again at 10.5, the price that held 250 in the first session, so a volume carried
    // over would be visible.
    sim->post("/control/l2", depth_frame(0, "bid", 10.5, 300) + "\n");
    update = app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 1;
    });
    ASSERT_TRUE(update);
    EXPECT_EQ(update->json().at("bid_vap"), json::parse("[0]")) << "a new session starts at zero";
}

// The two feeds go to different relays: depth to the scripted one, which goes live, and LULD to
// one that refuses, which keeps moving between connecting and down.
TEST_F(SessionTest, FeedStatusFollowsTheSessionAndTheLuldSwitch) {
    RelaySim refusing = RelaySim::start({"--refuse"});
    // The switch and the settings are set directly on the state before the connect, so the session
    // starts with them and no command triggers a restart.
    state->luld_enabled.set(true);
    state->settings.set(AppSettings{sim->ws_url("/api/ws/l2"), "topsecret",
                                    refusing.ws_url("/api/ws/luld")});
    connect(R"("ABAT")");
    // The retries go on while the test runs, so the list may already be longer than four. The
    // comparison below takes the first four entries.
    ASSERT_TRUE(wait_until([&] { return feed_states(*app, "luld").size() >= 4; }));
    for (const auto& e : app->events_named("feed-status")) {
        // A failed connect puts an error text into the event, and the key is part of the settings
        // behind that connect, so the payload must be checked for it.
        EXPECT_EQ(e.payload.find("topsecret"), std::string::npos) << e.payload;
    }
    const auto luld = feed_states(*app, "luld");
    EXPECT_EQ(std::vector<std::string>(luld.begin(), luld.begin() + 4),
              (std::vector<std::string>{"connecting", "down", "connecting", "down"}));
    ASSERT_TRUE(wait_until([&] { return feed_states(*app, "l2").size() >= 2; }));
    EXPECT_EQ(feed_states(*app, "l2"), (std::vector<std::string>{"connecting", "live"}));
    EXPECT_EQ(app->events().front().name, "connection-status") << "the session's first event";

    // A session stop tells the page at once that both feeds have stopped, and nothing after.
    ASSERT_TRUE(call("disconnect").ok);
    // There is no wait here: both stopped states must have been emitted by the time the disconnect
    // command replies.
    EXPECT_EQ(feed_states(*app, "l2").back(), "stopped");
    EXPECT_EQ(feed_states(*app, "luld").back(), "stopped");
    const auto reported = app->count("feed-status");
    std::this_thread::sleep_for(300ms);  // longer than the reconnect wait
    EXPECT_EQ(app->count("feed-status"), reported);
}

// --- session stop -----------------------------------------------------------------------------

TEST_F(SessionTest, DisconnectStopsTheSessionAndKeepsSymbolAndCompanyInfo) {
    // Before the first connect the symbol is null and not an empty string.
    EXPECT_TRUE(get_state().at("symbol").is_null());
    connect(R"("ABAT")");
    wait_subscribed();
    // The volume frame gives both totals values other than zero, so the zeros checked after the
    // stop prove a reset.
    sim->post("/control/l2", std::string(kInfoFrame) + "\n" +
                                 R"({"type":"rt_volume","total_volume":5000,"vwap":10.4})" + "\n");
    ASSERT_TRUE(app->wait_for_count("company-info", 1));
    // The value is polled in the state itself, as the test has no event to wait for that carries
    // it.
    ASSERT_TRUE(wait_until([&] { return state->vwap.get() == 10.4; }));

    CommandReply reply = call("disconnect");
    ASSERT_TRUE(reply.ok);
    auto actions = app->actions();
    // Guards the index below: with fewer than two actions, size() - 2 would wrap around to a huge
    // value.
    ASSERT_GE(actions.size(), 2u);
    // The page is told about the disconnect first, then the window title goes back to its plain
    // form.
    EXPECT_EQ(actions[actions.size() - 2], "emit:connection-status");
    EXPECT_EQ(actions.back(), "title:Vexo");
    EXPECT_EQ(statuses().back(),
              json::parse(R"({"connected":false,"symbol":"ABAT","ibkr_rows":-5})"));

    auto st = get_state();
    EXPECT_EQ(st.at("connected"), false);
    EXPECT_EQ(st.at("symbol"), "ABAT");
    EXPECT_EQ(st.at("company_info"), json::parse(kInfoJson));
    // The running totals are cleared by the stop, while the symbol and the company information
    // stay for the page to show.
    EXPECT_EQ(state->total_volume.get(), 0.0);
    EXPECT_EQ(state->vwap.get(), 0.0);
    EXPECT_TRUE(wait_until([&] { return sim->connections().l2 == 0; }))
        << "the relay task closes its connection on the stop signal";

    // Nothing of the old session reaches the page any more.
    const auto before = app->events().size();
    sim->post("/control/l2", depth_frame(0, "bid", 10.0, 100) + "\n");
    std::this_thread::sleep_for(kTick * 4);
    EXPECT_EQ(app->events().size(), before);
}

// --- settings ---------------------------------------------------------------------------------

TEST_F(SessionTest, SaveSettingsRestartsAConnectedSessionWithTheNewUrlAndKey) {
    const std::string key = "k&y=1 x";  // must travel percent-encoded to arrive intact
    // This simulator is started with the key, so a subscribe arriving there means that the key
    // came through with its ampersand, equals sign and space intact.
    RelaySim keyed = RelaySim::start({"--mode", "scripted", "--api-key", key});
    connect(R"("ABAT")");
    wait_subscribed();

    // The command takes camelCase names such as apiKey, while get_settings returns the same value
    // as api_key.
    json::object args{{"remote", keyed.ws_url("/api/ws/l2")},
                      {"apiKey", key},
                      {"luldWsUrl", keyed.ws_url("/api/ws/luld")}};
    CommandReply reply = call("save_settings", json::serialize(args));
    ASSERT_TRUE(reply.ok) << reply.text;

    EXPECT_TRUE(wait_until([&] { return has_line(keyed, kSubscribeAbat); }))
        << "the restarted session must subscribe on the new relay with the key";
    EXPECT_TRUE(wait_until([&] { return sim->connections().l2 == 0; }));
    auto status = statuses();
    // Two statuses, both connected: the restart, like a connect over a running session, does not
    // report a disconnect in between.
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].at("connected"), true);
    EXPECT_EQ(json::value_to<std::string>(json::parse(call("get_settings").text).at("api_key")),
              key);
    EXPECT_FALSE(logs.any_contains(key));
    // The key must not be logged in its URL form either. The ampersand is encoded as %26, so this
    // fragment would catch a logged URL that the plain search misses.
    EXPECT_FALSE(logs.any_contains("k%26y"));
}

// --- LULD feed --------------------------------------------------------------------------------

TEST_F(SessionTest, LuldFeedFollowsTheSessionAndTheSwitch) {
    const std::string luld_subscribe = R"(luld {"action":"subscribe","symbol":"ABAT"})";
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":true})").ok);
    EXPECT_TRUE(app->actions().empty()) << "no session: only the choice is stored";

    connect(R"("ABAT")");
    // The feed is started by the connect because the choice stored above was read at session
    // start.
    ASSERT_TRUE(app->wait_for_count("luld-connection-status", 1));
    EXPECT_EQ(app->last("luld-connection-status")->json(), json::parse(R"({"connected":true})"));
    EXPECT_TRUE(wait_until([&] { return has_line(*sim, luld_subscribe); }));
    EXPECT_TRUE(wait_until([&] {  // written right after the event
        return logs.count(spdlog::level::info, "depthdeck_gui",
                          "LULD WS connected, subscribed to ABAT") == 1;
    }));

    // The first and last of the nine frames are good bands. Between them are a band without data,
    // one without limits, one whose 1e999 is too large for a double, one with a negative limit, a
    // Ping, a Status and a broken piece of JSON. The last band shows that none of these ended the
    // feed.
    sim->post(
        "/control/luld",
        R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11.5,"limit_down":9,"indicator":"N"}})"
        "\n"
        R"({"type":"Luld"})"
        "\n"
        R"({"type":"Luld","data":{"symbol":"ABAT"}})"
        "\n"
        R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":1e999,"limit_down":9}})"
        "\n"
        R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":-9}})"
        "\n"
        R"({"type":"Ping"})"
        "\n"
        R"({"type":"Status"})"
        "\n"
        "{\n"
        R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":12,"limit_down":10.5}})"
        "\n");
    ASSERT_TRUE(wait_until([&] { return has_line(*sim, R"(luld {"action":"pong"})"); }));
    ASSERT_TRUE(app->wait_for_count("luld-update", 2));
    // Leaves time for an extra luld-update to turn up, since the wait above is content with two.
    std::this_thread::sleep_for(50ms);
    // Bands without both limits finite and positive are dropped; the others arrive in order.
    auto bands = app->events_named("luld-update");
    ASSERT_EQ(bands.size(), 2u);
    // The limit was sent as 9 but is expected as 9.0: Boost.JSON does not treat an integer and a
    // double as equal, and the event carries doubles.
    EXPECT_EQ(bands[0].json(), json::parse(R"({"symbol":"ABAT","limit_up":11.5,"limit_down":9.0,
                                               "indicator":"N"})"));
    // A band without an indicator is still passed on, with null in its place.
    EXPECT_EQ(bands[1].json(), json::parse(R"({"symbol":"ABAT","limit_up":12.0,"limit_down":10.5,
                                               "indicator":null})"));

    // Off: the task stops and the page is told.
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":false})").ok);
    // Checked without waiting, so the event has to be emitted before the command replies. The
    // closing of the socket may come later and is polled.
    EXPECT_EQ(app->last("luld-connection-status")->json(), json::parse(R"({"connected":false})"));
    EXPECT_TRUE(wait_until([&] { return sim->connections().luld == 0; }));

    // On again while connected: a new task for the session's symbol.
    ASSERT_TRUE(call("set_luld_enabled", R"({"enabled":true})").ok);
    // The subscribe count grows by one with each new feed task: 1 after the connect, 2 here and 3
    // after the next session start.
    EXPECT_TRUE(wait_until([&] { return count_lines(*sim, luld_subscribe) == 2; }));

    // A session stop stops the feed but keeps the choice; the next start brings it back.
    ASSERT_TRUE(call("disconnect").ok);
    EXPECT_TRUE(wait_until([&] { return sim->connections().luld == 0; }));
    EXPECT_TRUE(state->luld_enabled.get());
    connect(R"("ABAT")");
    EXPECT_TRUE(wait_until([&] { return count_lines(*sim, luld_subscribe) == 3; }));
    EXPECT_GE(logs.count(spdlog::level::info, "depthdeck_gui", "LULD WS disconnected"), 3u);
}

TEST_F(SessionTest, LuldFeedReconnectsAfterTheServerCloses) {
    state->luld_enabled.set(true);
    connect(R"("ABAT")");
    ASSERT_TRUE(app->wait_for_count("luld-connection-status", 1));

    sim->post("/control/close");
    // Reads the event list afresh at each call, so it can be polled and then indexed.
    auto flags = [&] {
        std::vector<bool> out;
        for (const auto& s : statuses("luld-connection-status"))
            out.push_back(s.at("connected").as_bool());
        return out;
    };
    // Three events make up the full cycle: connected, dropped, connected again.
    ASSERT_TRUE(wait_until([&] { return flags().size() >= 3; }));
    EXPECT_EQ(flags()[1], false);
    EXPECT_EQ(flags()[2], true);
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui",
                         "LULD WS disconnected, reconnecting in 5s..."),
              1u);
    // The total takes in the closed connection as well as the new one, so 2 means one reconnect
    // and no surplus attempts that got through.
    EXPECT_EQ(sim->connections().luld_total, 2);
}

TEST_F(SessionTest, LuldConnectFailureIsLoggedWithoutTheKeyAndWithoutAnEvent) {
    RelaySim refusing = RelaySim::start({"--refuse"});
    // A key is set so that there is something to leak: each failed attempt is made with settings
    // that hold it.
    state->settings.set(
        AppSettings{refusing.ws_url("/api/ws/l2"), "topsecret", refusing.ws_url("/api/ws/luld")});
    state->luld_enabled.set(true);
    connect(R"("ABAT")");

    // Counts the failure lines and checks each of them for the key in the same pass. It runs at
    // each poll, so a line may be checked more than once.
    const auto failures = [&] {
        std::size_t n = 0;
        for (const auto& line : logs.lines()) {
            // rfind with position 0 tests for a prefix, because the text after the opening bracket
            // varies.
            if (line.level == spdlog::level::warn && line.target == "depthdeck_gui" &&
                line.text.rfind("LULD WS connect failed (", 0) == 0) {
                ++n;
                EXPECT_EQ(line.text.find("topsecret"), std::string::npos) << line.text;
            }
        }
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return failures() >= 2; })) << "attempts repeat after the wait";
    // The page event reports a connection made or lost. An attempt that did not get through is
    // neither, so it appears in the log alone.
    EXPECT_EQ(app->count("luld-connection-status"), 0u);
}


// --- recording ------------------------------------------------------------------------------

// The entries of the recording at `path` so far (the writer flushes each batch).
std::vector<RecordEntry> recorded(const std::string& path) {
    // A new reader starts from the beginning of the file, so calling this again while the session
    // runs returns the longer list.
    RecordingReader reader(path);
    std::vector<RecordEntry> out;
    while (auto entry = reader.next()) out.push_back(std::move(*entry));
    return out;
}

// "feed event text" of each entry, for comparing a whole recording at once.
std::vector<std::string> outline(const std::vector<RecordEntry>& entries) {
    // One entry becomes, for example, "l2 ABAT close shutdown".
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(std::string(record_feed_name(e.feed)) + " " + e.symbol + " " +
                      std::string(record_event_name(e.event)) + " " + e.text);
    }
    return out;
}

TEST_F(SessionTest, RecordsEveryFrameAndConnectionEventOfBothFeedsWithoutTheKey) {
    const std::string path = home.dir().string() + "/session.jsonl";
    // Changes the key in place and leaves the simulator's URLs as SetUp stored them.
    state->settings.with([](AppSettings& s) { s.api_key = "s3cr3tKEY"; });
    // The recorder is in place before the connect because the expected entries begin with the
    // first open of the session.
    state->recorder = start_recording(app, path);
    ASSERT_TRUE(state->recorder);
    EXPECT_EQ(app->last("recording-status")->json(), json::parse(R"({"recording":true,"error":null})"));
    state->luld_enabled.set(true);

    connect(R"("ABAT")");
    wait_subscribed();
    const std::string band = R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":9}})";
    // The LULD connection must be up before a band is posted to it, just as wait_subscribed covers
    // the l2 side.
    ASSERT_TRUE(app->wait_for_count("luld-connection-status", 1));
    sim->post("/control/luld", band + "\n");
    ASSERT_TRUE(app->wait_for_count("luld-update", 1));
    sim->post("/control/l2", snapshot_frame(2) + "\n" + kTradeFrame + "\n");
    ASSERT_TRUE(app->wait_for_count("trade-update", 1));
    // The relay drops both connections; the new relay connection gets one more frame.
    sim->post("/control/close");
    ASSERT_TRUE(wait_until([&] { return count_lines(*sim, kSubscribeAbat) == 2; }));
    sim->post("/control/l2", std::string(kInfoFrame) + "\n");
    ASSERT_TRUE(app->wait_for_count("company-info", 1));
    // The stop writes the last expected entry, a close with the reason shutdown, unlike the
    // earlier close, which gives the relay's drop as its reason.
    ASSERT_TRUE(call("disconnect").ok);

    const std::string subscribe = R"({"action":"subscribe","symbol":"ABAT"})";
    // The depth pump's tick notes fall between these wherever the clock put them; they are
    // checked by the pumps' and replay's own tests.
    std::vector<std::string> l2;
    // The file may lag behind the session, so it is read again until seven l2 entries are there.
    // The list is cleared each round, or entries would pile up from one read to the next.
    ASSERT_TRUE(wait_until([&] {
        l2.clear();
        std::vector<RecordEntry> frames_and_connections = recorded(path);
        std::erase_if(frames_and_connections,
                      [](const RecordEntry& e) { return e.event == RecordEvent::Tick; });
        for (const auto& line : outline(frames_and_connections)) {
            // The LULD entries are left out here because their place among the l2 entries is not
            // fixed. They are looked for separately further down.
            if (line.rfind("l2 ", 0) == 0) l2.push_back(line);
        }
        return l2.size() >= 7;
    })) << ::testing::PrintToString(l2);
    // An open entry holds the subscribe message, a frame entry the received text unchanged, and a
    // close entry the reason.
    EXPECT_EQ(l2, (std::vector<std::string>{
                      "l2 ABAT open " + subscribe, "l2 ABAT frame " + snapshot_frame(2),
                      "l2 ABAT frame " + std::string(kTradeFrame),
                      "l2 ABAT close connection closed by the relay", "l2 ABAT open " + subscribe,
                      "l2 ABAT frame " + std::string(kInfoFrame), "l2 ABAT close shutdown"}));
    const auto all = outline(recorded(path));
    EXPECT_NE(std::find(all.begin(), all.end(), "luld ABAT open " + subscribe), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "luld ABAT frame " + band), all.end());
    // Searches the raw file and not the parsed entries, so the key would be found in whatever
    // field it stood.
    EXPECT_EQ(testing::file_text(path).find("s3cr3tKEY"), std::string::npos);
}

TEST_F(SessionTest, ARecordingPathThatCannotBeCreatedLeavesTheViewerRunningAndSaysWhy) {
    // The result is empty when the file cannot be created, here because the directory does not
    // exist. It is not stored, so the state keeps no recorder.
    EXPECT_FALSE(start_recording(app, "/nonexistent-dir/rec.jsonl"));
    const auto status = app->last("recording-status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->json().at("recording").as_bool());
    // The error has to name the path, so that the user can see which file was meant.
    EXPECT_NE(std::string(status->json().at("error").as_string()).find("/nonexistent-dir/rec.jsonl"),
              std::string::npos);
    EXPECT_TRUE(logs.any_contains("Not recording: cannot create /nonexistent-dir/rec.jsonl"));
    // A session must still start and subscribe when there is no recorder.
    connect(R"("ABAT")");
    wait_subscribed();
}

}  // namespace
}  // namespace depthdeck
