/*
 * Forwards a feed's reports to the page while open_ holds, through a callback that shares
 * ownership of the publisher. publish and close both end in emit_locked, which skips a status
 * equal to last_, error text included.
 */
#include "backend/feed_publisher.hpp"

#include <utility>

#include "backend/payloads.hpp"

namespace depthdeck {

std::shared_ptr<FeedPublisher> FeedPublisher::make(std::shared_ptr<AppHandle> app, std::string feed) {
    return std::make_shared<FeedPublisher>(std::move(app), std::move(feed));
}

FeedPublisher::FeedPublisher(std::shared_ptr<AppHandle> app, std::string feed)
    : app_(std::move(app)), feed_(std::move(feed)) {}

FeedObserver FeedPublisher::observer() {
    return [self = shared_from_this()](const FeedStatus& status) { self->publish(status); };
}

void FeedPublisher::publish(const FeedStatus& status) {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    emit_locked(status);
}

void FeedPublisher::close() {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    // Goes out before open_ falls and under the same lock, so no late report can follow it; a
    // second close returns above.
    emit_locked(FeedStatus{FeedState::Stopped, std::nullopt});
    open_ = false;
}

void FeedPublisher::emit_locked(const FeedStatus& status) {
    if (last_ == status) return;
    last_ = status;
    // Held across the emission so that two reports reach the page in the order they were made.
    (void)app_->emit("feed-status", to_json(FeedStatusPayload{feed_, std::string(feed_state_name(status.state)),
                                                              status.error}));
}

}  // namespace depthdeck
