/*
 * Keeps the view state in memory and saves it some time after a change, so that changes close
 * together share one write. update marks the state dirty and arms the timer unless it is already
 * running; when it expires, flush copies the state under mutex_ and writes the copy with only
 * write_mutex_ held, so get and update do not wait for the disk.
 */
#include "backend/view_store.hpp"

#include <utility>

#include <boost/asio/post.hpp>

#include "depthdeck/log.hpp"

namespace depthdeck {

std::shared_ptr<ViewStore> ViewStore::create(Executor executor,
                                             std::optional<std::filesystem::path> path,
                                             ViewState initial, std::chrono::milliseconds interval) {
    // arm_timer calls shared_from_this, which needs a shared_ptr to own the object already.
    return std::shared_ptr<ViewStore>(
        new ViewStore(std::move(executor), std::move(path), std::move(initial), interval));
}

ViewStore::ViewStore(Executor executor, std::optional<std::filesystem::path> path,
                     ViewState initial, std::chrono::milliseconds interval)
    : strand_(asio::make_strand(std::move(executor))),
      timer_(strand_),
      path_(std::move(path)),
      interval_(interval),
      state_(std::move(initial)) {}

ViewState ViewStore::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void ViewStore::update(const std::function<void(ViewState&)>& change) {
    std::lock_guard lock(mutex_);
    // Working on a copy leaves state_ untouched if `change` throws, and lets an update without
    // effect be recognized.
    ViewState next = state_;
    change(next);
    if (next == state_) return;
    state_ = std::move(next);
    dirty_ = true;
    if (timer_armed_) return;  // the pending write takes this change along
    timer_armed_ = true;
    arm_timer();
}

void ViewStore::arm_timer() {
    // Posted so that timer_ is used only on its strand, whichever thread calls update; `self`
    // keeps the store alive until the write.
    asio::post(strand_, [self = shared_from_this()] {
        self->timer_.expires_after(self->interval_);
        self->timer_.async_wait([self](const boost::system::error_code&) {
            {
                std::lock_guard lock(self->mutex_);
                // Cleared before flush takes its copy, so a change arriving after the copy arms a
                // new timer.
                self->timer_armed_ = false;
            }
            self->flush();
        });
    });
}

void ViewStore::flush() {
    // Held for the whole write, so an older snapshot cannot land after a newer one.
    std::lock_guard write_lock(write_mutex_);
    ViewState snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return;
        dirty_ = false;
        snapshot = state_;
    }
    if (!path_) return;
    if (auto failure = save_view_file(*path_, snapshot)) {
        logging::target(logging::kGui)->warn("View file {} not written: {}", path_->string(), *failure);
        return;
    }
    std::lock_guard lock(mutex_);
    ++writes_;
}

std::size_t ViewStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace depthdeck
