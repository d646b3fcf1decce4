#include "depthdeck/feed_status.hpp"

#include <utility>

#include "depthdeck/url.hpp"

namespace depthdeck {

std::string_view feed_state_name(FeedState state) {
    switch (state) {
        case FeedState::Connecting:
            return "connecting";
        case FeedState::Live:
            return "live";
        case FeedState::Quiet:
            return "quiet";
        case FeedState::Down:
            return "down";
        case FeedState::Stopped:
            return "stopped";
    }
    return "stopped";
}

std::string quiet_reason(std::chrono::milliseconds quiet_after) {
    const auto ms = quiet_after.count();
    if (ms % 1000 == 0) return "no data for " + std::to_string(ms / 1000) + " s";
    return "no data for " + std::to_string(ms) + " ms";
}

FeedReporter::FeedReporter(FeedObserver observer) : observer_(std::move(observer)) {}

void FeedReporter::report(FeedState state, std::optional<std::string> error) {
    // Failure texts may quote the connection URL, which can carry the key in its query.
    if (error) error = redact_url(*error);
    FeedStatus next{state, std::move(error)};
    if (reported_ && next == current_) return;
    current_ = std::move(next);
    reported_ = true;
    if (observer_) observer_(current_);
}

StoppedOnExit::~StoppedOnExit() {
    try {
        feed_.report(FeedState::Stopped);
    } catch (...) {
        // An observer that cannot take the last report changes nothing about the ending.
    }
}

}  // namespace depthdeck
