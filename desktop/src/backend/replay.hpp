// Replaying a recording in the viewer ("--replay"): a replay session is a session whose relay
// task is replaced by a task that reads the recording and hands its relay frames to the same
// decoder and channels (so the pumps, book and statistics are the live ones), and its LULD frames
// to the same LULD event path, at the recorded pace times the speed. The depth pump's emissions
// fall where the recording's tick lines put them (a recording without them: on a 100-ms grid of
// its recorded time), each drawn once the pumps have taken everything sent before it, so the
// statistics and everything else derived at a tick are as live at any speed, and a seek lands on
// the state playing there gives. The page steers it with the replay_control command and hears
// "replay-status".
// Thread-safety: Replay's methods may be called from any thread; the task runs on its strand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "backend/app_handle.hpp"
#include "backend/drawing_gate.hpp"
#include "depthdeck/feed_status.hpp"
#include "depthdeck/recording_reader.hpp"
#include "depthdeck/relay_delivery.hpp"
#include "depthdeck/runtime.hpp"

namespace depthdeck {

struct AppState;

enum class ReplayAction { Play, Pause, Speed, Seek };

struct ReplayCommand {
    ReplayAction action = ReplayAction::Play;
    double speed = 1.0;           // Speed: a factor, or config::kReplaySpeedMax
    std::int64_t position_ms = 0;  // Seek: from the start of the recording
};

// The replay of the run: its recording, how it is played, and the page's commands on their way
// to the running replay task (each replay task holds the receiving end while it runs).
class Replay {
public:
    Replay(Executor executor, std::string path, double speed);

    const std::string& path() const { return path_; }
    // Queues a page command; false when too many are waiting.
    bool command(const ReplayCommand& command) { return commands_.try_send(command); }

    // Set once by start_replay, before the first replay task runs.
    RecordingSummary summary;
    std::shared_ptr<DrawingGate> gate;
    // How the replay plays; kept across the restart a backward seek makes.
    Guarded<double> speed;
    Guarded<bool> playing{true};
    AsyncGuarded<ChannelReceiver<ReplayCommand>> receiver;

private:
    Replay(Executor executor, std::string path, double speed,
           std::pair<ChannelSender<ReplayCommand>, ChannelReceiver<ReplayCommand>> channel);
    std::string path_;
    ChannelSender<ReplayCommand> commands_;
};

// Reads the recording of state->replay a slice at a time (the page hears "reading" with the
// progress; the runtime stays free for the commands) and, when it holds something usable,
// starts a replay session on its first symbol. A file that cannot be used is refused with one ERROR line and a
// "replay-status" event that says why; the window stays up without a session.
asio::awaitable<void> start_replay(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state);

// The replay task of a session, in the place of the relay task: feeds `out` from the recording
// from its start, drawing nothing (through the replay's gate) before `catch_up_to_ns`. Ends on
// the shutdown signal or when a channel is found closed.
asio::awaitable<void> replay_background(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                        std::string symbol, RelaySenders out, WatchReceiver shutdown,
                                        FeedObserver on_status, std::int64_t catch_up_to_ns);

// The error text of a command that needs a live relay, during a replay.
std::string refused_during_replay(std::string_view command);

}  // namespace depthdeck
