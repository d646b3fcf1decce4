#include "shell/shell_link.hpp"

#include <chrono>
#include <utility>

#include <glib.h>

#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace depthdeck::shell {

namespace {
// Below redraws and input: a steady stream of events must not starve them.
constexpr int kFlushPriority = G_PRIORITY_DEFAULT_IDLE;
}  // namespace

void ShellLink::attach(Shell* shell) {
    shell_ = shell;
    std::lock_guard lock(mutex_);
    if (!events_.empty()) schedule_flush_locked();
}

void ShellLink::detach() {
    shell_ = nullptr;
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
}

void ShellLink::page_loading() { page_ready_ = false; }

void ShellLink::page_loaded() {
    page_ready_ = true;
    std::lock_guard lock(mutex_);
    if (!events_.empty() && !closed_) schedule_flush_locked();
}

bool ShellLink::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

ErrorText ShellLink::queue_event(std::string_view name, std::string payload) {
    std::lock_guard lock(mutex_);
    if (closed_) return ErrorText("window closed");
    if (auto refused = events_.push(name, std::move(payload))) return refused;
    schedule_flush_locked();
    return std::nullopt;
}

void ShellLink::schedule_flush_locked() {
    if (std::exchange(flush_scheduled_, true)) return;
    // One flush delivers everything queued until it runs.
    defer_on_main([self = shared_from_this()] { self->flush_events(); }, kFlushPriority);
}

void ShellLink::flush_events() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_flush_at_) {
        // Too soon after the last batch; the flush stays scheduled, so nothing schedules another.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_flush_at_ - now);
        defer_on_main_after(wait, [self = shared_from_this()] { self->flush_events(); },
                            kFlushPriority);
        return;
    }
    std::vector<PageEvent> batch;
    {
        std::lock_guard lock(mutex_);
        flush_scheduled_ = false;
        // While a batch is still running in the page, later events wait for the next one.
        if (in_flight_ || !page_ready_ || shell_ == nullptr) return;
        batch = events_.take();
    }
    if (batch.empty()) return;
    next_flush_at_ = now + kBatchPeriod;
    in_flight_ = true;
    shell_->deliver_events(batch, [self = shared_from_this()] { self->delivered(); });
}

void ShellLink::delivered() {
    in_flight_ = false;
    std::lock_guard lock(mutex_);
    if (!events_.empty() && !closed_) schedule_flush_locked();
}

}  // namespace depthdeck::shell
