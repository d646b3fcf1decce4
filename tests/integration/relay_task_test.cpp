// The relay connection task against the relay simulator (and, for the exact control frames it
// writes, the one-connection WireServer) on 127.0.0.1, with short injected waits.
#include "depthdeck/ws_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "depthdeck/url.hpp"
#include "log_capture.hpp"
#include "relay_sim_process.hpp"
#include "runtime_pool.hpp"
#include "wire_server.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::LogCapture;
using testing::RelaySim;
using testing::TempDir;
using testing::WireServer;
using testing::wait_until;

constexpr auto kInfo = spdlog::level::info;
constexpr auto kWarn = spdlog::level::warn;
constexpr auto kDebug = spdlog::level::debug;
// Log lines are counted and listed for this target alone, so lines that other loggers write during
// a test do not disturb the exact comparisons.
constexpr const char* kTarget = logging::kWsClient;

// Short waits so that reconnects happen within a test.
constexpr RelayTimings kFast{std::chrono::milliseconds(100), std::chrono::milliseconds(50)};

// Only the position and the size vary; side, price, operation and exchange are fixed. Tests
// therefore recognise a row by its size: depth_json(3, 7) must come out as position 3, size 7,
// price 10.5, NSDQ.
std::string depth_json(int position, int size) {
    return R"({"type":"depth","position":)" + std::to_string(position) +
           R"(,"operation":0,"side":"bid","price":10.5,"size":)" + std::to_string(size) +
           R"(,"exchange":"NSDQ"})";
}
const std::string kTradeJson =
    R"({"type":"trade","time":"09:30:00.123","price":10.5,"size":100,"exchange":"ARCA"})";
const std::string kVolumeJson = R"({"type":"rt_volume","total_volume":1000,"vwap":10.25})";
const std::string kInfoJson =
    R"({"type":"contract_info","long_name":"Acme","industry":"Tools","category":"Hammers"})";
// The simulator records what it receives with the connection kind in front, hence the "l2 "
// prefix. WireServer records the bare text, so the test that uses it compares with the JSON alone.
const std::string kSubscribeLine = R"(l2 {"action":"subscribe","symbol":"ABAT"})";


// The defaults are the capacities declared with the client. A test lowers one when it needs a
// channel to fill up quickly, as the back-pressure test does with a depth capacity of 2.
struct Capacities {
    std::size_t depth = kDepthChannelCapacity;
    std::size_t trade = kTradeChannelCapacity;
    std::size_t volume = kVolumeChannelCapacity;
    std::size_t info = kInfoChannelCapacity;
};

struct RunOptions {
    RelayTimings timings = kFast;
    Capacities caps;
    bool launch = true;  // false: call launch() after preparing the receivers
    FeedObserver on_status;
};

// Every feed status the task reports, in order (it reports on its own strand).
class FeedLog {
public:
    // The returned observer captures this object by address and is called from the task's strand.
    // A FeedLog must therefore outlive the task, which the tests ensure by declaring it before the
    // RelayRun: locals are destroyed in reverse order, so the run ends its task first.
    FeedObserver observer() {
        return [this](const FeedStatus& s) {
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        };
    }
    // Returns a copy made under the lock, so a test can index and compare it while the task goes
    // on reporting. Two calls may see different lengths; take one copy when several checks have to
    // agree.
    std::vector<FeedStatus> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<FeedState> states() const {
        std::vector<FeedState> out;
        for (const auto& s : seen()) out.push_back(s.state);
        return out;
    }
    std::size_t count(FeedState state) const {
        const auto all = states();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), state));
    }
    // Waits for at least n reports, not exactly n, because the task may report again between two
    // polls. The count covers the whole life of the log, so waiting for a second Live means
    // passing n = 2.
    bool wait_count(FeedState state, std::size_t n, std::chrono::milliseconds limit = 5s) const {
        return wait_until([&] { return count(state) >= n; }, limit);
    }

private:
    mutable std::mutex mutex_;
    std::vector<FeedStatus> seen_;
};

RunOptions timed(RelayTimings timings) {
    RunOptions opts;
    opts.timings = timings;
    return opts;
}
// The same, with the feed's reports going to `feed`.
RunOptions timed(RelayTimings timings, FeedLog& feed) {
    RunOptions opts = timed(timings);
    opts.on_status = feed.observer();
    return opts;
}

// One relay task; the test holds the shutdown sender and the four receivers.
class RelayRun {
public:
    // Makes its own stop signal with false stored, the state of a session that is still running,
    // and hands it to the other constructor.
    RelayRun(testing::RuntimePool& pool, std::string url, RunOptions opts = {})
        : RelayRun(pool, std::move(url), opts, make_watch(pool.executor(), false)) {}
    // With a signal the test prepared (`signal.first` may be gone already).
    RelayRun(testing::RuntimePool& pool, std::string url, RunOptions opts,
             std::pair<std::optional<WatchSender>, WatchReceiver> signal)
        : pool_(pool), url_(std::move(url)), timings_(opts.timings), on_status_(opts.on_status) {
        // The four channels and the task share the pool's executor. The receivers go into the
        // public members while the senders are parked in senders_ until launch() hands them to the
        // task, which gives a test time to drop a receiver before the first frame can be read.
        auto ex = pool.executor();
        stop_tx_ = std::move(signal.first);
        stop_rx_.emplace(std::move(signal.second));
        auto [dtx, drx] = make_channel<DepthUpdate>(ex, opts.caps.depth);
        auto [ttx, trx] = make_channel<TradeUpdate>(ex, opts.caps.trade);
        auto [vtx, vrx] = make_channel<RtVolumeUpdate>(ex, opts.caps.volume);
        auto [itx, irx] = make_channel<CompanyInfo>(ex, opts.caps.info);
        depth.emplace(std::move(drx));
        trades.emplace(std::move(trx));
        volume.emplace(std::move(vrx));
        info.emplace(std::move(irx));
        senders_.emplace(Senders{std::move(dtx), std::move(ttx), std::move(vtx), std::move(itx)});
        if (opts.launch) launch();
    }
    // A failed ASSERT returns from the test early with the task still running. Cancelling it and
    // waiting up to 5 s keeps it from reaching the feed log, the log sink or the pool after those
    // are destroyed. A task that has ended, or was never launched, is left alone.
    ~RelayRun() {
        if (task_ && !task_->finished()) {
            task_->cancel();
            wait_until([&] { return task_->finished(); }, 5s);
        }
    }
    RelayRun(const RelayRun&) = delete;
    RelayRun& operator=(const RelayRun&) = delete;

    // Can run only once, since it moves out of senders_ and stop_rx_ and then empties both.
    // Because the run keeps no sender afterwards, an end seen on a channel shows that the task has
    // let go of its own sender.
    void launch() {
        Senders s = std::move(*senders_);
        senders_.reset();
        task_.emplace(spawn_task(pool_.executor(),
                                 subscribe("ABAT", url_, std::move(*stop_rx_),
                                           RelaySenders{.depth = std::move(s.depth),
                                                        .trades = std::move(s.trade),
                                                        .volume = std::move(s.volume),
                                                        .info = std::move(s.info)},
                                           timings_, on_status_),
                                 "relay"));
        stop_rx_.reset();
    }

    // Stores true and drops the sender, as a session stop does.
    void stop() {
        // Needs a sender that is still there, so it can be called once and not after a test has
        // reset stop_sender(). Storing true before the drop lets the task read a real stop value
        // rather than just a vanished sender.
        stop_tx_->send(true);
        stop_tx_.reset();
    }
    // Handed out by reference so that a test can store false, or drop the sender without storing
    // anything, which are the two signals that stop() does not produce.
    std::optional<WatchSender>& stop_sender() { return stop_tx_; }
    // Valid only after launch(), because task_ is empty until then.
    bool finished() const { return task_->finished(); }
    bool wait_finished(std::chrono::milliseconds limit = 3s) {
        return wait_until([&] { return task_->finished(); }, limit);
    }

    // The next item of `rx` within `limit`: a value, the end (inner empty), or nothing in time.
    template <class T>
    std::optional<std::optional<T>> next(std::optional<ChannelReceiver<T>>& rx,
                                         std::chrono::milliseconds limit = 3s) {
        // Races the receive against a sleep on the pool; the operator || cancels the loser, and
        // index 0 means the receive won. Receiver and limit are passed as parameters because a
        // coroutine keeps its parameters in its frame, whereas captures stay in the lambda object.
        // The receiver itself goes by reference, so `rx` must not be empty.
        return pool_.run(
            [](ChannelReceiver<T>& r,
               std::chrono::milliseconds l) -> asio::awaitable<std::optional<std::optional<T>>> {
                auto first = co_await (r.receive() || sleep_for(l));
                // An ended channel yields an empty inner optional, and returning that still fills
                // the outer one. This is how the caller can tell an end from a time-out, which
                // leaves the outer one empty.
                if (first.index() == 0) co_return std::get<0>(first);
                co_return std::nullopt;
            }(*rx, limit),
            limit + 5s);
    }

    // Optionals, so that a test can reset one and thereby play a consumer that has gone away.
    // next() dereferences the optional, so a receiver that was reset must not be passed to it.
    std::optional<ChannelReceiver<DepthUpdate>> depth;
    std::optional<ChannelReceiver<TradeUpdate>> trades;
    std::optional<ChannelReceiver<RtVolumeUpdate>> volume;
    std::optional<ChannelReceiver<CompanyInfo>> info;

private:
    struct Senders {
        ChannelSender<DepthUpdate> depth;
        ChannelSender<TradeUpdate> trade;
        ChannelSender<RtVolumeUpdate> volume;
        ChannelSender<CompanyInfo> info;
    };
    testing::RuntimePool& pool_;
    std::string url_;
    RelayTimings timings_;
    FeedObserver on_status_;
    std::optional<WatchSender> stop_tx_;
    std::optional<WatchReceiver> stop_rx_;
    std::optional<Senders> senders_;
    std::optional<TaskHandle> task_;
};

// True when `item` is the end of its channel (as opposed to a value or a time-out).
template <class T>
bool is_end(const std::optional<std::optional<T>>& item) {
    // The outer optional is tested first, since a time-out leaves no inner one to look at. A value
    // gives false, a time-out gives false, and only a closed channel gives true.
    return item.has_value() && !item->has_value();
}

// Members in this order: the log sink outlives the runtime, the runtime outlives the task.
class RelayTaskTest : public ::testing::Test {
protected:
    LogCapture logs;
    testing::RuntimePool pool{2};

    std::size_t count(spdlog::level::level_enum level, const std::string& text) {
        return logs.count(level, kTarget, text);
    }
    // Counts from the start of the test, because the fixture makes a new LogCapture for each one.
    // Waiting for the second connection therefore means n = 2, with the first line already
    // included.
    bool wait_line(spdlog::level::level_enum level, const std::string& text, std::size_t n = 1,
                   std::chrono::milliseconds limit = 5s) {
        return wait_until([&] { return count(level, text) >= n; }, limit);
    }
    // Lines of the relay target, as "level text".
    std::vector<std::string> relay_lines() {
        // The level is written with spdlog's own name, so expected lines begin with "warning " and
        // not "warn ". Keeping the captured order lets tests compare the whole list and so also
        // show that nothing else was logged.
        std::vector<std::string> out;
        for (const auto& l : logs.lines()) {
            if (l.target == kTarget) {
                out.push_back(std::string(spdlog::level::to_string_view(l.level).data()) + " " + l.text);
            }
        }
        return out;
    }
    std::string dump() {
        std::string out;
        for (const auto& l : relay_lines()) out += l + "\n";
        return out;
    }
};

const std::string kConnected = "L2 WS connected, subscribed to ABAT";
// The text says 5s whatever reconnect wait is injected; runs that wait 20 ms or 60 s match this
// same line. Do not read the actual wait from it.
const std::string kDisconnected = "L2 WS disconnected for ABAT, reconnecting in 5s...";

// ---------------------------------------------------------------------------------------------
// Stopping

struct EarlyStop {
    // The two flags are independent: a stop can be a stored true, a dropped sender, or both. The
    // name becomes the test's suffix, so it may hold only letters, digits and underscores.
    const char* name;
    bool store_true;
    bool drop_sender;
};

class ShutdownBeforeConnect : public RelayTaskTest, public ::testing::WithParamInterface<EarlyStop> {};

TEST_P(ShutdownBeforeConnect, EndsWithoutOpeningAConnection) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    // The signal is made here and not by RelayRun because the task starts inside the constructor.
    // Storing and dropping have to happen before that for the task to find the stop already in
    // place.
    auto [tx, rx] = make_watch(pool.executor(), false);
    std::optional<WatchSender> sender(std::move(tx));
    if (GetParam().store_true) sender->send(true);
    if (GetParam().drop_sender) sender.reset();
    RelayRun run(pool, sim.ws_url(), {}, {std::move(sender), std::move(rx)});

    ASSERT_TRUE(run.wait_finished());
    // Comparing the whole list shows that there was no connect attempt with a warning and no
    // reconnect line. The simulator is up and reachable, so a total of 0 connections means that
    // the task never tried.
    EXPECT_EQ(relay_lines(), std::vector<std::string>{"info L2 WS task: shutdown before connect for ABAT"});
    EXPECT_EQ(sim.connections().l2_total, 0);
    EXPECT_TRUE(is_end(run.next(run.depth))) << "the depth channel closes when the task ends";
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownBeforeConnect,
                         ::testing::Values(EarlyStop{"stored_true_and_dropped", true, true},
                                           EarlyStop{"stored_true_sender_kept", true, false},
                                           EarlyStop{"sender_dropped_without_store", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTaskTest, StopDuringAHangingConnectEndsTheTask) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--no-answer"});
    RelayRun run(pool, sim.ws_url());
    // A fixed sleep is needed since nothing is logged when an attempt begins. If the stop came too
    // early, the task would log "shutdown before connect" and the comparison below would fail.
    std::this_thread::sleep_for(200ms);  // the attempt is under way (the relay never answers)
    EXPECT_FALSE(run.finished());
    run.stop();
    ASSERT_TRUE(run.wait_finished());
    EXPECT_EQ(relay_lines(), std::vector<std::string>{"info L2 WS task: shutdown during connect for ABAT"});
}

TEST_F(RelayTaskTest, StopDuringTheReconnectWaitEndsItAtOnce) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--refuse"});
    // A wait far longer than the test: the stop must cut it short.
    RelayRun run(pool, sim.ws_url(), timed(RelayTimings{60s, 60s}));
    // This line is logged after the failed attempt and before the wait, so the stop that follows
    // falls within the 60 s. Ending within 3 s shows that the wait itself watches the signal.
    ASSERT_TRUE(wait_line(kInfo, kDisconnected)) << dump();
    run.stop();
    ASSERT_TRUE(run.wait_finished(3s));
    const auto lines = relay_lines();
    // Exactly two lines: a stop during the wait ends the task without a line of its own, unlike a
    // stop before or during a connect.
    ASSERT_EQ(lines.size(), 2u) << dump();
    // rfind with position 0 is a "starts with" test. The error text after the prefix is left open
    // here; FailedAttempts checks those texts.
    EXPECT_EQ(lines[0].rfind("warning L2 WS connect failed (" + sim.ws_url() + "): ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "info " + kDisconnected);
}

TEST_F(RelayTaskTest, StopInTheReadLoopSendsACloseFrameAndEnds) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    ASSERT_TRUE(wait_until([&] { return sim.connections().l2 == 1; }));

    // A change to false does nothing.
    run.stop_sender()->send(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(run.finished());
    EXPECT_EQ(sim.connections().l2, 1);

    run.stop();
    ASSERT_TRUE(run.wait_finished());
    EXPECT_EQ(count(kInfo, "L2 WS task: shutdown signal for ABAT, closing"), 1u) << dump();
    EXPECT_TRUE(wait_until([&] { return sim.connections().l2 == 0; }));
    // The total stays at 1 while the open count falls to 0: the connection was closed and no other
    // was opened in its place.
    EXPECT_EQ(sim.connections().l2_total, 1);
    EXPECT_EQ(sim.received_lines(), std::vector<std::string>{kSubscribeLine});
    EXPECT_EQ(count(kInfo, kDisconnected), 0u);
}

TEST_F(RelayTaskTest, SignalSenderGoneInTheReadLoopEndsLikeAStop) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    // No true was ever stored, yet the outcome and the log line are those of a stop. A task whose
    // owner has vanished could not be stopped later, so it must not go on.
    run.stop_sender().reset();  // the sender goes away without a store
    ASSERT_TRUE(run.wait_finished());
    EXPECT_EQ(count(kInfo, "L2 WS task: shutdown signal for ABAT, closing"), 1u) << dump();
    EXPECT_TRUE(wait_until([&] { return sim.connections().l2 == 0; }));
}

// ---------------------------------------------------------------------------------------------
// Connections lost and kept

TEST_F(RelayTaskTest, SilenceLongerThanTheFrameWaitKeepsTheConnection) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--silent"});
    RelayRun run(pool, sim.ws_url(), timed(RelayTimings{100ms, 20ms}));
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    // With a frame wait of 20 ms this covers about fifteen waits that end without a frame. Each
    // must lead back to reading; if one were taken for a lost connection, the total would rise
    // above 1 and a disconnected line would appear.
    std::this_thread::sleep_for(300ms);  // many frame waits
    const auto counts = sim.connections();
    EXPECT_EQ(counts.l2, 1);
    EXPECT_EQ(counts.l2_total, 1);
    EXPECT_EQ(count(kInfo, kDisconnected), 0u) << dump();
    EXPECT_FALSE(run.finished());
}

TEST_F(RelayTaskTest, ClosedConnectionIsFollowedByANewHandshakeAndSubscribe) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    // The connected line comes from the client. Waiting for the simulator's own count as well
    // makes sure that its side has the connection before it is told to close it.
    ASSERT_TRUE(wait_until([&] { return sim.connections().l2 == 1; }));
    EXPECT_EQ(sim.post("/control/close").status, 200);

    ASSERT_TRUE(wait_line(kInfo, kConnected, 2)) << dump();
    EXPECT_EQ(count(kInfo, kDisconnected), 1u);
    // The simulator's record runs across connections, so two equal lines mean one subscribe for
    // each of the two handshakes.
    EXPECT_EQ(sim.received_lines(), (std::vector<std::string>{kSubscribeLine, kSubscribeLine}));
    EXPECT_EQ(sim.connections().l2_total, 2);
    for (const auto& line : relay_lines()) EXPECT_EQ(line.find("error"), std::string::npos) << line;

    // Records keep flowing on the new connection, after the record that empties the book.
    sim.post("/control/l2", depth_json(3, 7) + "\n");
    // The test pushes only the row at position 3, so the clear in front of it comes from the task.
    // Without it, rows from before the break would stay in the consumer's book and mix with the
    // new ones.
    auto got = run.next(run.depth);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, DepthUpdate::clear_book()) << "a new connection starts from an empty book";
    got = run.next(run.depth);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->position, 3);
    EXPECT_EQ((*got)->size, 7);
}

TEST_F(RelayTaskTest, EveryConnectionAfterTheFirstBeginsWithAClearOfTheBook) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    ASSERT_TRUE(wait_until([&] { return sim.connections().l2 == 1; }));
    sim.post("/control/l2", depth_json(1, 5) + "\n");
    auto first = run.next(run.depth);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->position, 1) << "the first connection needs no clear: the book is new";

    // Round 1 waits for the second connected line and round 2 for the third, hence 1 + reconnect.
    // The row's size is the round number, so a row left over from an earlier round could not pass
    // for the current one.
    for (int reconnect = 1; reconnect <= 2; ++reconnect) {
        EXPECT_EQ(sim.post("/control/close").status, 200);
        ASSERT_TRUE(wait_line(kInfo, kConnected, 1 + reconnect)) << dump();
        ASSERT_TRUE(wait_until([&] { return sim.connections().l2 == 1; }));
        sim.post("/control/l2", depth_json(2, reconnect) + "\n");
        auto clear = run.next(run.depth);
        ASSERT_TRUE(clear && *clear);
        EXPECT_EQ(**clear, DepthUpdate::clear_book());
        auto row = run.next(run.depth);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->size, reconnect);
    }
}

TEST_F(RelayTaskTest, RelayClosingAfterNFramesRepeatsTheCycle) {
    RelaySim sim = RelaySim::start({"--mode", "market", "--rate", "0", "--close-after", "3"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected, 3)) << dump();
    // Three connected lines have two breaks between them, so at least two disconnected lines must
    // exist. Both checks are lower bounds because the cycle keeps running while the counts are
    // read.
    EXPECT_GE(count(kInfo, kDisconnected), 2u);
    EXPECT_GE(sim.connections().l2_total, 3);
}

// ---------------------------------------------------------------------------------------------
// Failed attempts and the API key

struct BadTarget {
    // One way for an attempt to fail. Cases without simulator arguments either fail on the URL
    // itself or go to a port where nothing is expected to listen.
    const char* name;
    std::vector<std::string> sim_args;  // empty: no simulator needed
    std::string url;                    // "{port}" is replaced by the simulator's port
    std::string error;                  // a part of the error text
};

class FailedAttempts : public RelayTaskTest, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(FailedAttempts, LogWarnAndDisconnectedLinesWithoutTheKeyAndRetry) {
    std::optional<RelaySim> sim;
    std::string url = GetParam().url;
    if (!GetParam().sim_args.empty()) {
        sim.emplace(RelaySim::start(GetParam().sim_args));
        // The port is known only once the simulator runs, so it is filled in here; 6 is the length
        // of "{port}". A case with simulator arguments must contain that text, because replace()
        // throws when find() returns npos.
        url.replace(url.find("{port}"), 6, std::to_string(sim->port()));
    }
    RelayRun run(pool, url, timed(RelayTimings{20ms, 50ms}));
    ASSERT_TRUE(wait_line(kInfo, kDisconnected, 3)) << dump();
    run.stop();
    ASSERT_TRUE(run.wait_finished());

    // The expected prefix holds the redacted URL, so the line must still name the target while the
    // key is left out.
    const std::string warn_prefix = "warning L2 WS connect failed (" + redact_url(url) + "): ";
    auto lines = relay_lines();
    // A stop during an attempt ends it with its own line, and so does one that lands as a wait
    // ends, before the next attempt; during a wait, the task ends silently.
    if (!lines.empty() && (lines.back() == "info L2 WS task: shutdown during connect for ABAT" ||
                           lines.back() == "info L2 WS task: shutdown before connect for ABAT")) {
        lines.pop_back();
    }
    // Three disconnected lines, each after its own warning, make at least 6 lines. Once a closing
    // shutdown line is removed, the rest must pair up exactly: even indexes are warnings, odd ones
    // the disconnected line.
    ASSERT_GE(lines.size(), 6u);
    ASSERT_EQ(lines.size() % 2, 0u) << dump();
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].rfind(warn_prefix, 0), 0u) << lines[i];
        // The search begins behind the prefix, so that text inside the URL cannot satisfy it. For
        // "unsupported_scheme", for example, the match has to come from the error and not from the
        // "http" of the address.
        EXPECT_NE(lines[i].find(GetParam().error, warn_prefix.size()), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i + 1], "info " + kDisconnected);
    }
    // Goes through the lines of all targets, not just the relay's, because the key must not get
    // out through another logger either.
    for (const auto& l : logs.lines()) {
        EXPECT_EQ(l.text.find("SECRETKEY"), std::string::npos) << l.text;
    }
    EXPECT_EQ(count(kInfo, kConnected), 0u);
}

// The 401 and the 404 share the text "declined", since in both cases the server answered the
// upgrade with something other than a switch of protocols. A refused handshake gives no answer at
// all and shows up as the end of the stream. The three URL faults fail without a server.
INSTANTIATE_TEST_SUITE_P(
    Targets, FailedAttempts,
    ::testing::Values(
        BadTarget{"wrong_key_401", {"--mode", "scripted", "--api-key", "RIGHTKEY"},
                  "ws://127.0.0.1:{port}/api/ws/l2?api_key=SECRETKEY", "declined"},
        BadTarget{"wrong_path_404", {"--mode", "scripted"},
                  "ws://127.0.0.1:{port}/nowhere?x=1&api_key=SECRETKEY", "declined"},
        BadTarget{"refused_handshake", {"--mode", "scripted", "--refuse"},
                  "ws://127.0.0.1:{port}/api/ws/l2?api_key=SECRETKEY", "end of stream"},
        BadTarget{"unsupported_scheme", {}, "http://127.0.0.1:9/api/ws/l2?api_key=SECRETKEY",
                  "unsupported URL scheme \"http\""},
        BadTarget{"not_a_url", {}, "relay host api_key=SECRETKEY", "invalid URL"},
        BadTarget{"no_host", {}, "ws:///api/ws/l2?api_key=SECRETKEY", "URL has no host"},
        BadTarget{"closed_port", {}, "ws://127.0.0.1:1/api/ws/l2?api_key=SECRETKEY",
                  "Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Feed state

TEST_F(RelayTaskTest, RefusedAttemptsAreReportedDownWithTheReasonUntilStopped) {
    FeedLog feed;
    RelayRun run(pool, "ws://127.0.0.1:1/api/ws/l2?api_key=SECRETKEY",
                 timed(RelayTimings{20ms, 50ms}, feed));
    ASSERT_TRUE(feed.wait_count(FeedState::Down, 3));
    run.stop();
    ASSERT_TRUE(run.wait_finished());

    const auto seen = feed.seen();
    // Three Down reports each follow a Connecting, which makes 6, and the final Stopped makes 7.
    ASSERT_GE(seen.size(), 7u);
    EXPECT_EQ(seen.back(), (FeedStatus{FeedState::Stopped, std::nullopt}));
    // connecting, down, connecting, down, ... (a stop may end it in either), then stopped.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        const FeedState expected = i % 2 == 0 ? FeedState::Connecting : FeedState::Down;
        EXPECT_EQ(seen[i].state, expected) << i;
        if (expected == FeedState::Down) {
            ASSERT_TRUE(seen[i].error);
            // The reason is the bare error text, without the URL that the log line carries, so the
            // key in the query cannot reach the observer's user through it.
            EXPECT_EQ(*seen[i].error, "Connection refused");
        } else {
            EXPECT_FALSE(seen[i].error);
        }
    }
}

TEST_F(RelayTaskTest, FeedGoesLiveQuietLiveDownAndLiveAgain) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--silent"});
    FeedLog feed;
    // The frame wait is 60 s and the quiet time 150 ms, so the Quiet report cannot come from a
    // frame wait running out; the silence has its own clock. The reconnect wait of 100 ms keeps
    // the last part of the test short.
    RelayRun run(pool, sim.ws_url(), timed(RelayTimings{100ms, 60000ms, 150ms}, feed));
    ASSERT_TRUE(feed.wait_count(FeedState::Live, 1));
    EXPECT_EQ(feed.states(), (std::vector<FeedState>{FeedState::Connecting, FeedState::Live}));

    // Silence: quiet after the quiet time, with its reason; the connection stays.
    ASSERT_TRUE(feed.wait_count(FeedState::Quiet, 1, 3s));
    EXPECT_EQ(feed.seen().back(), (FeedStatus{FeedState::Quiet, "no data for 150 ms"}));
    // More than two further quiet times pass here. A task that reported at each of them would
    // bring the count to 3.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(feed.count(FeedState::Quiet), 1u) << "one report while the silence lasts";
    EXPECT_EQ(sim.connections().l2_total, 1);

    // The next frame of any kind makes it live again.
    sim.post("/control/l2", R"({"type":"Status","message":"hello"})" "\n");
    ASSERT_TRUE(feed.wait_count(FeedState::Live, 2));

    // A relay that closes: down with the reason, then a new attempt that goes live.
    EXPECT_EQ(sim.post("/control/close").status, 200);
    ASSERT_TRUE(feed.wait_count(FeedState::Live, 3));
    const auto seen = feed.seen();
    // The four newest reports cover the close and the recovery: the Live caused by the Status
    // frame, Down, Connecting, Live. The copy has to be taken soon after the third Live, because
    // the relay is silent and another 150 ms would add a Quiet at the end.
    const std::vector<FeedStatus> tail(seen.end() - 4, seen.end());
    EXPECT_EQ(tail, (std::vector<FeedStatus>{{FeedState::Live, std::nullopt},
                                             {FeedState::Down, "connection closed by the relay"},
                                             {FeedState::Connecting, std::nullopt},
                                             {FeedState::Live, std::nullopt}}));

    run.stop();
    ASSERT_TRUE(run.wait_finished());
    EXPECT_EQ(feed.seen().back().state, FeedState::Stopped);
}

TEST_F(RelayTaskTest, PingsAloneKeepTheFeedLive) {
    // No data message at all, a ping every 50 ms: traffic, so never quiet (quiet after 300 ms).
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--ping-interval", "50"});
    FeedLog feed;
    RelayRun run(pool, sim.ws_url(), timed(RelayTimings{100ms, 60000ms, 300ms}, feed));
    ASSERT_TRUE(feed.wait_count(FeedState::Live, 1));
    std::this_thread::sleep_for(1200ms);  // four quiet times: nothing may be reported in them
    // About 24 pings arrive during the sleep, yet the list still holds two entries. Pings keep the
    // state but do not repeat the report: Live is sent on a change only.
    EXPECT_EQ(feed.states(), (std::vector<FeedState>{FeedState::Connecting, FeedState::Live}));
    run.stop();
    ASSERT_TRUE(run.wait_finished());
}

TEST_F(RelayTaskTest, APingAfterASilenceMakesTheFeedLiveAgain) {
    // A ping every 700 ms and a quiet time of 150 ms: quiet in each gap, live at each ping.
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--ping-interval", "700"});
    FeedLog feed;
    RelayRun run(pool, sim.ws_url(), timed(RelayTimings{100ms, 60000ms, 150ms}, feed));
    // The sequence is Live on connecting, Quiet after about 150 ms, Live at the ping near 700 ms,
    // then Quiet again near 850 ms. The second Quiet shows that a ping restarts the silence clock
    // and does not switch it off.
    ASSERT_TRUE(feed.wait_count(FeedState::Quiet, 1, 3s));
    ASSERT_TRUE(feed.wait_count(FeedState::Live, 2, 3s));
    ASSERT_TRUE(feed.wait_count(FeedState::Quiet, 2, 3s));
    EXPECT_EQ(sim.connections().l2_total, 1) << "pings keep the one connection";
    run.stop();
    ASSERT_TRUE(run.wait_finished());
}

TEST_F(RelayTaskTest, RightKeyInTheQueryIsAccepted) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--api-key", "RIGHTKEY"});
    // The counterpart of the "wrong_key_401" case: the same option on the simulator, but with the
    // matching key added by append_api_key. The loop at the end checks that a successful
    // connection does not log the key either.
    RelayRun run(pool, append_api_key(sim.ws_url(), std::string("RIGHTKEY")));
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    EXPECT_EQ(sim.received_lines(), std::vector<std::string>{kSubscribeLine});
    for (const auto& l : logs.lines()) EXPECT_EQ(l.text.find("RIGHTKEY"), std::string::npos) << l.text;
}

// ---------------------------------------------------------------------------------------------
// Delivery

TEST_F(RelayTaskTest, RecordsReachTheirChannelsAndTheHeartbeatIsAnswered) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    // Everything goes out in one post, so the frames arrive back to back and in this order. The
    // last depth row sits behind the Ping and the Status message, which shows that neither of them
    // stops the reading.
    sim.post("/control/l2",
             R"({"type":"snapshot","bids":[{"position":0,"price":10.1,"size":5,"exchange":"ARCA"},{"position":1,"price":10.0,"size":6}],"asks":[{"position":0,"price":10.2,"size":7,"side":"bid"}]})"
             "\n" +
                 kTradeJson + "\n" + kVolumeJson + "\n" + kInfoJson + "\n" + R"({"type":"Ping"})" +
                 "\n" + R"({"type":"Status","text":"ok"})" + "\n" + depth_json(4, 40) + "\n");

    // The snapshot gives three rows and the last frame one, four in all. Snapshot rows arrive as
    // inserts, one for each entry, bids before asks.
    std::vector<DepthUpdate> rows;
    for (int i = 0; i < 4; ++i) {
        auto got = run.next(run.depth);
        ASSERT_TRUE(got && *got) << "row " << i;
        rows.push_back(**got);
    }
    EXPECT_EQ(rows[0], (DepthUpdate{0, DepthOperation::Insert, BookSide::Bid, 10.1, 5, "ARCA"}));
    // This entry names no exchange, and the row then holds an empty string instead of being
    // rejected.
    EXPECT_EQ(rows[1], (DepthUpdate{1, DepthOperation::Insert, BookSide::Bid, 10.0, 6, ""}));
    // The entry stands in the "asks" list but carries "side":"bid", and the row comes out as a
    // bid: a side given in the entry wins over the list it is in.
    EXPECT_EQ(rows[2], (DepthUpdate{0, DepthOperation::Insert, BookSide::Bid, 10.2, 7, ""}));
    EXPECT_EQ(rows[3], (DepthUpdate{4, DepthOperation::Insert, BookSide::Bid, 10.5, 40, "NSDQ"}));

    auto trade = run.next(run.trades);
    ASSERT_TRUE(trade && *trade);
    EXPECT_EQ(**trade, (TradeUpdate{"09:30:00.123", 10.5, 100, "ARCA"}));
    auto volume = run.next(run.volume);
    ASSERT_TRUE(volume && *volume);
    EXPECT_EQ(**volume, (RtVolumeUpdate{1000.0, 10.25}));
    auto info = run.next(run.info);
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(**info, (CompanyInfo{"Acme", "Tools", "Hammers"}));

    // The reply is written by the task while the test reads the channels, so it has to be polled
    // for. The whole list is compared, which means one subscribe followed by exactly one pong.
    // This is a JSON heartbeat, separate from the WebSocket ping frames tested further down.
    EXPECT_TRUE(wait_until([&] {
        auto lines = sim.received_lines();
        return lines == std::vector<std::string>{kSubscribeLine, R"(l2 {"action":"pong"})"};
    })) << "the heartbeat reply";
    EXPECT_EQ(count(kDebug, R"(L2 WS status message: {"type":"Status","text":"ok"})"), 1u) << dump();
}

TEST_F(RelayTaskTest, FullDepthChannelPausesReadingAndLosesNothing) {
    constexpr int kFrames = 60;
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RunOptions opts;
    opts.caps.depth = 2;
    RelayRun run(pool, sim.ws_url(), opts);
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();

    std::string body;
    // The size is the frame number plus one, so it alone tells the frames apart: frame 12 has
    // position 2 and size 13. A lost, doubled or swapped frame shows up as a wrong size below.
    for (int i = 0; i < kFrames; ++i) body += depth_json(i % 10, i + 1) + "\n";
    body += kTradeJson + "\n";
    sim.post("/control/l2", body);

    // The pump is stalled: the task waits for room and reads nothing further, so the trade
    // behind the depth frames has not been read.
    ASSERT_TRUE(wait_until([&] { return run.depth->ready(); }));
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(run.trades->ready()) << "the socket was read while a delivery was pending";

    // A slow consumer gets every frame, in order.
    for (int i = 0; i < kFrames; ++i) {
        // Only the first five reads are slowed, 100 ms in total. That is enough to make the task
        // stop and resume several times without stretching the test over all 60 frames.
        if (i < 5) std::this_thread::sleep_for(20ms);
        auto got = run.next(run.depth);
        ASSERT_TRUE(got && *got) << "frame " << i;
        EXPECT_EQ((*got)->size, i + 1);
    }
    auto trade = run.next(run.trades);
    ASSERT_TRUE(trade && *trade);
    EXPECT_EQ((*trade)->size, 100);
    EXPECT_FALSE(run.finished());
}

// One receiver to drop and what should follow. `debug_line` also picks the branch of the test: a
// text means the task must end with that line, nullptr means it must carry on.
struct DroppedChannel {
    const char* name;
    int which;                       // 0 depth, 1 trade, 2 volume, 3 company info
    std::string frames;              // pushed after the receiver is dropped
    const char* debug_line;          // nullptr: the task goes on
};

class ClosedChannel : public RelayTaskTest, public ::testing::WithParamInterface<DroppedChannel> {};

TEST_P(ClosedChannel, HotChannelEndsTheTaskCompanyInfoIsDiscarded) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    ASSERT_TRUE(wait_until([&] { return sim.connections().l2 == 1; }));
    // The receiver is dropped while the connection is idle. The task meets the closed channel when
    // it tries to deliver the frame posted next.
    switch (GetParam().which) {
        case 0: run.depth.reset(); break;
        case 1: run.trades.reset(); break;
        case 2: run.volume.reset(); break;
        case 3: run.info.reset(); break;
    }
    sim.post("/control/l2", GetParam().frames);

    if (GetParam().debug_line) {
        ASSERT_TRUE(run.wait_finished()) << dump();
        EXPECT_EQ(count(kDebug, GetParam().debug_line), 1u) << dump();
        EXPECT_TRUE(wait_until([&] { return sim.connections().l2 == 0; })) << "close frame sent";
        // In the depth case this receiver is the one that was dropped, so there is nothing left to
        // read from. In the other cases the channel must end along with the task.
        if (run.depth) {
            EXPECT_TRUE(is_end(run.next(run.depth))) << "the depth pump sees its channel closed";
        }
        // A consumer that is gone will not come back, so the task ends for good and does not enter
        // the reconnect cycle.
        EXPECT_EQ(count(kInfo, kDisconnected), 0u);
    } else {
        // Company information is best effort: reading goes on.
        auto got = run.next(run.depth);
        ASSERT_TRUE(got && *got);
        // Size 9 belongs to the depth row posted behind the company information. Its arrival shows
        // that the undeliverable record was passed over and the next frame read.
        EXPECT_EQ((*got)->size, 9);
        EXPECT_FALSE(run.finished());
        EXPECT_EQ(sim.connections().l2, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ClosedChannel,
    ::testing::Values(
        DroppedChannel{"depth", 0, depth_json(1, 1) + "\n", "Depth receiver dropped"},
        DroppedChannel{"trade", 1, kTradeJson + "\n", "Trade receiver dropped"},
        DroppedChannel{"volume", 2, kVolumeJson + "\n", "RtVolume receiver dropped"},
        DroppedChannel{"company_info", 3, kInfoJson + "\n" + depth_json(2, 9) + "\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayTaskTest, ClosedDepthChannelDuringASnapshotOnlyStopsTheReplay) {
    RelaySim sim = RelaySim::start({"--mode", "scripted"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    run.depth.reset();
    sim.post("/control/l2",
             R"({"type":"snapshot","bids":[{"position":0,"price":1,"size":1},{"position":1,"price":1,"size":1}],"asks":[{"position":0,"price":2,"size":1}]})"
             "\n" + kTradeJson + "\n");
    // The trade stands behind the snapshot in the same post, so receiving it shows that failed
    // snapshot rows did not end the task. The absent debug line confirms that this path stays
    // silent.
    auto trade = run.next(run.trades);
    ASSERT_TRUE(trade && *trade) << "reading went on after the replay stopped";
    EXPECT_FALSE(run.finished());
    EXPECT_EQ(count(kDebug, "Depth receiver dropped"), 0u);

    // The same closed channel now meets a single depth update, and this time the task ends with
    // the debug line. The two kinds of depth delivery treat a missing receiver differently, and a
    // change to one must not carry over to the other.
    sim.post("/control/l2", depth_json(0, 1) + "\n");
    ASSERT_TRUE(run.wait_finished());
    EXPECT_EQ(count(kDebug, "Depth receiver dropped"), 1u);
}

TEST_F(RelayTaskTest, PingFramesKeepTheConnection) {
    RelaySim sim = RelaySim::start({"--mode", "scripted", "--ping-interval", "20"});
    RelayRun run(pool, sim.ws_url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.connections().l2_total, 1);
    EXPECT_EQ(sim.connections().l2, 1);
    EXPECT_EQ(count(kInfo, kDisconnected), 0u) << dump();
    // About fifteen pings have passed by now. Delivering a row afterwards shows that the
    // connection still carries data and is not merely open.
    sim.post("/control/l2", depth_json(0, 5) + "\n");
    auto got = run.next(run.depth);
    ASSERT_TRUE(got && *got);
}

// ---------------------------------------------------------------------------------------------
// The exact control frames on the wire

TEST_F(RelayTaskTest, EachPingGetsExactlyOnePongWithItsPayloadAndStopSendsABareClose) {
    // The first list holds ping payloads, the second the text frames to send. The empty payload is
    // included because an empty pong is valid and must be sent too.
    WireServer server({"depthdeck-ping-1", "p2", ""}, {});
    RelayRun run(pool, server.url());
    ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
    ASSERT_TRUE(wait_until([&] { return server.seen().pongs.size() >= 3; }));
    std::this_thread::sleep_for(50ms);  // room for a (wrong) second pong to show up
    run.stop();
    ASSERT_TRUE(run.wait_finished());
    ASSERT_TRUE(wait_until([&] { return server.seen().ended; }));
    const auto seen = server.seen();
    // Comparing the whole list covers number, order and payload at once: a second pong for one
    // ping, or one with another payload, would make it differ.
    EXPECT_EQ(seen.pongs, (std::vector<std::string>{"depthdeck-ping-1", "p2", ""}));
    EXPECT_EQ(seen.texts, std::vector<std::string>{R"({"action":"subscribe","symbol":"ABAT"})"});
    EXPECT_TRUE(seen.close_frame);
    EXPECT_FALSE(seen.close_had_code) << "the close frame carries no code and no reason";
}

TEST_F(RelayTaskTest, ClosedTradeChannelSendsABareCloseFrame) {
    WireServer server({}, {kTradeJson});
    RunOptions later;
    // The server brings its trade frame along, so the test cannot choose when it arrives. The
    // receiver therefore has to be gone before the task starts; dropping it after an immediate
    // launch could let the trade be delivered first.
    later.launch = false;
    RelayRun run(pool, server.url(), later);
    run.trades.reset();
    run.launch();
    ASSERT_TRUE(run.wait_finished()) << dump();
    ASSERT_TRUE(wait_until([&] { return server.seen().ended; }));
    EXPECT_TRUE(server.seen().close_frame);
    EXPECT_FALSE(server.seen().close_had_code);
    EXPECT_EQ(count(kDebug, "Trade receiver dropped"), 1u);
}

// ---------------------------------------------------------------------------------------------
// wss

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

struct Authority {
    Key key{nullptr, &EVP_PKEY_free};
    Cert cert{nullptr, &X509_free};
};

Key new_key() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

// A certificate for `cn` with `extensions`, signed by `issuer` (self-signed when null).
// Valid from an hour ago for a day, or (`expired`) from two days ago until yesterday.
Cert make_cert(EVP_PKEY* key, const std::string& cn, const Authority* issuer, long serial,
               const std::vector<std::pair<int, std::string>>& extensions, bool expired = false) {
    Cert cert(X509_new(), &X509_free);
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // The offsets are seconds from now. The hour before now tolerates a small clock difference;
    // the expired form runs from -172800 to -86400 and so ended a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -2 * 24 * 3600 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509* issuer_cert = issuer ? issuer->cert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Gives the extension code the issuer and the subject to work with. The value "hash" needs the
    // subject's public key, which it finds through this context.
    X509V3_set_ctx(&ctx, issuer_cert, cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        if (ext == nullptr) throw std::runtime_error("bad extension " + value);
        // X509_add_ext stores a copy, so the extension made here still belongs to this function
        // and is freed right after.
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    EVP_PKEY* signer = issuer ? issuer->key.get() : key;
    if (X509_sign(cert.get(), signer, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
    return cert;
}

Authority make_authority(const std::string& cn) {
    Authority ca;
    ca.key = new_key();
    // A null issuer makes it self-signed. CA:TRUE and keyCertSign are what let a verifier accept
    // it as the issuer of the server certificates.
    ca.cert = make_cert(ca.key.get(), cn, nullptr, 1,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
    return ca;
}

void write_pem(const std::string& path, X509* cert) {
    // Freeing the BIO closes the file, which happens on return and also when the write fails and
    // throws.
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) throw std::runtime_error("cannot write " + path);
}
void write_pem(const std::string& path, EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
    // No cipher and no passphrase are given, so the key is written unencrypted and the simulator
    // can load it without a prompt.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write " + path);
    }
}

struct ServerFiles {
    std::string cert;
    std::string key;
};

// A server certificate for `san` issued by `ca`, written into `dir`.
ServerFiles issue_server_cert(const TempDir& dir, const Authority& ca, const std::string& name,
                              const std::string& san, bool expired = false) {
    Key key = new_key();
    Cert cert = make_cert(key.get(), name, &ca, 2,
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, san}},
                          expired);
    ServerFiles files{dir.file(name + ".crt"), dir.file(name + ".key")};
    write_pem(files.cert, cert.get());
    write_pem(files.key, key.get());
    return files;
}

struct TlsCase {
    const char* name;
    // False has the certificate signed by the authority that SSL_CERT_FILE does not name, so the
    // chain leads to a root unknown to the client.
    bool trusted_issuer;
    std::string san;
    std::string host;  // in the URL
    bool connects;
    std::string reason = {};  // OpenSSL's verify result when it does not connect
    bool expired = false;
};

class Wss : public RelayTaskTest, public ::testing::WithParamInterface<TlsCase> {
public:
    // The trusted authority is made once, before any TLS context exists, and named by
    // SSL_CERT_FILE, which the default verify paths honour.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        trusted_ = std::make_unique<Authority>(make_authority("Depthdeck Test Root"));
        untrusted_ = std::make_unique<Authority>(make_authority("Unknown Root"));
        const std::string ca_file = dir_->file("trusted-ca.pem");
        write_pem(ca_file, trusted_->cert.get());
        ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    }
    static void TearDownTestSuite() {
        trusted_.reset();
        untrusted_.reset();
        dir_.reset();
    }

protected:
    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<Authority> trusted_;
    static std::unique_ptr<Authority> untrusted_;
};
std::unique_ptr<TempDir> Wss::dir_;
std::unique_ptr<Authority> Wss::trusted_;
std::unique_ptr<Authority> Wss::untrusted_;

TEST_P(Wss, VerifiesTheChainAndTheHostName) {
    const TlsCase& c = GetParam();
    ServerFiles files = issue_server_cert(*dir_, c.trusted_issuer ? *trusted_ : *untrusted_,
                                          c.name, c.san, c.expired);
    RelaySim sim = RelaySim::start(
        {"--mode", "market", "--rate", "50", "--tls-cert", files.cert, "--tls-key", files.key},
        {.tls = true});
    // The simulator is reached locally in each case. What varies is the host as written in the
    // URL, since that is what the certificate's alternative names are checked against.
    const std::string url = "wss://" + c.host + ":" + std::to_string(sim.port()) + "/api/ws/l2";
    RelayRun run(pool, url, timed(RelayTimings{50ms, 50ms}));

    if (c.connects) {
        ASSERT_TRUE(wait_line(kInfo, kConnected)) << dump();
        // A depth row is asked for in addition to the connected line, so that the test also covers
        // reading data through the TLS stream and not just the handshake.
        auto got = run.next(run.depth);
        ASSERT_TRUE(got && *got) << "the snapshot's first row arrives over TLS";
        EXPECT_EQ(count(kInfo, kDisconnected), 0u) << dump();
    } else {
        // Two disconnected lines show that a certificate fault is treated like any other failed
        // attempt: it is retried, and the verification fails again.
        ASSERT_TRUE(wait_line(kInfo, kDisconnected, 2)) << dump();
        EXPECT_EQ(count(kInfo, kConnected), 0u);
        const auto lines = relay_lines();
        const std::string prefix = "warning L2 WS connect failed (" + url + "): ";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        // The verify result names the reason, different for each fault.
        EXPECT_NE(lines[0].find("certificate verify failed"), std::string::npos) << lines[0];
        const std::string ending = ": " + c.reason;
        // An "ends with" test. Taking the smaller of the two lengths keeps the subtraction from
        // wrapping around when the line is shorter than the ending. For ": hostname mismatch" the
        // last 19 characters are compared.
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), ending.size())),
                  ending)
            << lines[0];
    }
    run.stop();
    EXPECT_TRUE(run.wait_finished());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Wss,
    ::testing::Values(
        TlsCase{"trusted_by_address", true, "DNS:localhost,IP:127.0.0.1", "127.0.0.1", true},
        TlsCase{"trusted_by_name", true, "DNS:localhost,IP:127.0.0.1", "localhost", true},
        TlsCase{"unknown_authority", false, "DNS:localhost,IP:127.0.0.1", "127.0.0.1", false,
                "unable to get local issuer certificate"},
        TlsCase{"expired", true, "DNS:localhost,IP:127.0.0.1", "127.0.0.1", false,
                "certificate has expired", true},
        TlsCase{"other_host_name", true, "DNS:otherhost", "localhost", false, "hostname mismatch"},
        TlsCase{"other_host_address", true, "DNS:otherhost", "127.0.0.1", false,
                "IP address mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
