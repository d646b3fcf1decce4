// The backend's shared state, one instance for the whole process, shared by reference counting
// with every command and task. Every field has its own lock: short fields a std::mutex that is
// never held across co_await; the task slots and connect_lock an async lock. When several are
// needed at once they are taken in the order symbol, connected, depth, ibkr_rows, company_info,
// stats_visible, always_on_top.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "depthdeck/book.hpp"
#include "depthdeck/metrics.hpp"
#include "depthdeck/recording_writer.hpp"
#include "depthdeck/trade_flow.hpp"
#include "depthdeck/feed_status.hpp"
#include "depthdeck/runtime.hpp"
#include "backend/feed_publisher.hpp"
#include "backend/payloads.hpp"
#include "backend/settings_origin.hpp"
#include "backend/view_store.hpp"

namespace depthdeck {

class Replay;

struct AppSettings {
    std::string remote;
    std::optional<std::string> api_key;
    std::string luld_ws_url;
    bool operator==(const AppSettings&) const = default;
};

// Durations of the session's tasks; tests shorten them.
struct SessionTimings {
    std::chrono::milliseconds depth_tick{100};
    std::chrono::milliseconds reconnect_wait{5000};
    std::chrono::milliseconds frame_wait{60000};
    std::chrono::milliseconds quiet_after{kQuietAfter};
};

using FeedSlot = Guarded<std::shared_ptr<FeedPublisher>>;

// The display depth's range: the page's slider spans it; the commands raise a smaller depth to
// the minimum, and the start-up depth is held inside it.
inline constexpr std::size_t kMinDepth = 10;
inline constexpr std::size_t kMaxDepth = 50;

using TaskSlot = AsyncGuarded<std::optional<TaskHandle>>;

// Stores a freshly spawned task in its (empty) slot.
asio::awaitable<void> store_task(TaskSlot& slot, TaskHandle handle);
// Takes the task out of its slot, cancels it and waits for it to finish, holding the slot all
// the while so that nobody stores a new task into it meanwhile. An empty slot: nothing to do.
asio::awaitable<void> stop_task(TaskSlot& slot);

// The task slots of a session's four pumps, in the order they start and stop.
struct PumpTasks {
    explicit PumpTasks(const Executor& executor)
        : depth(executor), trades(executor), rtvolume(executor), info(executor) {}
    TaskSlot depth;
    TaskSlot trades;
    TaskSlot rtvolume;
    TaskSlot info;
    std::array<TaskSlot*, 4> in_order() { return {&depth, &trades, &rtvolume, &info}; }
};

using StopSlot = Guarded<std::optional<WatchSender>>;
// Sends the stop signal kept in `stop` (once: the slot is emptied) and closes the publisher kept
// in `feed`, so that the page hears at once that the feed stopped and nothing from it after,
// whenever its task gets to end.
void signal_stop(StopSlot& stop, FeedSlot& feed);

struct AppState {
    // Initial values: the start-up depth, ibkr_rows, luld_enabled and settings.
    AppState(Executor executor, std::size_t depth, std::int32_t ibkr_rows, bool luld_enabled,
             AppSettings settings, SessionTimings timings = {});

    Executor executor;  // the runtime's thread pool; every task gets its own strand of it
    SessionTimings timings;

    Guarded<L2Book> book;
    Guarded<MetricsTracker> metrics;
    Guarded<VolumeAtPrice> volume_at_price;  // of the running session
    Guarded<std::optional<std::string>> symbol;
    Guarded<std::optional<CompanyInfoPayload>> company_info;
    Guarded<bool> connected;
    Guarded<std::int32_t> ibkr_rows;
    Guarded<std::size_t> depth;
    StopSlot shutdown_tx;
    PumpTasks pumps;
    FeedSlot relay_feed;  // the running session's relay feed reports, or null
    Guarded<double> total_volume;
    Guarded<double> vwap;
    Guarded<bool> stats_visible;
    Guarded<bool> always_on_top;
    Guarded<bool> luld_enabled;
    StopSlot luld_shutdown_tx;
    TaskSlot luld_task;
    FeedSlot luld_feed;  // the running LULD task's feed reports, or null
    Guarded<AppSettings> settings;
    // Where each URL of `settings` came from. Written together with `settings`, both locks held
    // (settings first), so that a reader holding both sees a matching pair.
    Guarded<SettingsOrigin> settings_origin;
    AsyncMutex connect_lock;
    std::atomic<bool> depth_changed{false};
    // What the session's pumps have handled so far. A replay feeds them in step with it, so that
    // a print is read against the book it came with and every tick sees what it saw live.
    struct PumpProgress {
        std::atomic<std::uint64_t> depth{0};    // depth records applied to the book (clears too)
        std::atomic<std::uint64_t> prints{0};   // prints read the side of and sent on
        std::atomic<std::uint64_t> volumes{0};  // volume records stored
        void reset() {
            depth.store(0);
            prints.store(0);
            volumes.store(0);
        }
    };
    PumpProgress taken;
    // What the window remembers between runs; none in tests that do not need it.
    std::shared_ptr<ViewStore> view;
    // The recorder of "--record", or null. Set before the first task starts, never changed.
    std::shared_ptr<Recorder> recorder;
    // The replay of "--replay", or null (a live run). Set before the first task starts.
    std::shared_ptr<Replay> replay;
    // Why the command line was not used, for the window to show; none when it was. Set before
    // the first task starts, never changed.
    std::optional<std::string> startup_warning;
};

}  // namespace depthdeck
