/*
 * Gathers page events queued from different threads into one list and hands them to the window as
 * a batch on the main thread. The event that finds no flush pending schedules one, and later
 * events join its batch. Closing drops what still waits.
 */
#include "shell_link.hpp"

#include <utility>

#include "main_thread.hpp"
#include "window.hpp"

namespace depthdeck::shell {

void ShellLink::attach(Shell* shell) { shell_ = shell; }

void ShellLink::detach() {
    shell_ = nullptr;
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
}

bool ShellLink::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

ErrorText ShellLink::queue_event(std::string_view name, std::string payload) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return ErrorText("window closed");
        if (events_.size() >= kMaxQueuedEvents) return ErrorText("event queue full");
        events_.push_back(PageEvent{std::string(name), std::move(payload)});
        schedule = !std::exchange(flush_scheduled_, true);
    }
    if (schedule) {
        // One flush per loop turn delivers everything queued until it runs.
        defer_on_main([self = shared_from_this()] { self->flush_events(); });
    }
    return std::nullopt;
}

void ShellLink::flush_events() {
    std::vector<PageEvent> batch;
    {
        std::lock_guard lock(mutex_);
        // Reset under the same lock as the swap, so an event arriving after it schedules a flush
        // of its own instead of waiting unscheduled.
        flush_scheduled_ = false;
        batch.swap(events_);
    }
    if (!batch.empty() && shell_ != nullptr) shell_->deliver_events(batch);
}

}  // namespace depthdeck::shell
