// The replay task: reads the recording entry by entry and feeds each one through the live paths
// at the recorded pace times the speed (long gaps shortened), draws the depth stream's ticks
// where the recording puts them, and takes the page's commands (play, pause, speed, seek)
// between entries.
#include "backend/replay.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "backend/app_state.hpp"
#include "backend/depth_snapshot.hpp"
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
// How often the page hears where the replay stands while it plays or reads.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// Entries handled at full speed before the task lets the other tasks of the thread run.
constexpr unsigned kEntriesPerTurn = 256;
// Bytes of the recording read before the task lets the other tasks run, whatever the lines are.
constexpr std::size_t kReadSlice = 256 * 1024;
// The grid of recorded time a recording without tick lines is drawn on (the live tick).
constexpr std::int64_t kGridNs = 100'000'000;
// A gap of more than this much recorded time plays as kShortenedGap, and the page is told.
constexpr std::int64_t kLongGapNs = 60'000'000'000;
constexpr std::chrono::seconds kShortenedGap{1};
constexpr auto kGapNoteFor = std::chrono::seconds(5);
// The longest wait the pacing computes (the clock's arithmetic never overflows).
constexpr double kLongestWaitS = 24.0 * 3600.0;

std::int64_t to_ms(std::int64_t ns) { return ns / 1'000'000; }

// Maps recording time to the steady clock at the current speed, from the last (re)start.
struct Pace {
    Clock::time_point anchor_at = Clock::now();
    std::int64_t anchor_t = 0;
    void restart(std::int64_t t) {
        anchor_at = Clock::now();
        anchor_t = t;
    }
    // When recording time `t` is due; in double arithmetic, held to a day ahead at most.
    Clock::time_point due(std::int64_t t, double speed) const {
        const double wait_s = (static_cast<double>(t) - static_cast<double>(anchor_t)) / 1e9 / speed;
        if (!(wait_s > 0.0)) return anchor_at;
        return anchor_at + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::min(wait_s, kLongestWaitS)));
    }
};

// "10 y", "3 d", "5 h", "2 min": a long span of recorded time, roughly.
std::string gap_text(std::int64_t ns) {
    constexpr std::int64_t kMinute = 60'000'000'000;
    constexpr std::int64_t kHour = 60 * kMinute;
    constexpr std::int64_t kDay = 24 * kHour;
    constexpr std::int64_t kYear = 365 * kDay;
    if (ns >= kYear) return fmt::format("{} y", ns / kYear);
    if (ns >= kDay) return fmt::format("{} d", ns / kDay);
    if (ns >= kHour) return fmt::format("{} h", ns / kHour);
    return fmt::format("{} min", ns / kMinute);
}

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
    bool restarted = false;         // this run replaced one (a seek back)
    std::int64_t position = 0;
    std::string position_wall{};
    bool l2_opened = false;
    bool finished = false;
    // What was sent on each channel (the depth records with the clears), to be matched by what
    // the pumps report taken.
    std::uint64_t depth_sent = 0;
    std::uint64_t prints_sent = 0;
    std::uint64_t volumes_sent = 0;
    // A recording without tick lines: the grid tick that draws what was sent since the last one.
    bool on_grid = false;
    std::optional<std::int64_t> grid_due{};
    // The last tick while catching up to a seek's position (the gate drops it): drawn when the
    // drawing resumes, as playing there would have left it on the page.
    std::optional<std::string> undrawn_tick{};
    // A long gap shortened, said in the statuses for a while.
    std::optional<std::string> note{};
    Clock::time_point note_until{};
};

void emit_status(Run& run) {
    const RecordingSummary& s = run.replay.summary;
    const double speed = run.replay.speed.get();
    std::string state = run.finished ? "finished"
                        : run.catch_up_to >= 0 ? "seeking"
                        : run.replay.playing.get() ? "playing"
                                                   : "paused";
    if (run.note && Clock::now() >= run.note_until) run.note.reset();
    (void)run.app->emit(
        "replay-status",
        to_json(ReplayStatusPayload{
            .state = std::move(state),
            .speed = speed == config::kReplaySpeedMax ? std::nullopt : std::optional<double>(speed),
            .position_ms = to_ms(run.position - s.first_t_ns),
            .span_ms = to_ms(s.last_t_ns - s.first_t_ns),
            .position_wall = run.position_wall.empty() ? s.first_wall : run.position_wall,
            .start_wall = s.first_wall,
            .end_wall = s.last_wall,
            .error = std::nullopt,
            .progress = std::nullopt,
            .note = run.note}));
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
// sent before have been read, as the spacing of live frames lets them be.
asio::awaitable<void> book_caught_up(Run& run) {
    co_await yield_until(run, [&run] { return run.state->taken.depth.load() >= run.depth_sent; });
}
asio::awaitable<void> prints_caught_up(Run& run) {
    co_await yield_until(run, [&run] { return run.state->taken.prints.load() >= run.prints_sent; });
}
// Every pump has handled everything sent to it.
asio::awaitable<void> all_caught_up(Run& run) {
    co_await yield_until(run, [&run] {
        const AppState::PumpProgress& taken = run.state->taken;
        return taken.depth.load() >= run.depth_sent && taken.prints.load() >= run.prints_sent &&
               taken.volumes.load() >= run.volumes_sent;
    });
}

// One tick of the depth stream, at the point of the recording where it fell live (or on the
// grid): drawn once every record, print and volume figure sent before it has been taken, so
// that it shows what it showed live, at any speed.
asio::awaitable<void> tick(Run& run) {
    co_await all_caught_up(run);
    std::string drawn = emit_depth_tick(*run.replay.gate, *run.state);
    if (run.catch_up_to >= 0) run.undrawn_tick = std::move(drawn);
}

// The first grid tick at or after recording time `t` (records come before a tick of the same
// moment, as the depth pump takes a waiting record before its tick).
std::int64_t grid_tick_from(const Run& run, std::int64_t t) {
    const std::int64_t from = run.replay.summary.first_t_ns;
    const std::int64_t ticks = (t - from) / kGridNs + ((t - from) % kGridNs != 0 ? 1 : 0);
    if (ticks > (std::numeric_limits<std::int64_t>::max() - from) / kGridNs) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return from + ticks * kGridNs;
}

// Notes that depth records were sent at recording time `t`: on the grid they draw at its next tick.
void book_changed(Run& run, std::int64_t t) {
    if (run.on_grid && !run.grid_due) run.grid_due = grid_tick_from(run, t);
}

// Feeds one entry through the live paths; false when the session's channels are gone.
asio::awaitable<bool> feed_entry(Run& run, const RecordEntry& entry) {
    // A session stopped on purpose is no feed failure: the last state stays as it was.
    if (entry.event == RecordEvent::Close && entry.text == kRecordedShutdown) co_return true;
    if (entry.feed == RecordFeed::Luld) {
        if (entry.event == RecordEvent::Frame) {
            (void)emit_luld_frame(*run.replay.gate, entry.text);
        } else if (entry.event != RecordEvent::Tick) {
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
                book_changed(run, entry.t_ns);
            }
            if (std::holds_alternative<TradeUpdate>(decoded)) {
                co_await book_caught_up(run);
                ++run.prints_sent;
            }
            if (std::holds_alternative<RtVolumeUpdate>(decoded)) ++run.volumes_sent;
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
                                    to_json(ConnectionStatusPayload{.connected = true,
                                                                    .symbol = run.symbol,
                                                                    .ibkr_rows = run.state->ibkr_rows.get()}));
            }
            co_await prints_caught_up(run);
            DepthUpdate clear = DepthUpdate::clear_book();
            ++run.depth_sent;
            book_changed(run, entry.t_ns);
            const bool delivered = co_await run.out.depth.send(std::move(clear));
            co_return delivered;
        }
        case RecordEvent::Close:
            run.feed.report(FeedState::Down, entry.text);
            co_return true;
        case RecordEvent::Tick:
            // On the grid a tick line is not expected; it is drawn all the same.
            co_await tick(run);
            co_return true;
    }
    co_return true;
}

// Reads the next usable entry of the recording into `entry` (nothing at its end), letting the
// other tasks run between slices of the file however many bad lines it holds. A plain function
// when the entry is at hand, as it nearly always is: no coroutine per entry.
bool read_entry_now(RecordingReader& reader, std::optional<RecordEntry>& entry) {
    RecordingReader::Step step = reader.next_within(kReadSlice);
    entry = std::move(step.entry);
    return !step.more;
}
asio::awaitable<void> read_entry(RecordingReader& reader, std::optional<RecordEntry>& entry) {
    while (!read_entry_now(reader, entry)) {
        const auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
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
            // Held to the recording's span, so that the time cannot overflow.
            const RecordingSummary& s = replay.summary;
            const std::int64_t span_ms = to_ms(s.last_t_ns - s.first_t_ns);
            const std::int64_t target = s.first_t_ns + std::clamp<std::int64_t>(command.position_ms, 0, span_ms) * 1'000'000;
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

// The drawing resumes, with what playing to the position would have drawn on screen at once.
asio::awaitable<void> resume_drawing(Run& run, Pace& pace) {
    co_await all_caught_up(run);
    run.catch_up_to = -1;
    run.replay.gate->open();
    if (run.undrawn_tick) {
        (void)run.replay.gate->emit("depth-update", std::move(*run.undrawn_tick));
        run.undrawn_tick.reset();
    } else if (run.restarted) {
        // Back before the first tick: the page still shows a later book.
        run.state->depth_changed.store(true);
    }
    run.restarted = false;
    pace.restart(run.position);
    emit_status(run);
}

// True when the shutdown signal asks the task to end.
asio::awaitable<bool> signal_says_stop(Run& run) {
    if (!run.shutdown.has_changed()) co_return false;
    const bool alive = co_await run.shutdown.changed();
    co_return !alive || run.shutdown.borrow();
}

// A gap of recorded time longer than kLongGapNs before `next_t` plays as kShortenedGap.
void shorten_long_gap(Run& run, Pace& pace, std::int64_t next_t, double speed) {
    const std::int64_t from = std::max(run.position, pace.anchor_t);
    if (next_t <= from || next_t - from <= kLongGapNs) return;
    const double shortened_ns = std::chrono::duration<double, std::nano>(kShortenedGap).count() * speed;
    pace.anchor_at = Clock::now();
    pace.anchor_t = next_t - static_cast<std::int64_t>(shortened_ns);
    run.note = "Gap of " + gap_text(next_t - from) + " shortened";
    run.note_until = Clock::now() + kGapNoteFor;
    emit_status(run);
}

asio::awaitable<void> run_replay(Run& run, ChannelReceiver<ReplayCommand>& commands) {
    auto log = logging::target(logging::kGui);
    StoppedOnExit stopped(run.feed);
    RecordingReader reader(run.replay.path());
    Pace pace;
    run.position = run.replay.summary.first_t_ns;
    run.on_grid = !run.replay.summary.has_ticks;
    pace.restart(run.position);
    // Drawing starts at once or at the position a seek asked for; nothing held from the replay
    // this one replaces is drawn.
    if (run.catch_up_to <= run.position) run.catch_up_to = -1;
    run.replay.gate->restart(run.catch_up_to >= 0);
    std::optional<RecordEntry> entry;
    if (!read_entry_now(reader, entry)) co_await read_entry(reader, entry);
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

        // The next thing to play: a grid tick due before the next entry, or that entry (an entry
        // of the tick's own moment first).
        const bool grid_next = run.grid_due && (!entry || *run.grid_due < entry->t_ns);
        const bool catching_up = run.catch_up_to >= 0;
        if (!grid_next && !entry && !run.finished) {
            run.finished = true;
            // The last state stays on screen, once every record has been taken.
            if (catching_up) {
                co_await resume_drawing(run, pace);
            } else {
                co_await all_caught_up(run);
            }
            log->info("Replay finished: {}", run.replay.path());
            emit_status(run);
        }
        const std::int64_t next_t = grid_next ? *run.grid_due : entry ? entry->t_ns : run.position;

        // Waits for what the next time, the speed and the pause ask; commands come first.
        std::optional<Clock::time_point> wait_until;
        const bool playing = run.replay.playing.get();
        const double speed = run.replay.speed.get();
        bool must_wait = run.finished || (!catching_up && !playing);
        if (!must_wait && !catching_up && speed != config::kReplaySpeedMax) {
            shorten_long_gap(run, pace, next_t, speed);
            const Clock::time_point due = pace.due(next_t, speed);
            if (due > Clock::now() + std::chrono::milliseconds(1)) {
                must_wait = true;
                wait_until = due;
            }
        }
        if (must_wait || commands.ready()) {
            auto outcome = co_await race::signal_or_receive(run.shutdown, commands,
                                                            wait_until.value_or(Clock::time_point::max()));
            if (outcome.signal_fired && (!outcome.sender_alive || run.shutdown.borrow())) co_return;
            if (outcome.other && outcome.other->record) {
                if (apply_command(run, pace, *outcome.other->record, restart_at) == Step::Restart) {
                    run.replay.gate->shut();
                    (void)spawn_task(
                        run.state->executor,
                        connect_replay(run.app, run.state, run.replay.summary.symbols.front(), restart_at),
                        "replay restart");
                }
            }
            if (outcome.other || outcome.signal_fired || must_wait) continue;
        }

        if (catching_up && next_t > run.catch_up_to) {
            // Everything up to the target is in: the position is the target.
            run.position = run.catch_up_to;
            co_await resume_drawing(run, pace);
            continue;
        }
        if (grid_next) {
            run.grid_due.reset();
            co_await tick(run);
            run.position = std::min(next_t, run.replay.summary.last_t_ns);
        } else {
            const bool fed = co_await feed_entry(run, *entry);
            if (!fed) co_return;
            run.position = entry->t_ns;
            run.position_wall = std::move(entry->wall);
            if (!read_entry_now(reader, entry)) co_await read_entry(reader, entry);
        }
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

// The status of a recording being read: how far through the file.
void emit_reading(AppHandle& app, double progress) {
    (void)app.emit("replay-status", to_json(ReplayStatusPayload{.state = "reading", .progress = progress}));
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
    // Read a slice at a time, the page told how far, the window answering all the while.
    {
        RecordingScan scan(replay.path());
        const auto executor = co_await asio::this_coro::executor;
        Clock::time_point told = Clock::now();
        emit_reading(*app, 0.0);
        while (scan.step(kReadSlice)) {
            if (Clock::now() - told >= kStatusInterval) {
                told = Clock::now();
                emit_reading(*app, scan.progress());
            }
            co_await asio::post(executor, asio::use_awaitable);
        }
        replay.summary = scan.finish();
    }
    const RecordingSummary& summary = replay.summary;
    auto log = logging::target(logging::kGui);
    if (const auto note = skipped_lines_note(replay.path(), summary)) log->warn("{}", *note);
    if (summary.error) {
        log->error("Replay refused: {}", *summary.error);
        ReplayStatusPayload failed{.state = "failed", .error = *summary.error};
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
    Run run{.app = std::move(app),
            .state = state,
            .replay = replay,
            .symbol = std::move(symbol),
            .out = std::move(out),
            .shutdown = std::move(shutdown),
            .feed = FeedReporter(std::move(on_status)),
            .catch_up_to = catch_up_to_ns,
            .restarted = catch_up_to_ns >= 0};
    co_await run_replay(run, *commands);
}

}  // namespace depthdeck
