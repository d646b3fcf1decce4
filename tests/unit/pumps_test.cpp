// The session pumps, fed through their channels directly (no network): emission on the tick,
// priorities, the end of the depth stream, and the trade, volume and company-info rules.
#include "backend/pumps.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "backend/app_state.hpp"
#include "backend/depth_snapshot.hpp"
#include "log_capture.hpp"
#include "recording_app.hpp"
#include "runtime_pool.hpp"
#include "backend/tick_grid.hpp"
#include "tsan_asio.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using fakes::RecordingApp;
namespace json = boost::json;

// Builds an Insert record only. The side comes first here but third in DepthUpdate, so the
// arguments are reordered. The exchange is taken by value and moved into the record.
DepthUpdate row(BookSide side, std::int32_t position, double price, std::int64_t size,
                std::string exchange = "NSDQ") {
    return DepthUpdate{position, DepthOperation::Insert, side, price, size, std::move(exchange)};
}
// Shorthand for a bid row on the default exchange; a test that cares about the exchange builds its
// DepthUpdate directly.
DepthUpdate bid(std::int32_t position, double price, std::int64_t size) {
    return row(BookSide::Bid, position, price, size);
}
DepthUpdate ask(std::int32_t position, double price, std::int64_t size) {
    return row(BookSide::Ask, position, price, size);
}

// Common ground for the pump tests: a recording app that keeps what a pump emits, a fresh AppState
// for each test, and a pool on which the pumps run as real tasks. Tests feed a pump through its
// channel, wait for events to show up in the app, then end the pump by the signal or by dropping
// the sender, and join it.
class PumpTest : public ::testing::Test {
protected:
    // The tick is short because many tests prove that nothing happens by sleeping for several
    // ticks; four ticks cost only 120 ms.
    void SetUp() override { make_state(30ms); }

    // Replaces the whole state, so it has to run before a pump is started: a pump works on the
    // state it was handed at its start. The 10 is the ibkr_rows figure that a connection status
    // reports when a test sets no other.
    void make_state(std::chrono::milliseconds tick) {
        state = std::make_shared<AppState>(
            pool.executor(), 15, 10, false,
            AppSettings{"ws://127.0.0.1:1/api/ws/l2", std::nullopt, "ws://127.0.0.1:1/api/ws/luld"},
            SessionTimings{tick, 100ms, 60000ms});
    }

    // Waits on the test thread until the task has ended. What a test reads after this is final,
    // and locals that a pump's callback refers to may go out of scope only after it.
    void join(TaskHandle& task) { pool.run(task.join()); }

    // Starts a depth pump on fresh channels; the test keeps the sender and the signal.
    struct DepthPump {
        // Moving this out and letting it die closes the channel, which the pump sees as the end of
        // its stream.
        ChannelSender<DepthUpdate> tx;
        // Sending true asks the pump to stop, while sending false leaves it running.
        WatchSender shutdown;
        TaskHandle task;
    };
    // Queues the records and sets the signal before the task is spawned, so the pump finds both in
    // place at its first step and the outcome does not depend on thread timing. The channel holds
    // 1000 records, and queued_before must fit into that since nothing is draining it yet.
    DepthPump start_depth_pump(std::vector<DepthUpdate> queued_before = {},
                               bool stop_before = false, DepthTicks ticks = {}) {
        auto [tx, rx] = make_channel<DepthUpdate>(pool.executor(), 1000);
        auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
        for (auto& u : queued_before) EXPECT_TRUE(tx.try_send(u));
        if (stop_before) stop_tx.send(true);
        TaskHandle task = spawn_task(
            pool.executor(),
            ws_depth_background(app, state, std::move(rx), std::move(stop_rx), std::move(ticks)),
            "test_depth_pump");
        return DepthPump{std::move(tx), std::move(stop_tx), std::move(task)};
    }

    // Returns the newest payload as an object. A missing event is marked with EXPECT, because
    // ASSERT cannot be used in a function that returns a value; the empty object then makes a
    // later at() throw instead of reading an empty optional.
    json::object last_depth_update() {
        auto event = app->last("depth-update");
        EXPECT_TRUE(event.has_value());
        return event ? event->json().as_object() : json::object{};
    }

    // Read from the state rather than repeated as a constant, so that the sleeps follow whatever
    // tick make_state was given.
    std::chrono::milliseconds tick() const { return state->timings.depth_tick; }

    // Members are destroyed in reverse order, so the log capture goes last, after the pool and the
    // state.
    testing::LogCapture logs;
    // Declared ahead of the state, whose construction in SetUp takes the pool's executor.
    testing::RuntimePool pool{3};
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<AppState> state;
};

// --- depth pump -------------------------------------------------------------------------------

TEST_F(PumpTest, RecordsBetweenTwoTicksGiveOneEmission) {
    // The pump starts on an empty book and channel, so the first emission can come only from the
    // single record sent next.
    auto pump = start_depth_pump();

    ASSERT_TRUE(pump.tx.try_send(bid(0, 10.0, 100)));
    ASSERT_TRUE(app->wait_for_count("depth-update", 1));
    // The count is remembered so that the later check is a difference: three more records must
    // show up as first + 3 in a single step.
    const auto first = last_depth_update().at("update_count").to_number<std::uint64_t>();

    // The three records are queued while the test holds the book, which the pump needs both to
    // apply a record and to emit; a pump drains what is queued before it looks at the clock,
    // so however the ticks fall, the three reach the page in one emission.
    state->book.with([&](L2Book&) {
        // try_send returns at once without waiting for the pump, so it can be called while the
        // book is held; a blocking send could wait on a pump that is itself waiting for the book.
        ASSERT_TRUE(pump.tx.try_send(bid(1, 9.99, 200)));
        ASSERT_TRUE(pump.tx.try_send(ask(0, 10.01, 300)));
        ASSERT_TRUE(pump.tx.try_send(ask(1, 10.02, 400)));
    });
    ASSERT_TRUE(app->wait_for_count("depth-update", 2));
    std::this_thread::sleep_for(tick() * 2);  // no further emission for the same changes

    auto events = app->events_named("depth-update");
    // Exactly two: a third event would mean that the pump emits again for changes it has already
    // sent.
    ASSERT_EQ(events.size(), 2u);
    auto second = events[1].json().as_object();
    EXPECT_EQ(second.at("update_count").to_number<std::uint64_t>(), first + 3);
    EXPECT_EQ(second.at("bids").as_array().size(), 2u);
    EXPECT_EQ(second.at("asks").as_array().size(), 2u);
    pump.shutdown.send(true);
    join(pump.task);
}

TEST_F(PumpTest, AClearRecordLeavesOnlyTheRowsThatFollowIt) {
    // The rows of an earlier connection, the clear a new connection begins with, its rows.
    auto pump = start_depth_pump({bid(0, 10.0, 100), bid(1, 9.99, 100), bid(2, 9.98, 100),
                                  ask(0, 10.01, 100), DepthUpdate::clear_book(), bid(5, 9.50, 70)});
    // The count goes on across a clear and does not include it: four rows before and one after
    // give 5. Waiting for that number, not for the first event, also covers a tick that falls
    // before the queue is drained.
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 5;
    }));
    const auto update = last_depth_update();
    // The surviving row was inserted at position 5 of an emptied book, so a position beyond the
    // current rows must be accepted and not dropped.
    ASSERT_EQ(update.at("bids").as_array().size(), 1u);
    EXPECT_EQ(update.at("bids").as_array()[0].at("price").to_number<double>(), 9.50);
    EXPECT_TRUE(update.at("asks").as_array().empty());
    EXPECT_TRUE(update.at("best_ask").is_null());
    pump.shutdown.send(true);
    join(pump.task);
}

TEST_F(PumpTest, IdleSessionAndVolumeRecordsEmitNothing) {
    auto pump = start_depth_pump();
    // The second pump shares only the state with the depth pump. It is not given the app, so its
    // figures can reach the page only through an emission of the depth pump.
    auto [volume_tx, volume_rx] = make_channel<RtVolumeUpdate>(pool.executor(), 200);
    auto [volume_stop_tx, volume_stop_rx] = make_watch(pool.executor(), false);
    TaskHandle volume =
        spawn_task(pool.executor(),
                   ws_rtvolume_background(state, std::move(volume_rx), std::move(volume_stop_rx)),
                   "test_volume_pump");

    ASSERT_TRUE(volume_tx.try_send(RtVolumeUpdate{1500.0, 10.25}));
    // Eight ticks, 240 ms, give the depth pump ample occasion to emit wrongly, and give the volume
    // pump time to store the record.
    std::this_thread::sleep_for(tick() * 8);
    EXPECT_EQ(app->events().size(), 0u) << "an idle session must not reach the page";
    EXPECT_DOUBLE_EQ(state->total_volume.get(), 1500.0);

    // The stored figures ride on the next emission that a depth record causes.
    ASSERT_TRUE(pump.tx.try_send(bid(0, 10.0, 100)));
    ASSERT_TRUE(app->wait_for_count("depth-update", 1));
    auto update = last_depth_update();
    // Both figures were stored well before this emission, which shows that the payload reads them
    // from the state when it is built.
    EXPECT_DOUBLE_EQ(update.at("total_volume").as_double(), 1500.0);
    EXPECT_DOUBLE_EQ(update.at("vwap").as_double(), 10.25);

    pump.shutdown.send(true);
    volume_stop_tx.send(true);
    join(pump.task);
    join(volume);
}

TEST_F(PumpTest, DepthChangeAloneEmitsOnceWithTheNewLevelCount) {
    // The book is filled directly and not through the channel, so the pump has no record to count
    // as a change; the zero count below depends on this.
    state->book.with([](L2Book& book) {
        for (int i = 0; i < 25; ++i) book.apply(bid(i, 100.0 - i * 0.01, 100));
    });
    auto pump = start_depth_pump();
    std::this_thread::sleep_for(tick() * 4);
    ASSERT_EQ(app->count("depth-update"), 0u);

    // The level count is set before the flag is raised. A tick may consume the flag at once, and
    // in the reverse order it could emit with the old count and leave no further emission for the
    // new one.
    state->depth.set(12);
    state->depth_changed.store(true);
    ASSERT_TRUE(app->wait_for_count("depth-update", 1));
    std::this_thread::sleep_for(tick() * 4);

    EXPECT_EQ(app->count("depth-update"), 1u);
    EXPECT_FALSE(state->depth_changed.load()) << "the tick consumes the flag";
    // 12 of the 25 levels in the book, so the cut comes from the setting and not from a lack of
    // rows.
    EXPECT_EQ(last_depth_update().at("bids").as_array().size(), 12u);
    pump.shutdown.send(true);
    join(pump.task);
}

// Live, every emission is noted to the recorder with the depth records applied since the
// connection began: the clear a reconnect starts with counts again from zero.
TEST_F(PumpTest, EveryLiveEmissionIsNotedWithTheRecordsAppliedSinceTheConnectionBegan) {
    // The callback runs on a pool thread, hence the lock. It holds references to the mutex and the
    // vector, so the pump must be joined before this test returns.
    std::mutex mutex;
    std::vector<std::uint64_t> notes;
    DepthTicks ticks{.from_replay = false, .note = [&](std::uint64_t applied) {
                         std::lock_guard lock(mutex);
                         notes.push_back(applied);
                     }};
    auto pump = start_depth_pump({bid(0, 10.0, 100), bid(1, 9.99, 100), ask(0, 10.01, 100)}, false,
                                 std::move(ticks));
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 3;
    }));
    ASSERT_TRUE(pump.tx.try_send(DepthUpdate::clear_book()));
    ASSERT_TRUE(pump.tx.try_send(bid(5, 9.5, 70)));
    // The payload's count runs on over the clear, 3 + 1 = 4, whereas the figure passed to the note
    // starts again and ends at 1.
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 4;
    }));
    pump.shutdown.send(true);
    join(pump.task);
    std::lock_guard lock(mutex);
    // How many ticks fall between the records is not fixed, so the notes are compared with the
    // emissions that took place and not with a constant.
    EXPECT_EQ(notes.size(), app->count("depth-update")) << "one note per emission";
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), 1u) << "one record since the clear";
    // Three rows, the clear and one more row make 5; unlike update_count, this counter includes
    // the clear.
    EXPECT_EQ(state->taken.depth.load(), 5u) << "every record taken, the clear too";
}

// Driven by a replay, the pump applies records but draws nothing on its clock: the replay emits
// the ticks. A change of depth is redrawn at once, without feeding the statistics.
TEST_F(PumpTest, AReplayDrivesTheEmissionsAndADepthChangeOnlyRedraws) {
    auto pump = start_depth_pump({bid(0, 10.0, 300), ask(0, 10.01, 100)}, false,
                                 DepthTicks{.from_replay = true, .note = {}});
    // Nothing is emitted that could be waited for, so the counter of taken records is polled, for
    // at most 500 x 10 ms, about five seconds.
    for (int i = 0; i < 500 && state->taken.depth.load() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(state->taken.depth.load(), 2u);
    std::this_thread::sleep_for(tick() * 4);
    EXPECT_EQ(app->count("depth-update"), 0u);

    // The test stands in for the replay and triggers the tick itself. The returned text must be
    // the very payload that the page received.
    const std::string emitted = emit_depth_tick(*app, *state);
    ASSERT_EQ(app->count("depth-update"), 1u);
    EXPECT_EQ(app->last("depth-update")->payload, emitted);
    const auto ticked = last_depth_update();
    // 300 bid over 100 ask.
    EXPECT_DOUBLE_EQ(ticked.at("pressure").as_double(), 3.0);

    // The added ask would move the pressure from 300/100 = 3.0 to 300/600 = 0.5 if the statistics
    // were fed again. This makes the equality checks below meaningful, while the ask count proves
    // that the new row is drawn.
    state->book.with([](L2Book& book) { book.apply(ask(1, 10.02, 500)); });
    state->depth_changed.store(true);
    ASSERT_TRUE(app->wait_for_count("depth-update", 2));
    const auto redrawn = last_depth_update();
    EXPECT_EQ(redrawn.at("asks").as_array().size(), 2u) << "the book as it stands";
    for (const char* key : {"pressure", "pressure_z", "cumulative_delta", "upticks", "downticks"}) {
        EXPECT_EQ(redrawn.at(key), ticked.at(key)) << key << ": the statistics as the tick left them";
    }
    // One entry, from the explicit tick; the redraw must not add a second, or changing the depth
    // would distort the history.
    EXPECT_EQ(state->metrics.with([](MetricsTracker& m) { return m.pressure_history().size(); }), 1u);
    pump.shutdown.send(true);
    join(pump.task);
}

TEST_F(PumpTest, LevelsAreCutToTheDepthAndPressureUsesOnlyThoseLevels) {
    state->depth.set(10);
    std::vector<DepthUpdate> rows;
    // Later rows have higher prices although their positions count upwards, so the payload's
    // order, best price first, has to come from the price and not from the position.
    for (int i = 0; i < 25; ++i) rows.push_back(bid(i, 50.0 + i * 0.01, 100));  // 50.00 .. 50.24
    rows.push_back(ask(0, 50.30, 100));
    auto pump = start_depth_pump(rows);
    // 25 bids and one ask; an earlier emission could show only part of the rows.
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 26;
    }));

    auto update = last_depth_update();
    const auto& bids = update.at("bids").as_array();
    // The ten best prices run from 50.24 down to 50.15. Using all 25 levels would give a pressure
    // of 25.0 instead of 10.0.
    ASSERT_EQ(bids.size(), 10u);
    EXPECT_DOUBLE_EQ(bids.front().at("price").as_double(), 50.24);
    EXPECT_DOUBLE_EQ(bids.back().at("price").as_double(), 50.15);
    EXPECT_DOUBLE_EQ(update.at("best_bid").as_double(), 50.24);
    EXPECT_DOUBLE_EQ(update.at("pressure").as_double(), 10.0);  // 10 x 100 over 100
    pump.shutdown.send(true);
    join(pump.task);
}

// Sizes at the int64 bound: level totals and the depths summed over the levels saturate (no
// signed overflow), and the statistics stay finite and in range.
TEST_F(PumpTest, HugeSizesSaturateTotalsAndStatistics) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The two bids at 10.0 share one level, so its total is already past the bound before the
    // levels are summed. The third bid and the two asks push both side sums over it.
    auto pump = start_depth_pump({bid(0, 10.0, kMax), bid(1, 10.0, kMax), bid(2, 9.0, kMax),
                                  ask(0, 10.5, kMax), ask(1, 11.0, kMax)});
    ASSERT_TRUE(app->wait_for_event("depth-update", [](const json::value& v) {
        return v.at("update_count").to_number<std::uint64_t>() == 5;
    }));
    auto update = last_depth_update();
    const auto& bids = update.at("bids").as_array();
    ASSERT_EQ(bids.size(), 2u);
    EXPECT_EQ(bids[0].at("total_size").as_int64(), kMax);
    EXPECT_EQ(bids[1].at("total_size").as_int64(), kMax);
    // Both sums stop at the same maximum, so the ratio is 1.0. Without the cap, three bid sizes
    // over two ask sizes would give 1.5.
    EXPECT_DOUBLE_EQ(update.at("pressure").as_double(), 1.0);  // both sides saturate
    EXPECT_DOUBLE_EQ(update.at("cumulative_delta").as_double(), 0.0);
    pump.shutdown.send(true);
    join(pump.task);
}

// One book and the figures its first payload must show. An empty optional stands for a JSON null,
// not for a missing key.
struct BookShapeCase {
    const char* name;
    std::vector<DepthUpdate> rows;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::optional<double> spread;
    double pressure;
};

// Combines the pump fixture with a parameter, so each case gets its own state, app and pool.
class DepthPayloadShapes : public PumpTest, public ::testing::WithParamInterface<BookShapeCase> {};

TEST_P(DepthPayloadShapes, TopOfBookSpreadAndPressure) {
    const auto& c = GetParam();
    auto pump = start_depth_pump(c.rows);
    // All rows are queued before the start and the pump drains them before it looks at the clock,
    // so the first emission already describes the whole book.
    ASSERT_TRUE(app->wait_for_count("depth-update", 1));
    auto update = last_depth_update();

    // The ASSERT inside leaves only this lambda, so the remaining figures are still checked after
    // one key is missing.
    const auto expect_number_or_null = [&](const char* key, std::optional<double> expected) {
        ASSERT_TRUE(update.contains(key)) << key << " must be present, null when absent";
        if (expected) {
            // A tolerance is needed because a difference such as 10.05 - 10.0 is not exactly 0.05
            // in binary floating point.
            EXPECT_NEAR(update.at(key).to_number<double>(), *expected, 1e-9) << key;
        } else {
            EXPECT_TRUE(update.at(key).is_null()) << key;
        }
    };
    expect_number_or_null("best_bid", c.best_bid);
    expect_number_or_null("best_ask", c.best_ask);
    expect_number_or_null("spread", c.spread);
    EXPECT_DOUBLE_EQ(update.at("pressure").to_number<double>(), c.pressure);
    ASSERT_TRUE(update.contains("pressure_z"));
    EXPECT_TRUE(update.at("pressure_z").is_null()) << "no z-score before five emissions";
    pump.shutdown.send(true);
    join(pump.task);
}

INSTANTIATE_TEST_SUITE_P(
    Books, DepthPayloadShapes,
    ::testing::Values(
        BookShapeCase{"BidsOnly",
                      {bid(0, 10.0, 300), bid(1, 9.9, 100)},
                      10.0,
                      std::nullopt,
                      std::nullopt,
                      1.0},
        BookShapeCase{"AsksOnly", {ask(0, 10.1, 300)}, std::nullopt, 10.1, std::nullopt, 0.0},
        BookShapeCase{"BothSides", {bid(0, 10.0, 300), ask(0, 10.05, 100)}, 10.0, 10.05, 0.05, 3.0},
        BookShapeCase{"Crossed", {bid(0, 10.1, 100), ask(0, 10.0, 200)}, 10.1, 10.0, -0.1, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// With the signal already set at the start, stopping takes precedence over draining: none of the
// three waiting rows may touch the book.
TEST_F(PumpTest, ShutdownWithRecordsQueuedAppliesNone) {
    auto pump = start_depth_pump({bid(0, 10.0, 100), bid(1, 9.9, 100), ask(0, 10.1, 100)},
                                 /*stop_before=*/true);
    join(pump.task);
    std::this_thread::sleep_for(tick() * 2);

    EXPECT_EQ(state->book.get().update_count, 0u);
    EXPECT_EQ(app->events().size(), 0u);
    EXPECT_EQ(
        logs.count(spdlog::level::info, "depthdeck_gui", "WS depth background task shutting down"),
        1u);
}

TEST_F(PumpTest, FalseSignalKeepsThePumpRunning) {
    auto pump = start_depth_pump();
    pump.shutdown.send(false);
    std::this_thread::sleep_for(tick() * 2);
    // The record is sent only after the false signal has had two ticks to act, so its emission
    // proves that the pump outlived it.
    ASSERT_TRUE(pump.tx.try_send(bid(0, 10.0, 100)));
    EXPECT_TRUE(app->wait_for_count("depth-update", 1));
    EXPECT_FALSE(pump.task.finished());
    pump.shutdown.send(true);
    join(pump.task);
}

TEST_F(PumpTest, EndOfTheDepthStreamReportsTheSessionDisconnected) {
    state->symbol.set("ABAT");
    // A negative figure shows that the status passes the value on as it stands, with no clamping
    // or absolute value.
    state->ibkr_rows.set(-5);
    state->connected.set(true);
    auto pump = start_depth_pump({bid(0, 10.0, 100)});
    // The record is seen on the page before the stream ends, so the events that follow belong to
    // the ending alone.
    ASSERT_TRUE(app->wait_for_count("depth-update", 1));

    { auto gone = std::move(pump.tx); }  // the relay task ended and dropped its sender
    // No stop signal is sent, so this returns only if the closed channel by itself ends the pump.
    join(pump.task);

    EXPECT_FALSE(state->connected.get());
    auto status = app->events_named("connection-status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].json(),
              json::parse(R"({"connected":false,"symbol":"ABAT","ibkr_rows":-5})"));
    EXPECT_EQ(app->actions().back(), "emit:connection-status") << "nothing after the status";
    EXPECT_EQ(logs.count(spdlog::level::info, "depthdeck_gui", "WS depth stream ended"), 1u);
}

TEST_F(PumpTest, EndOfTheDepthStreamWithoutSymbolSendsNull) {
    auto pump = start_depth_pump();
    { auto gone = std::move(pump.tx); }
    join(pump.task);
    auto status = app->last("connection-status");
    ASSERT_TRUE(status);
    // The 10 is the value given in make_state, and an unset symbol becomes null, not an empty
    // string.
    EXPECT_EQ(status->json(), json::parse(R"({"connected":false,"symbol":null,"ibkr_rows":10})"));
}

// --- trade pump -------------------------------------------------------------------------------

TEST_F(PumpTest, TradesAreForwardedAtOnceInOrder) {
    auto [tx, rx] = make_channel<TradeUpdate>(pool.executor(), 1000);
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    TaskHandle task =
        spawn_task(pool.executor(), ws_trades_background(app, state, std::move(rx), std::move(stop_rx)),
                   "test_trades");
    ASSERT_TRUE(tx.try_send(TradeUpdate{"09:30:01.250", 10.5, 100, "ARCA"}));
    // The time is passed through as text: one that cannot be parsed neither drops the trade nor
    // changes it.
    ASSERT_TRUE(tx.try_send(TradeUpdate{"not a time", 10.25, 7, ""}));
    ASSERT_TRUE(app->wait_for_count("trade-update", 2));

    auto trades = app->events_named("trade-update");
    // The book is empty, so there is no quote to compare the price with and the side is null.
    EXPECT_EQ(trades[0].json(),
              json::parse(R"({"time":"09:30:01.250","price":10.5,"size":100,"exchange":"ARCA","side":null})"));
    EXPECT_EQ(trades[1].json(),
              json::parse(R"({"time":"not a time","price":10.25,"size":7,"exchange":"","side":null})"));

    { auto gone = std::move(tx); }
    join(task);  // the end of the channel ends the pump quietly
    // Just the two trades: unlike the depth pump, this one sends no connection status when its
    // channel ends.
    EXPECT_EQ(app->events().size(), 2u);
}

TEST_F(PumpTest, TradesCarryTheirSideAgainstTheBookAndCountInTheVolumeAtPrice) {
    // The quotes must be in the book before the trades arrive, because each side is judged against
    // the book: 10.04 is at the ask, 10.00 at the bid, and 10.02 lies between them.
    state->book.with([](L2Book& book) {
        book.apply(DepthUpdate{0, DepthOperation::Insert, BookSide::Bid, 10.00, 300, "ARCA"});
        book.apply(DepthUpdate{0, DepthOperation::Insert, BookSide::Ask, 10.04, 200, "NSDQ"});
    });
    auto [tx, rx] = make_channel<TradeUpdate>(pool.executor(), 1000);
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    TaskHandle task = spawn_task(
        pool.executor(), ws_trades_background(app, state, std::move(rx), std::move(stop_rx)),
        "test_trades");
    ASSERT_TRUE(tx.try_send(TradeUpdate{"t1", 10.04, 100, "A"}));
    ASSERT_TRUE(tx.try_send(TradeUpdate{"t2", 10.00, 200, "B"}));
    ASSERT_TRUE(tx.try_send(TradeUpdate{"t3", 10.02, 300, "C"}));
    ASSERT_TRUE(tx.try_send(TradeUpdate{"t4", 10.04, 50, "D"}));
    ASSERT_TRUE(app->wait_for_count("trade-update", 4));

    auto trades = app->events_named("trade-update");
    std::vector<std::string> sides;
    for (const auto& t : trades) sides.emplace_back(t.json().at("side").as_string());
    EXPECT_EQ(sides, (std::vector<std::string>{"ask", "bid", "mid", "ask"}));
    // Read right after the fourth event with no join, so a trade has to be counted before its
    // event goes out. The two trades at 10.04 add up to 100 + 50 = 150, and a price that never
    // traded reads as 0.
    state->volume_at_price.with([](const VolumeAtPrice& traded) {
        EXPECT_EQ(traded.at(10.04), 150);
        EXPECT_EQ(traded.at(10.00), 200);
        EXPECT_EQ(traded.at(10.02), 300);
        EXPECT_EQ(traded.at(10.01), 0);
    });
    { auto gone = std::move(tx); }
    join(task);
}

TEST_F(PumpTest, TradePumpStopsOnTheSignalWithoutApplyingQueuedTrades) {
    auto [tx, rx] = make_channel<TradeUpdate>(pool.executor(), 1000);
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    // The trade and the signal are both in place before the spawn, so the pump must choose between
    // them at its first step, and the signal has to win.
    ASSERT_TRUE(tx.try_send(TradeUpdate{"t", 1.0, 1, "X"}));
    stop_tx.send(true);
    TaskHandle task =
        spawn_task(pool.executor(), ws_trades_background(app, state, std::move(rx), std::move(stop_rx)),
                   "test_trades");
    join(task);
    EXPECT_EQ(app->events().size(), 0u);
}

// --- volume pump ------------------------------------------------------------------------------

struct VolumeCase {
    // Becomes part of the generated test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    double total_before, vwap_before;
    RtVolumeUpdate record;
    double total_after, vwap_after;
};

class VolumeRules : public PumpTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeRules, EachFigureIsStoredOnlyWhenPositive) {
    const auto& c = GetParam();
    // Non-zero starting values let a kept figure be told apart from one overwritten by zero.
    state->total_volume.set(c.total_before);
    state->vwap.set(c.vwap_before);
    auto [tx, rx] = make_channel<RtVolumeUpdate>(pool.executor(), 200);
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    ASSERT_TRUE(tx.try_send(c.record));
    { auto done = std::move(tx); }  // the pump drains the record, then sees the end
    TaskHandle task =
        spawn_task(pool.executor(),
                   ws_rtvolume_background(state, std::move(rx), std::move(stop_rx)), "test_volume");
    // The closed channel ends the pump, so no signal is needed and the stored figures are final
    // here.
    join(task);
    EXPECT_DOUBLE_EQ(state->total_volume.get(), c.total_after);
    EXPECT_DOUBLE_EQ(state->vwap.get(), c.vwap_after);
}

// The two figures are judged separately: {0.0, 12.5} leaves the total at 900 but moves the vwap to
// 12.5. Zero counts as not positive, just like a negative value.
INSTANTIATE_TEST_SUITE_P(
    Records, VolumeRules,
    ::testing::Values(VolumeCase{"BothPositive", 0.0, 0.0, {1200.0, 10.5}, 1200.0, 10.5},
                      VolumeCase{"ZeroTotalKeepsTotal", 900.0, 9.0, {0.0, 12.5}, 900.0, 12.5},
                      VolumeCase{"NegativeVwapKeepsVwap", 900.0, 9.0, {1000.0, -1.0}, 1000.0, 9.0},
                      VolumeCase{"BothNonPositive", 900.0, 9.0, {-3.0, 0.0}, 900.0, 9.0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- company-info pump ------------------------------------------------------------------------

TEST_F(PumpTest, SecondCompanyInfoReplacesTheFirst) {
    auto [tx, rx] = make_channel<CompanyInfo>(pool.executor(), 4);
    auto [stop_tx, stop_rx] = make_watch(pool.executor(), false);
    TaskHandle task =
        spawn_task(pool.executor(),
                   ws_info_background(app, state, std::move(rx), std::move(stop_rx)), "test_info");
    ASSERT_TRUE(tx.try_send(CompanyInfo{"First Corp", "Mining", "Metals"}));
    ASSERT_TRUE(tx.try_send(CompanyInfo{"Second Inc", "Software", "Tech"}));
    // Each record gives its own event, even when both are queued together; only the stored value
    // is replaced.
    ASSERT_TRUE(app->wait_for_count("company-info", 2));

    auto events = app->events_named("company-info");
    EXPECT_EQ(events[0].json(),
              json::parse(R"({"long_name":"First Corp","industry":"Mining","category":"Metals"})"));
    EXPECT_EQ(events[1].json(),
              json::parse(R"({"long_name":"Second Inc","industry":"Software","category":"Tech"})"));
    // Checked while the pump is still running, so the state must be updated before the second
    // event is emitted.
    EXPECT_EQ(state->company_info.get(), (CompanyInfoPayload{"Second Inc", "Software", "Tech"}));

    // The sender is still alive here, so the signal is what ends this pump.
    stop_tx.send(true);
    join(task);
}

// The depth tick schedule: ticks stay on the grid of the first one, and a stall skips the
// ticks it missed (the next one is the first grid point after the stall, never one in the past).
struct TickCase {
    const char* name;
    std::chrono::milliseconds now;   // since the previous tick
    std::chrono::milliseconds next;  // expected, since the previous tick
};

// Needs neither pool nor state: next_tick gets the previous tick, the period and the current time
// as arguments, so no real clock or sleep is involved.
class TickGrid : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickGrid, NextTickIsTheFirstGridPointAfterNow) {
    // An arbitrary starting point; only distances from it are compared.
    const auto previous = std::chrono::steady_clock::time_point{} + 5000ms;
    const auto next = next_tick(previous, 100ms, previous + GetParam().now);
    EXPECT_EQ(next - previous, std::chrono::steady_clock::duration(GetParam().next));
}

// The result lies strictly after now, so landing exactly on a grid point moves on to the following
// one: 100 gives 200 and 700 gives 800. For 1234, twelve whole periods have passed and the
// thirteenth, 1300, is next; the missed ones are not made up.
INSTANTIATE_TEST_SUITE_P(Cases, TickGrid,
                         ::testing::Values(TickCase{"on_time", 0ms, 100ms},
                                           TickCase{"late_within_period", 99ms, 100ms},
                                           TickCase{"exactly_on_next", 100ms, 200ms},
                                           TickCase{"one_missed", 150ms, 200ms},
                                           TickCase{"stall_of_many_periods", 1234ms, 1300ms},
                                           TickCase{"stall_ending_on_grid", 700ms, 800ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
