/*
 * Builds the shared state and carries out the life of its tasks: a handle is stored in a slot,
 * signalled through its stop slot, then taken out, cancelled and joined. Stopping empties the
 * slots, so a second stop finds nothing to do.
 */
#include "backend/app_state.hpp"

#include <utility>

namespace depthdeck {

// Later members are built from the executor member, since ex has been moved from; this relies on
// executor being declared first in the struct.
AppState::AppState(Executor ex, std::size_t initial_depth, std::int32_t initial_ibkr_rows,
                   bool initial_luld_enabled, AppSettings initial_settings,
                   SessionTimings session_timings)
    : executor(std::move(ex)),
      timings(session_timings),
      book(L2Book::make("")),
      ibkr_rows(initial_ibkr_rows),
      depth(initial_depth),
      pumps(executor),
      total_volume(0.0),
      vwap(0.0),
      stats_visible(true),
      always_on_top(false),
      luld_enabled(initial_luld_enabled),
      luld_task(executor),
      settings(std::move(initial_settings)),
      connect_lock(executor) {}

asio::awaitable<void> store_task(TaskSlot& slot, TaskHandle handle) {
    auto locked = co_await slot.lock();
    *locked = std::move(handle);
}

asio::awaitable<void> stop_task(TaskSlot& slot) {
    auto locked = co_await slot.lock();
    std::optional<TaskHandle> handle = std::exchange(*locked, std::nullopt);
    if (handle) {
        co_await cancel_and_join(std::move(*handle));
    }
}

void signal_stop(StopSlot& stop, FeedSlot& feed) {
    std::optional<WatchSender> sender =
        stop.with([](auto& slot) { return std::exchange(slot, std::nullopt); });
    // The sender is used after its lock is released.
    if (sender) {
        sender->send(true);
        sender.reset();
    }
    std::shared_ptr<FeedPublisher> publisher =
        feed.with([](auto& slot) { return std::exchange(slot, nullptr); });
    if (publisher) publisher->close();
}

}  // namespace depthdeck
