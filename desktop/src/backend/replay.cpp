// The replay task: reads the recording entry by entry and feeds each one through the live paths
// at the recorded pace times the speed, with the page's commands (play, pause, speed, seek)
// taken between entries.
#include "backend/replay.hpp"

#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/app_state.hpp"
#include "backend/luld.hpp"
#include "backend/payloads.hpp"
#include "backend/session.hpp"
#include "backend/window_title.hpp"
#include "depthdeck/config.hpp"
#include "depthdeck/log.hpp"
#include "depthdeck/race.hpp"
#include "depthdeck/relay_protocol.hpp"

namespace depthdeck {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kCommandsWaiting = 64;
// How often the page hears where the replay stands while it plays.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// Entries handled at full speed before the task lets the other tasks of the thread run.
constexpr unsigned kEntriesPerTurn = 256;
// How often the end of a catch-up looks whether the depth pump has taken every record.
constexpr auto kDrainPoll = std::chrono::milliseconds(1);

std::int64_t to_ms(std::int64_t ns) { return ns / 1'000'000; }

// Maps recording time to the steady clock at the current speed, from the last (re)start.
struct Pace {
    Clock::time_point anchor_at = Clock::now();
    std::int64_t anchor_t = 0;
    void restart(std::int64_t t) {
        anchor_at = Clock::now();
        anchor_t = t;
    }
    Clock::time_point due(std::int64_t t, double speed) const {
        const double ns = static_cast<double>(t - anchor_t) / speed;
        return anchor_at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::nano>(ns));
    }
};

// Everything the task works with.
struct Run {
    std::shared_ptr<AppHandle> app;  // the window itself (restarts go through it)
    std::shared_ptr<AppState> state;
    Replay& replay;
    std::string symbol;
    RelaySenders out;
    WatchReceiver shutdown;
    FeedReporter feed;
    std::int64_t catch_up_to = -1;  // drawing resumes at this recording time; -1: drawing
    std::int64_t position = 0;
    std::string position_wall;
    bool l2_opened = false;
    bool finished = false;
    std::uint64_t depth_sent = 0;  // book updates sent on the depth channel (clears excepted)
    std::uint64_t prints_sent = 0;  // prints sent on the trade channel
};

void emit_status(Run& run) {
    const RecordingSummary& s = run.replay.summary;
    const double speed = run.replay.speed.get();
    std::string state = run.finished ? "finished"
                        : run.catch_up_to >= 0 ? "seeking"
                        : run.replay.playing.get() ? "playing"
                                                   : "paused";
    (void)run.app->emit(
        "replay-status",
        to_json(ReplayStatusPayload{std::move(state),
                                    speed == config::kReplaySpeedMax ? std::nullopt : std::optional<double>(speed),
                                    to_ms(run.position - s.first_t_ns), to_ms(s.last_t_ns - s.first_t_ns),
                                    run.position_wall.empty() ? s.first_wall : run.position_wall,
                                    s.first_wall, s.last_wall, std::nullopt}));
}

// Lets the other tasks run until `done` holds or the task is asked to stop.
template <class Done>
asio::awaitable<void> yield_until(Run& run, Done done) {
    const auto executor = co_await asio::this_coro::executor;
    while (!done() && !run.shutdown.has_changed()) {
        co_await asio::post(executor, asio::use_awaitable);
    }
}

// A print's side is read against the book as the depth pump has applied it, so the depth
// records sent before a print are applied first, and the book moves on only after the prints
// sent before have been read, as the spacing of live frames lets them be. (Every record but a
// clear counts one update of the session's fresh book.)
asio::awaitable<void> book_caught_up(Run& run) {
    co_await yield_until(run, [&run] {
        const auto applied = run.state->book.with([](const L2Book& b) { return b.update_count; });
        return applied >= run.depth_sent;
    });
}
asio::awaitable<void> prints_caught_up(Run& run) {
    co_await yield_until(run, [&run] { return run.state->prints_taken.load() >= run.prints_sent; });
}

// Feeds one entry through the live paths; false when the session's channels are gone.
asio::awaitable<bool> feed_entry(Run& run, const RecordEntry& entry) {
    // A session stopped on purpose is no feed failure: the last state stays as it was.
    if (entry.event == RecordEvent::Close && entry.text == kRecordedShutdown) co_return true;
    if (entry.feed == RecordFeed::Luld) {
        if (entry.event == RecordEvent::Frame) {
            (void)emit_luld_frame(*run.replay.gate, entry.text);
        } else {
            emit_luld_connection_status(*run.replay.gate, entry.event == RecordEvent::Open);
        }
        co_return true;
    }
    switch (entry.event) {
        case RecordEvent::Frame: {
            DecodedFrame decoded = decode_relay_frame(entry.text);
            const auto* snapshot = std::get_if<SnapshotRows>(&decoded);
            if (std::holds_alternative<DepthUpdate>(decoded) || snapshot) {
                co_await prints_caught_up(run);
                run.depth_sent += snapshot ? snapshot->rows.size() : 1;
            }
            if (std::holds_alternative<TradeUpdate>(decoded)) {
                co_await book_caught_up(run);
                ++run.prints_sent;
            }
            const Delivered delivered = co_await deliver_decoded(run.out, decoded);
            co_return delivered.go_on;
        }
        case RecordEvent::Open: {
            run.feed.report(FeedState::Live);
            if (!run.l2_opened && entry.symbol == run.symbol) {
                run.l2_opened = true;
                co_return true;
            }
            // A later connection (or another symbol's session) starts from an empty book, as a
            // live reconnect does. Named first. GCC12-COROUTINE (see runtime.hpp)
            run.l2_opened = true;
            if (entry.symbol != run.symbol) {
                run.symbol = entry.symbol;
                run.state->symbol.set(run.symbol);
                (void)run.app->set_title(replay_window_title(run.symbol));
                (void)run.app->emit("connection-status",
                                    to_json(ConnectionStatusPayload{true, run.symbol, run.state->ibkr_rows.get()}));
            }
            co_await prints_caught_up(run);
            DepthUpdate clear = DepthUpdate::clear_book();
            const bool delivered = co_await run.out.depth.send(std::move(clear));
            co_return delivered;
        }
        case RecordEvent::Close:
            run.feed.report(FeedState::Down, entry.text);
            co_return true;
    }
    co_return true;
}

// What a command asks of the task.
enum class Step { GoOn, Restart };

Step apply_command(Run& run, Pace& pace, const ReplayCommand& command, std::int64_t& restart_at) {
    Replay& replay = run.replay;
    switch (command.action) {
        case ReplayAction::Play:
            replay.playing.set(true);
            pace.restart(run.position);
            break;
        case ReplayAction::Pause:
            replay.playing.set(false);
            break;
        case ReplayAction::Speed:
            replay.speed.set(command.speed);
            pace.restart(run.position);
            break;
        case ReplayAction::Seek: {
            const std::int64_t target = replay.summary.first_t_ns + command.position_ms * 1'000'000;
            if (target < run.position || run.finished) {
                restart_at = target;
                return Step::Restart;
            }
            run.catch_up_to = target;
            replay.gate->shut();
            break;
        }
    }
    emit_status(run);
    return Step::GoOn;
}

// Waits until the pumps have taken every record sent, then has the next tick draw the book as it
// now stands (with every record and the last volume figures).
asio::awaitable<void> redraw_when_taken(Run& run) {
    while (!run.out.depth.drained() || !run.out.volume.drained() || !run.out.trades.drained() ||
           !run.out.info.drained()) {
        const bool slept = co_await sleep_for(kDrainPoll);
        (void)slept;
    }
    run.state->depth_changed.store(true);
}

// The drawing resumes, with everything up to the position on screen at once.
asio::awaitable<void> resume_drawing(Run& run, Pace& pace) {
    co_await redraw_when_taken(run);
    run.catch_up_to = -1;
    run.replay.gate->open();
    run.state->depth_changed.store(true);  // the tick after the opening draws
    pace.restart(run.position);
    emit_status(run);
}

// True when the shutdown signal asks the task to end.
asio::awaitable<bool> signal_says_stop(Run& run) {
    if (!run.shutdown.has_changed()) co_return false;
    const bool alive = co_await run.shutdown.changed();
    co_return !alive || run.shutdown.borrow();
}

asio::awaitable<void> run_replay(Run& run, ChannelReceiver<ReplayCommand>& commands) {
    auto log = logging::target(logging::kGui);
    StoppedOnExit stopped(run.feed);
    RecordingReader reader(run.replay.path());
    Pace pace;
    run.position = run.replay.summary.first_t_ns;
    pace.restart(run.position);
    // Drawing starts at once or at the position a seek asked for; nothing held from the replay
    // this one replaces is drawn.
    if (run.catch_up_to <= run.position) run.catch_up_to = -1;
    run.replay.gate->restart(run.catch_up_to >= 0);
    std::optional<RecordEntry> entry = reader.next();
    Clock::time_point last_status = Clock::now();
    emit_status(run);
    unsigned since_yield = 0;
    std::int64_t restart_at = -1;

    for (;;) {
        const bool stop = co_await signal_says_stop(run);
        if (stop) co_return;
        if (restart_at >= 0) {
            // The restart's session start stops this session; wait for that (commands meanwhile
            // are dropped).
            auto outcome = co_await race::signal_or_receive(run.shutdown, commands);
            if (outcome.signal_fired && (!outcome.sender_alive || run.shutdown.borrow())) co_return;
            continue;
        }

        // Waits for what the entry's time, the speed and the pause ask; commands come first.
        std::optional<Clock::time_point> wait_until;
        const bool catching_up = run.catch_up_to >= 0;
        if (!entry && !run.finished) {
            run.finished = true;
            // The last state stays on screen, drawn after every record has been taken.
            if (catching_up) {
                co_await resume_drawing(run, pace);
            } else {
                co_await redraw_when_taken(run);
            }
            log->info("Replay finished: {}", run.replay.path());
            emit_status(run);
        }
        const bool playing = run.replay.playing.get();
        const double speed = run.replay.speed.get();
        bool must_wait = run.finished || (!catching_up && !playing);
        if (!must_wait && !catching_up && speed != config::kReplaySpeedMax) {
            const Clock::time_point due = pace.due(entry->t_ns, speed);
            if (due > Clock::now() + std::chrono::milliseconds(1)) {
                must_wait = true;
                wait_until = due;
            }
        }
        if (must_wait || commands.ready()) {
            auto outcome = co_await race::signal_or_receive(run.shutdown, commands,
                                                            wait_until.value_or(Clock::time_point::max()));
            if (outcome.signal_fired && (!outcome.sender_alive || run.shutdown.borrow())) co_return;
            if (outcome.other && *outcome.other) {
                if (apply_command(run, pace, **outcome.other, restart_at) == Step::Restart) {
                    run.replay.gate->shut();
                    (void)spawn_task(
                        run.state->executor,
                        connect_replay(run.app, run.state, run.replay.summary.symbols.front(), restart_at),
                        "replay restart");
                }
            }
            if (outcome.other || outcome.signal_fired || must_wait) continue;
        }

        if (catching_up && entry->t_ns > run.catch_up_to) {
            // Everything up to the target is in: the position is the target.
            run.position = run.catch_up_to;
            co_await resume_drawing(run, pace);
            continue;
        }
        const bool fed = co_await feed_entry(run, *entry);
        if (!fed) co_return;
        run.position = entry->t_ns;
        run.position_wall = std::move(entry->wall);
        entry = reader.next();
        if (Clock::now() - last_status >= kStatusInterval) {
            last_status = Clock::now();
            emit_status(run);
        }
        if (++since_yield == kEntriesPerTurn) {
            since_yield = 0;
            const auto executor = co_await asio::this_coro::executor;
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
}

}  // namespace

Replay::Replay(Executor executor, std::string path, double speed)
    : Replay(executor, std::move(path), speed, make_channel<ReplayCommand>(executor, kCommandsWaiting)) {}

Replay::Replay(Executor executor, std::string path, double initial_speed,
               std::pair<ChannelSender<ReplayCommand>, ChannelReceiver<ReplayCommand>> channel)
    : speed(initial_speed),
      receiver(executor, std::move(channel.second)),
      path_(std::move(path)),
      commands_(std::move(channel.first)) {}

std::string refused_during_replay(std::string_view command) {
    return "Not available during a replay: " + std::string(command) + " needs a live relay";
}

asio::awaitable<void> start_replay(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state) {
    Replay& replay = *state->replay;
    (void)app->set_title(replay_window_title(""));
    replay.summary = scan_recording(replay.path());
    const RecordingSummary& summary = replay.summary;
    auto log = logging::target(logging::kGui);
    if (const auto note = skipped_lines_note(replay.path(), summary)) log->warn("{}", *note);
    if (summary.error) {
        log->error("Replay refused: {}", *summary.error);
        ReplayStatusPayload failed{"failed", std::nullopt, 0, 0, {}, {}, {}, *summary.error};
        (void)app->emit("replay-status", to_json(failed));
        co_return;
    }
    log->info("Replaying {} ({} entries, {} s)", replay.path(), summary.entries,
              (summary.last_t_ns - summary.first_t_ns) / 1'000'000'000);
    replay.gate = std::make_shared<DrawingGate>(app);
    co_await connect_replay(std::move(app), std::move(state), summary.symbols.front(), -1);
}

asio::awaitable<void> replay_background(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                        std::string symbol, RelaySenders out, WatchReceiver shutdown,
                                        FeedObserver on_status, std::int64_t catch_up_to_ns) {
    Replay& replay = *state->replay;
    // Waits until the previous replay task (before a backward seek) has let go.
    auto commands = co_await replay.receiver.lock();
    Run run{std::move(app), state, replay, std::move(symbol), std::move(out), std::move(shutdown),
            FeedReporter(std::move(on_status)), catch_up_to_ns, 0, {}, false, false, 0};
    co_await run_replay(run, *commands);
}

}  // namespace depthdeck
