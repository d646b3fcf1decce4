// RecordingApp: the test stand-in for the window. It records every call made through the
// application-handle interface and lets a test wait until the backend has done something.
//
//   depthdeck::fakes::RecordingApp app;
//   run_something(app);                                       // backend code takes AppHandle&
//   ASSERT_TRUE(app.wait_for_count("depth-update", 2));       // waits up to 5 s by default
//   auto first = app.events_named("depth-update").at(0);
//   boost::json::value v = first.json();                      // or parse_payload(first.payload)
//   EXPECT_EQ(app.titles().back(), "Depthdeck - AAPL");
//
// Recorded, in call order: emitted events (name + payload text), titles set, always-on-top
// switches and close calls; `actions()` gives all of them as one ordered list of short texts
// ("emit:<name>", "title:<text>", "on_top:true|false", "close") for checks of relative order.
// Failures: `fail_emit`, `fail_always_on_top` and `fail_close_window` set the error text the
// corresponding call returns (nothing = success); a failing call is still recorded. set_title
// always succeeds.
//
// Thread-safety: every method may be called from any thread. The wait helpers block the calling
// thread (never call them from a coroutine running on the io_context they wait for, unless that
// io_context has other threads). Predicates given to `wait_until` run under the fake's lock and
// must not call back into the fake.
#pragma once

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/app_handle.hpp"

namespace depthdeck::fakes {

// One emitted event.
struct RecordedEvent {
    std::string name;
    std::string payload;

    // The payload parsed as JSON; throws (failing the test) when it is not valid JSON.
    boost::json::value json() const { return boost::json::parse(payload); }
};

// Parses a payload text; throws (failing the test) when it is not valid JSON.
inline boost::json::value parse_payload(std::string_view payload) {
    return boost::json::parse(payload);
}

class RecordingApp final : public AppHandle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    RecordingApp() = default;
    RecordingApp(const RecordingApp&) = delete;
    RecordingApp& operator=(const RecordingApp&) = delete;

    // --- AppHandle -------------------------------------------------------------------------

    ErrorText emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex_);
        actions_.push_back("emit:" + std::string(name));
        events_.push_back(RecordedEvent{std::string(name), std::move(payload)});
        changed_.notify_all();
        return emit_error_;
    }

    ErrorText set_title(std::string title) override {
        std::lock_guard lock(mutex_);
        actions_.push_back("title:" + title);
        titles_.push_back(std::move(title));
        changed_.notify_all();
        return std::nullopt;
    }

    ErrorText set_always_on_top(bool enabled) override {
        std::lock_guard lock(mutex_);
        actions_.push_back(enabled ? "on_top:true" : "on_top:false");
        always_on_top_calls_.push_back(enabled);
        changed_.notify_all();
        return always_on_top_error_;
    }

    ErrorText set_zoom(int percent) override {
        std::lock_guard lock(mutex_);
        actions_.push_back("zoom:" + std::to_string(percent));
        changed_.notify_all();
        return std::nullopt;
    }

    ErrorText close_window() override {
        std::lock_guard lock(mutex_);
        actions_.push_back("close");
        ++close_calls_;
        changed_.notify_all();
        return close_error_;
    }

    // --- Configuration ---------------------------------------------------------------------

    // The error text later emit / set_always_on_top / close_window calls return; nothing = ok.
    void fail_emit(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        emit_error_ = std::move(text);
    }
    void fail_always_on_top(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        always_on_top_error_ = std::move(text);
    }
    void fail_close_window(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        close_error_ = std::move(text);
    }

    // Forgets everything recorded so far (the failure settings stay).
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        titles_.clear();
        always_on_top_calls_.clear();
        close_calls_ = 0;
        actions_.clear();
    }

    // --- Inspection (copies, safe while the backend keeps running) -------------------------

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events called `name`, in emission order.
    std::vector<RecordedEvent> events_named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }
    // The number of events called `name`.
    std::size_t count(std::string_view name) const {
        std::lock_guard lock(mutex_);
        return count_locked(name);
    }
    // The last event called `name`, if any.
    std::optional<RecordedEvent> last(std::string_view name) const {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->name == name) return *it;
        }
        return std::nullopt;
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex_);
        return titles_;
    }
    std::vector<bool> always_on_top_calls() const {
        std::lock_guard lock(mutex_);
        return always_on_top_calls_;
    }
    std::size_t close_calls() const {
        std::lock_guard lock(mutex_);
        return close_calls_;
    }
    // Every call in order: "emit:<name>", "title:<text>", "on_top:true|false", "close".
    std::vector<std::string> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }

    // --- Waiting ---------------------------------------------------------------------------

    // Waits until `pred(events)` holds for the recorded events; false on timeout.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                    std::chrono::milliseconds timeout = kDefaultTimeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, Clock::now() + timeout, [&] { return pred(events_); });
    }

    // Waits until at least `n` events called `name` were emitted; false on timeout.
    bool wait_for_count(std::string_view name, std::size_t n,
                        std::chrono::milliseconds timeout = kDefaultTimeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, Clock::now() + timeout,
                                   [&] { return count_locked(name) >= n; });
    }

    // Waits for the first event called `name` whose parsed payload satisfies `pred` (any event
    // of that name when no predicate is given), also among those already recorded.
    std::optional<RecordedEvent> wait_for_event(
        std::string_view name,
        const std::function<bool(const boost::json::value&)>& pred = nullptr,
        std::chrono::milliseconds timeout = kDefaultTimeout) const {
        std::unique_lock lock(mutex_);
        std::optional<RecordedEvent> found;
        std::size_t checked = 0;  // events before this index were already looked at
        changed_.wait_until(lock, Clock::now() + timeout, [&] {
            for (; checked < events_.size(); ++checked) {
                const auto& e = events_[checked];
                if (e.name != name) continue;
                if (!pred || pred(boost::json::parse(e.payload))) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until the number of recorded actions of any kind reaches `n`; false on timeout.
    bool wait_for_actions(std::size_t n, std::chrono::milliseconds timeout = kDefaultTimeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, Clock::now() + timeout,
                                   [&] { return actions_.size() >= n; });
    }

private:
    std::size_t count_locked(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& e : events_) n += (e.name == name) ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<std::string> titles_;
    std::vector<bool> always_on_top_calls_;
    std::size_t close_calls_ = 0;
    std::vector<std::string> actions_;
    ErrorText emit_error_;
    ErrorText always_on_top_error_;
    ErrorText close_error_;
};

}  // namespace depthdeck::fakes
