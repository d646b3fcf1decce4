// Replaying recordings in the viewer's backend: a session recorded from the relay simulator
// (with a reconnect and LULD frames) replayed at full speed ends with the ladder, tape and
// figures the live run showed; seeking forwards and backwards; bad files; the commands that need
// a live relay are refused.
#include "backend/replay.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "backend/app_state.hpp"
#include "backend/commands.hpp"
#include "backend/recording_setup.hpp"
#include "backend/session.hpp"
#include "big_recording.hpp"
#include "depthdeck/config.hpp"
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

constexpr auto kTick = 30ms;

std::shared_ptr<AppState> make_state(testing::RuntimePool& pool, const AppSettings& settings = {}) {
    return std::make_shared<AppState>(pool.executor(), /*depth=*/15, /*ibkr_rows=*/10,
                                      /*luld_enabled=*/false, settings,
                                      SessionTimings{kTick, 100ms, 60000ms});
}

std::string depth_frame(int position, int operation, const char* side, double price, int size) {
    return fmt::format(R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":"NSDQ"}})",
                       position, operation, side, price, size);
}
std::string trade_frame(int i) {
    return fmt::format(R"({{"type":"trade","time":"09:30:0{}.000","price":10.{},"size":{},"exchange":"ARCA"}})",
                       i, i, 100 + i);
}

// A replay of `path` at `speed` on a state of its own.
struct Replayer {
    Replayer(testing::RuntimePool& pool, const std::string& path, double speed) : state(make_state(pool)) {
        state->replay = std::make_shared<Replay>(pool.executor(), path, speed);
        pool.run(start_replay(app, state));
    }
    CommandReply call(testing::RuntimePool& pool, std::string name, std::string_view args = "{}") {
        return pool.run(dispatch_command(app, state, std::move(name), json::parse(args)));
    }
    std::optional<fakes::RecordedEvent> status(std::string_view state_name) {
        return app->wait_for_event("replay-status", [&](const json::value& v) {
            return v.at("state").as_string() == state_name;
        });
    }
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<AppState> state;
};

template <int Threads>
class ReplayFixture : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& s : states) pool.run(disconnect_inner(s));
    }
    std::unique_ptr<Replayer> replay(const std::string& path, double speed) {
        auto r = std::make_unique<Replayer>(pool, path, speed);
        states.push_back(r->state);
        return r;
    }

    testing::TempHome home;
    testing::LogCapture logs;
    testing::RuntimePool pool{Threads};
    std::vector<std::shared_ptr<AppState>> states;
};

// One thread, as the viewer runs its tasks: a pump then handles each record it takes before
// anything else runs, which the end of a replay counts on to draw the last volume figures.
using ReplayTest = ReplayFixture<1>;
// The pumps on threads of their own, so that one may lag behind another.
using ReplayOnThreadsTest = ReplayFixture<3>;

// The page-visible parts of a depth update that do not depend on when the 100-ms ticks fell.
json::object ladder(const json::value& depth_update) {
    json::object out;
    for (const char* key : {"bids", "asks", "spread", "best_bid", "best_ask", "update_count",
                            "total_volume", "vwap", "pressure"}) {
        out[key] = depth_update.at(key);
    }
    return out;
}

std::vector<std::string> payloads(RecordingApp& app, std::string_view event) {
    std::vector<std::string> out;
    for (const auto& e : app.events_named(event)) out.push_back(e.payload);
    return out;
}

TEST_F(ReplayTest, ARecordedSessionReplayedAtFullSpeedEndsAsTheLiveRunEnded) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    const std::string path = home.dir().string() + "/live.jsonl.zst";
    auto live = make_state(pool, AppSettings{sim.ws_url("/api/ws/l2"), std::string("s3cr3t"),
                                             sim.ws_url("/api/ws/luld")});
    states.push_back(live);
    auto live_app = std::make_shared<RecordingApp>();
    live->recorder = start_recording(live_app, path);
    ASSERT_TRUE(live->recorder);
    live->luld_enabled.set(true);
    ASSERT_TRUE(pool.run(dispatch_command(live_app, live, "connect", json::parse(R"({"symbol":"ABAT","depth":10})"))).ok);
    ASSERT_TRUE(live_app->wait_for_count("luld-connection-status", 1));
    ASSERT_TRUE(wait_until([&] { return sim.received_lines().size() >= 2; }));

    std::string first;
    for (int i = 0; i < 5; ++i) first += depth_frame(i, 0, "bid", 10.0 - i * 0.01, 100 * (i + 1)) + "\n";
    for (int i = 0; i < 4; ++i) first += depth_frame(i, 0, "ask", 10.05 + i * 0.01, 200) + "\n";
    sim.post("/control/l2", first);
    // The prints after the book is in (a print's side is read against the book as applied).
    const auto applied = [&](int count) {
        return live_app->wait_for_event("depth-update", [count](const json::value& v) {
            return v.at("update_count").to_number<int>() == count;
        });
    };
    ASSERT_TRUE(applied(9));
    sim.post("/control/l2", trade_frame(1) + "\n" + trade_frame(2) + "\n" +
                                R"({"type":"rt_volume","total_volume":5000,"vwap":10.02})" "\n" +
                                R"({"type":"contract_info","long_name":"Abat Corp","industry":"Batteries","category":"Materials"})" "\n");
    sim.post("/control/luld", R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":9}})" "\n");
    ASSERT_TRUE(live_app->wait_for_count("trade-update", 2));
    ASSERT_TRUE(live_app->wait_for_count("luld-update", 1));
    // A reconnect: the new connection starts from an empty book.
    sim.post("/control/close");
    ASSERT_TRUE(wait_until([&] { return live_app->count("luld-connection-status") >= 3; }));
    ASSERT_TRUE(wait_until([&] {
        const auto states = live_app->events_named("feed-status");
        return std::count_if(states.begin(), states.end(), [](const auto& e) {
                   return e.json().at("feed") == "l2" && e.json().at("state") == "live";
               }) >= 2;
    }));
    std::string second;
    for (int i = 0; i < 3; ++i) second += depth_frame(i, 0, "bid", 9.9 - i * 0.01, 300) + "\n";
    second += depth_frame(0, 0, "ask", 9.95, 50) + "\n" + depth_frame(1, 1, "bid", 9.88, 999) + "\n";
    sim.post("/control/l2", second);
    ASSERT_TRUE(applied(14));
    sim.post("/control/l2", trade_frame(3) + "\n" + R"({"type":"rt_volume","total_volume":6000,"vwap":10.01})" "\n");
    sim.post("/control/luld", R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":10.5,"limit_down":9.5}})" "\n");
    ASSERT_TRUE(live_app->wait_for_count("trade-update", 3));
    ASSERT_TRUE(live_app->wait_for_count("luld-update", 2));
    // Volume rides on the next depth update: deletes of an empty position (each one a book
    // update) until one shows the last volume.
    int updates = 14;
    std::optional<fakes::RecordedEvent> live_final;
    while (!live_final && updates < 40) {
        sim.post("/control/l2", depth_frame(999, 2, "bid", 0.0, 0) + "\n");
        const auto emission = applied(++updates);
        ASSERT_TRUE(emission);
        if (emission->json().at("total_volume").to_number<double>() == 6000.0) live_final = emission;
    }
    ASSERT_TRUE(live_final);
    ASSERT_TRUE(pool.run(dispatch_command(live_app, live, "disconnect", json::object{})).ok);
    live->recorder.reset();
    // The recorder goes once the feeds' tasks have let it go; its file then ends cleanly.
    ASSERT_TRUE(wait_until([&] {
        const RecordingSummary s = scan_recording(path);
        return !s.error && s.entries > 0 && testing::file_text(path).size() > 0 && s.bad_lines == 0 &&
               s.entries >= 20;
    }));
    EXPECT_EQ(testing::file_text(path).find("s3cr3t"), std::string::npos);

    // Every tick of the live session was noted; replayed at full speed and at 20x, each one is
    // drawn from the same records: the same depth updates, statistics and counts included.
    EXPECT_TRUE(scan_recording(path).has_ticks);
    for (const double speed : {config::kReplaySpeedMax, 20.0}) {
        SCOPED_TRACE(speed);
        auto exact = replay(path, speed);
        ASSERT_TRUE(exact->status("finished"));
        EXPECT_EQ(payloads(*exact->app, "depth-update"), payloads(*live_app, "depth-update"));
    }

    auto replayed = replay(path, config::kReplaySpeedMax);
    ASSERT_TRUE(replayed->status("finished"));
    const auto replay_final = replayed->app->wait_for_event("depth-update", [updates](const json::value& v) {
        return v.at("update_count").to_number<int>() == updates && v.at("total_volume").to_number<double>() == 6000.0;
    });
    ASSERT_TRUE(replay_final);
    // The tape and the company line come from pumps of their own.
    ASSERT_TRUE(replayed->app->wait_for_count("trade-update", 3));
    ASSERT_TRUE(replayed->app->wait_for_count("company-info", 1));
    EXPECT_EQ(ladder(replay_final->json()), ladder(live_final->json()));
    EXPECT_EQ(payloads(*replayed->app, "trade-update"), payloads(*live_app, "trade-update"));
    EXPECT_EQ(payloads(*replayed->app, "luld-update"), payloads(*live_app, "luld-update"));
    EXPECT_EQ(payloads(*replayed->app, "company-info"), payloads(*live_app, "company-info"));
    EXPECT_EQ(replayed->app->titles().back(), "REPLAY ABAT \u2014 Vexo");
    EXPECT_EQ(sim.connections().l2_total, 2) << "the replay connected to nothing";

    // Commands that need a live relay are refused with a clear text.
    for (const char* command : {"connect", "disconnect", "save_settings"}) {
        const CommandReply reply = replayed->call(pool, command, R"({"symbol":"X","depth":10,"remote":"ws://x","apiKey":"","luldWsUrl":"ws://x"})");
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_NE(reply.text.find("Not available during a replay"), std::string::npos) << reply.text;
    }
}

// One line of a recording of the L2 feed, written by hand.
std::string l2_record_line(std::int64_t t_ms, const std::string& wall, const char* symbol,
                           const char* event, const std::string& frame) {
    json::object o;
    o["t"] = t_ms * 1'000'000;
    o["wall"] = wall;
    o["feed"] = "l2";
    o["symbol"] = symbol;
    o["event"] = event;
    o["text"] = frame;
    return json::serialize(o) + "\n";
}

// A recording of ten ten-second steps: at step i the best bid is 10 + i/100 and one trade prints.
std::string stepped_recording(const TempDir& dir) {
    std::string text;
    const auto line = [](std::int64_t t_ms, const char* event, const std::string& frame) {
        const std::int64_t second = t_ms / 1000;
        const std::string wall =
            fmt::format("2026-03-02T14:{:02}:{:02}.000000Z", 30 + second / 60, second % 60);
        return l2_record_line(t_ms, wall, "STEP", event, frame);
    };
    text += line(0, "open", R"({"action":"subscribe","symbol":"STEP"})");
    for (int i = 0; i < 10; ++i) {
        text += line(i * 10'000, "frame", depth_frame(0, i == 0 ? 0 : 1, "bid", 10.0 + i / 100.0, 100 + i));
        text += line(i * 10'000, "frame", trade_frame(i));
    }
    return dir.write_file("steps.jsonl", text);
}

// Prints against a book that moves between them, replayed at full speed with the pumps on threads
// of their own: each print is read against the book it came with, never a later one. Even steps
// quote 10.00/10.05 and print 10.05 (at the ask); odd steps quote 10.05/10.10 and print 10.05
// (at the bid).
TEST_F(ReplayOnThreadsTest, EachPrintIsReadAgainstTheBookItCameWith) {
    constexpr int kSteps = 200;
    TempDir dir;
    std::string text;
    const auto line = [](int t_ms, const char* event, const std::string& frame) {
        return l2_record_line(t_ms, "2026-03-02T14:30:00.000000Z", "FLIP", event, frame);
    };
    text += line(0, "open", R"({"action":"subscribe","symbol":"FLIP"})");
    for (int i = 0; i < kSteps; ++i) {
        const double bid = i % 2 == 0 ? 10.00 : 10.05;
        const int operation = i == 0 ? 0 : 1;
        text += line(i, "frame", depth_frame(0, operation, "bid", bid, 100));
        text += line(i, "frame", depth_frame(0, operation, "ask", bid + 0.05, 100));
        text += line(i, "frame",
                     fmt::format(R"({{"type":"trade","time":"09:30:00.{:03}","price":10.05,)"
                                 R"("size":1,"exchange":"ARCA"}})",
                                 i));
    }
    auto r = replay(dir.write_file("flip.jsonl", text), config::kReplaySpeedMax);
    ASSERT_TRUE(r->status("finished"));
    ASSERT_TRUE(r->app->wait_for_count("trade-update", kSteps));
    const auto prints = r->app->events_named("trade-update");
    for (int i = 0; i < kSteps; ++i) {
        EXPECT_EQ(prints[i].json().at("side"), i % 2 == 0 ? "ask" : "bid") << "print " << i;
    }
}

double best_bid(const fakes::RecordedEvent& e) { return e.json().at("best_bid").to_number<double>(); }

TEST_F(ReplayTest, SeekingForwardDrawsOnlyTheTargetAndSeekingBackReplaysFromTheStart) {
    TempDir dir;
    auto r = replay(stepped_recording(dir), 1.0);
    // The first step plays at once; the next is ten seconds away.
    ASSERT_TRUE(r->app->wait_for_count("depth-update", 1));
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"pause"})").ok);
    ASSERT_TRUE(r->status("paused"));

    // Forwards to 75 s: the book as it stood then, and nothing drawn on the way.
    r->app->clear();
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"seek","positionMs":75000})").ok);
    auto drawn = r->app->wait_for_event("depth-update", [](const json::value&) { return true; });
    ASSERT_TRUE(drawn);
    EXPECT_DOUBLE_EQ(best_bid(*drawn), 10.07);
    std::vector<std::string> times;
    for (const auto& e : r->app->events_named("trade-update")) times.emplace_back(e.json().at("time").as_string());
    EXPECT_EQ(times, (std::vector<std::string>{"09:30:01.000", "09:30:02.000", "09:30:03.000", "09:30:04.000",
                                               "09:30:05.000", "09:30:06.000", "09:30:07.000"}))
        << "the prints up to the target, handed over at once";
    const auto paused = r->status("paused");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->json().at("position_ms").to_number<int>(), 75000);
    EXPECT_EQ(paused->json().at("position_wall").as_string(), "2026-03-02T14:31:10.000000Z");
    for (const auto& e : r->app->events_named("depth-update")) EXPECT_DOUBLE_EQ(best_bid(e), 10.07);

    // Back to 20 s: replayed from the start, so the update count is that of the first three steps.
    r->app->clear();
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"seek","positionMs":20000})").ok);
    drawn = r->app->wait_for_event("depth-update", [](const json::value&) { return true; });
    ASSERT_TRUE(drawn);
    EXPECT_DOUBLE_EQ(best_bid(*drawn), 10.02);
    EXPECT_EQ(drawn->json().at("update_count").to_number<int>(), 3);

    // Played at the fastest speed from there, it finishes with the last step on screen.
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"speed","speed":"max"})").ok);
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"play"})").ok);
    ASSERT_TRUE(r->status("finished"));
    ASSERT_TRUE(r->app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("best_bid").to_number<double>() == 10.09;
    }));
    EXPECT_FALSE(r->call(pool, "replay_control", R"({"action":"speed","speed":"1000"})").ok);
}

// A recording with the depth pump's tick lines, written by hand: 30 steps 100 ms apart, each a
// depth record moving the best bid and its size (so the statistics move), a print, and the tick.
std::string ticked_recording(const TempDir& dir) {
    std::string text;
    const auto wall = [](std::int64_t t_ms) {
        return fmt::format("2026-03-02T14:30:{:02}.{:03}000Z", t_ms / 1000, t_ms % 1000);
    };
    text += l2_record_line(0, wall(0), "TICK", "open", R"({"action":"subscribe","symbol":"TICK"})");
    text += l2_record_line(0, wall(0), "TICK", "frame", depth_frame(0, 0, "ask", 10.50, 400));
    for (int i = 0; i < 30; ++i) {
        const std::int64_t t = i * 100;
        const double bid = 10.0 + ((i * 7) % 11) / 100.0;
        text += l2_record_line(t, wall(t), "TICK", "frame", depth_frame(0, i == 0 ? 0 : 1, "bid", bid, 100 + 37 * ((i * 5) % 9)));
        text += l2_record_line(t, wall(t), "TICK", "frame", trade_frame(i % 10));
        json::object tick;
        tick["t"] = (t + 50) * 1'000'000;
        tick["wall"] = wall(t + 50);
        tick["feed"] = "l2";
        tick["symbol"] = "TICK";
        tick["event"] = "tick";
        tick["text"] = "";
        tick["applied"] = i + 2;
        text += json::serialize(tick) + "\n";
    }
    return dir.write_file("ticks.jsonl", text);
}

// Seeking to a position lands on the state playing straight there gives, however often and
// from wherever: forwards, back to the start and forwards again, back from near the end.
TEST_F(ReplayTest, ASeekLandsWherePlayingStraightThereDoes) {
    TempDir dir;
    const std::string path = ticked_recording(dir);
    auto straight = replay(path, config::kReplaySpeedMax);
    ASSERT_TRUE(straight->status("finished"));
    const std::vector<std::string> drawn = payloads(*straight->app, "depth-update");
    ASSERT_EQ(drawn.size(), 30u) << "one depth update per recorded tick";
    // At 1.72 s the last tick was the one at 1.65 s, of step 16.
    const std::string& expected = drawn[16];
    EXPECT_NE(json::parse(expected).at("pressure_z"), json::value(nullptr));

    auto r = replay(path, 1.0);
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"pause"})").ok);
    ASSERT_TRUE(r->status("paused"));
    const auto seek_and_draw = [&](int position_ms) {
        r->app->clear();
        const std::string args = fmt::format(R"({{"action":"seek","positionMs":{}}})", position_ms);
        EXPECT_TRUE(r->call(pool, "replay_control", args).ok);
        const auto status = r->status("paused");
        EXPECT_TRUE(status);
        if (status) {
            EXPECT_EQ(status->json().at("position_ms").to_number<int>(), position_ms);
        }
        const auto events = payloads(*r->app, "depth-update");
        return events.empty() ? std::string() : events.back();
    };
    EXPECT_EQ(seek_and_draw(1720), expected) << "forwards";
    (void)seek_and_draw(0);
    EXPECT_EQ(seek_and_draw(1720), expected) << "forwards again after going back to the start";
    (void)seek_and_draw(2800);
    EXPECT_EQ(seek_and_draw(1720), expected) << "back from near the end";
}

// A time near the top of its range, and a gap of ten years: played at 1x, the gap is shortened
// (the status says so) and the entry after it plays soon, from the start and after seeking back.
struct GapCase {
    const char* name;
    std::int64_t far_ns;
};
class ReplayGap : public ReplayTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(ReplayGap, IsShortenedAndSaidFromTheStartAndAfterSeekingBack) {
    const std::int64_t far = GetParam().far_ns;
    TempDir dir;
    std::string text;
    text += l2_record_line(0, "2026-03-02T14:30:00.000000Z", "GAP", "open", R"({"action":"subscribe","symbol":"GAP"})");
    text += l2_record_line(0, "2026-03-02T14:30:00.000000Z", "GAP", "frame", depth_frame(0, 0, "bid", 10.0, 100));
    json::object last;
    last["t"] = far;
    last["wall"] = "2036-03-02T14:30:00.000000Z";
    last["feed"] = "l2";
    last["symbol"] = "GAP";
    last["event"] = "frame";
    last["text"] = depth_frame(0, 1, "bid", 11.0, 100);
    text += json::serialize(last) + "\n";
    auto r = replay(dir.write_file("gap.jsonl", text), 1.0);
    const auto after_the_gap = [&] {
        return r->app->wait_for_event("depth-update", [](const json::value& v) {
            return v.at("best_bid").to_number<double>() == 11.0;
        });
    };
    const auto said = [&] {
        return r->app->wait_for_event("replay-status", [](const json::value& v) {
            return v.at("note").is_string() && std::string(v.at("note").as_string()).find("shortened") != std::string::npos;
        });
    };
    ASSERT_TRUE(said());
    ASSERT_TRUE(after_the_gap());
    ASSERT_TRUE(r->status("finished"));
    r->app->clear();
    ASSERT_TRUE(r->call(pool, "replay_control", R"({"action":"seek","positionMs":0})").ok);
    ASSERT_TRUE(r->status("playing"));
    EXPECT_TRUE(said()) << "waited for again, shortened";
    EXPECT_TRUE(after_the_gap());
    // Seeking past the gap still lands there.
    r->app->clear();
    const std::int64_t span_ms = far / 1'000'000;
    ASSERT_TRUE(r->call(pool, "replay_control", fmt::format(R"({{"action":"seek","positionMs":{}}})", span_ms)).ok);
    EXPECT_TRUE(after_the_gap());
}

INSTANTIATE_TEST_SUITE_P(Table, ReplayGap,
                         ::testing::Values(GapCase{"TenYears", 10LL * 365 * 24 * 3600 * 1'000'000'000},
                                           GapCase{"NearTheTopOfTheRange", std::numeric_limits<std::int64_t>::max() - 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A small compressed file that reads as a large one: the recording is read a slice at a time,
// with its progress told, and the commands are answered meanwhile (one runtime thread, as in
// the viewer).
TEST_F(ReplayTest, TheWindowIsAnsweredWhileAHugeRecordingIsRead) {
    TempDir dir;
    const std::string path = dir.file("bomb.jsonl.zst");
    {
        RecordSink sink = testing::open_test_sink(path);
        ASSERT_TRUE(sink.write(l2_record_line(0, "2026-03-02T14:30:00.000000Z", "BOMB", "open", "{}")));
        // Lines a replay passes over quickly: a session stopped on purpose.
        testing::write_repeated(sink, l2_record_line(1, "2026-03-02T14:30:00.000000Z", "BOMB", "close", "shutdown"),
                                100'000);
        ASSERT_TRUE(sink.finish());
    }
    ASSERT_LT(testing::file_text(path).size(), 200'000u);
    auto app = std::make_shared<RecordingApp>();
    auto state = make_state(pool);
    states.push_back(state);
    state->replay = std::make_shared<Replay>(pool.executor(), path, config::kReplaySpeedMax);
    TaskHandle reading = spawn_task(pool.executor(), start_replay(app, state), "replay");
    ASSERT_TRUE(app->wait_for_event("replay-status", [](const json::value& v) { return v.at("state") == "reading"; }));
    const auto played = [&] {
        std::size_t n = 0;
        for (const auto& e : app->events_named("replay-status")) n += e.json().at("state") != "reading";
        return n;
    };
    for (int i = 0; i < 3; ++i) {
        const CommandReply reply = pool.run(dispatch_command(app, state, "get_state", json::object{}));
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(played(), 0u) << "answered while the recording was still being read";
    }
    ASSERT_TRUE(app->wait_for_event("replay-status", [](const json::value& v) { return v.at("state") == "playing"; },
                                    std::chrono::seconds(60)));
    const auto statuses = app->events_named("replay-status");
    EXPECT_EQ(statuses.front().json().at("progress"), json::value(0.0));
    pool.run(reading.join(), std::chrono::seconds(60));
}

struct BadFileCase {
    const char* name;
    std::string content;  // the file's text; "-" for no file at all
    const char* log_line;  // what the log says (WARN for skipped lines, ERROR for a refusal)
    bool refused;
};

class BadReplayFile : public ReplayTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadReplayFile, IsSkippedWithACountOrRefusedWithAClearError) {
    const BadFileCase& c = GetParam();
    TempDir dir;
    const std::string path = c.content == "-" ? dir.file("absent.jsonl") : dir.write_file("bad.jsonl", c.content);
    auto r = replay(path, config::kReplaySpeedMax);
    if (c.refused) {
        const auto failed = r->status("failed");
        ASSERT_TRUE(failed);
        EXPECT_NE(std::string(failed->json().at("error").as_string()).find(path), std::string::npos);
        EXPECT_EQ(r->app->count("depth-update"), 0u);
    } else {
        ASSERT_TRUE(r->status("finished"));
    }
    EXPECT_TRUE(logs.any_contains(c.log_line)) << c.log_line;
}

const std::string kGoodLine =
    R"({"t":5,"wall":"2026-03-02T14:30:00.000000Z","feed":"l2","symbol":"ABAT","event":"frame","text":"{\"type\":\"trade\",\"time\":\"1\",\"price\":1,\"size\":1,\"exchange\":\"X\"}"})" "\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BadReplayFile,
    ::testing::Values(
        BadFileCase{"Missing", "-", "Replay refused: cannot open", true},
        BadFileCase{"OtherFormat", "%PDF-1.4\n\x01\x02\x03", "Replay refused:", true},
        BadFileCase{"SomeBadLines",
                    kGoodLine + "not json\n" + R"({"t":1,"wall":"w","feed":"l2","symbol":"ABAT","event":"frame","text":""})" "\n" +
                        kGoodLine + R"({"t":9,"wall":"w","feed":"sms","symbol":"ABAT","event":"frame","text":""})" "\n" +
                        kGoodLine.substr(0, 40),
                    "skipped 4 bad lines (first at line 2)", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
