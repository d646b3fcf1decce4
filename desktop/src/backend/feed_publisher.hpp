// Tells the page the state of one feed of one session or LULD task with "feed-status" events,
// once per change, until that session or task is over. A feed task ends on its own schedule, so
// what the task of a finished session still reports is dropped: it would describe a feed that
// is no longer the page's.
// Thread-safety: every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/app_handle.hpp"
#include "depthdeck/feed_status.hpp"

namespace depthdeck {

inline constexpr const char* kRelayFeed = "l2";
inline constexpr const char* kLuldFeed = "luld";

class FeedPublisher : public std::enable_shared_from_this<FeedPublisher> {
public:
    // Use make(): the observer keeps the publisher alive.
    static std::shared_ptr<FeedPublisher> make(std::shared_ptr<AppHandle> app, std::string feed);
    FeedPublisher(std::shared_ptr<AppHandle> app, std::string feed);

    // The observer to give the feed's task.
    FeedObserver observer();
    // Emits "feed-status" when `status` differs from the last one and the publisher is open.
    void publish(const FeedStatus& status);
    // Emits "stopped" (unless that was the last state) and drops every later report.
    void close();

private:
    void emit_locked(const FeedStatus& status);

    std::shared_ptr<AppHandle> app_;
    const std::string feed_;
    std::mutex mutex_;
    bool open_ = true;
    std::optional<FeedStatus> last_;
};

}  // namespace depthdeck
