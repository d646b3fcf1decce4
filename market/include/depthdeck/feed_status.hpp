// The state of one data feed (the relay connection, the LULD band) as its task sees it, and the
// reporter through which the task tells an observer about every change.
// Thread-safety: a FeedReporter belongs to one task and is used only on that task's strand; the
// observer is called there and must not block.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

enum class FeedState {
    Connecting,  // an attempt to open the connection is under way
    Live,        // the connection is open and the subscribe request was sent
    Quiet,       // live, but no frame of any kind arrived for the quiet time
    Down,        // the connection failed or was lost; a new attempt follows after the wait
    Stopped,     // the task has ended
};

// "connecting", "live", "quiet", "down" or "stopped".
std::string_view feed_state_name(FeedState state);

struct FeedStatus {
    FeedState state = FeedState::Connecting;
    std::optional<std::string> error;  // why the feed is down or quiet; never holds an API key

    bool operator==(const FeedStatus&) const = default;
};

using FeedObserver = std::function<void(const FeedStatus&)>;

// How long a live feed may go without any frame (pings and heartbeats included) before it is
// reported quiet. The connection itself is kept: only the report changes.
inline constexpr std::chrono::milliseconds kQuietAfter{10000};

// The reason shown for a quiet feed, such as "no data for 10 s".
std::string quiet_reason(std::chrono::milliseconds quiet_after);

// Calls the observer with each new status, once per change; an empty observer is never called.
class FeedReporter {
public:
    explicit FeedReporter(FeedObserver observer = {});

    // Reports `state`; `error` is passed through the API-key redaction first.
    void report(FeedState state, std::optional<std::string> error = std::nullopt);
    FeedState state() const { return current_.state; }

private:
    FeedObserver observer_;
    FeedStatus current_;
    bool reported_ = false;
};

// Reports the feed stopped when it leaves scope, however the task ends (also when cancelled).
class StoppedOnExit {
public:
    explicit StoppedOnExit(FeedReporter& feed) : feed_(feed) {}
    StoppedOnExit(const StoppedOnExit&) = delete;
    StoppedOnExit& operator=(const StoppedOnExit&) = delete;
    ~StoppedOnExit();

private:
    FeedReporter& feed_;
};

}  // namespace depthdeck
