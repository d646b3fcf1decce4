// The small async pieces the relay client and the backend share, on Boost.Asio coroutines:
//  - Watch: a boolean cell with one sender and any number of receivers; a receiver reads the
//    current value, awaits the next change and learns that the sender is gone.
//  - Channel: bounded multi-producer single-consumer channel; send waits for room and fails once
//    the receiver is gone; receive reports the end once every sender is gone and it is drained.
//  - AsyncMutex / AsyncGuarded: a first-come-first-served lock that may be held across co_await.
//  - TaskHandle / spawn_task: a coroutine on its own strand that can be cancelled and awaited.
//  - sleep_for; races of a stop signal against one other wait live in race.hpp, and the reader
//    that keeps one WebSocket read outstanding in frame_reader.hpp.
// Thread-safety: every operation may be called from any thread; each awaiting operation supports
// per-operation cancellation. Races (`a || b`) run their branches on the task's strand; there
// Watch::changed and ChannelReceiver::receive take nothing when they lose (the change or value
// stays for the next call), because they commit only in the turn that completes them and only
// when not cancelled. A send is not meant to be raced.
//
// GCC12-COROUTINE: GCC 12.2 miscompiles some coroutine forms: `if (co_await ...) co_return ...`,
// `while (co_await ...)`, and a braced temporary passed by value to a coroutine inside a co_await
// expression (its members are destroyed twice). They crashed (SIGILL, double free), so the code
// names such values first and writes plain statements; every place that does so for this reason
// carries this tag, so that all of them can be revisited together when the compiler moves on.
//
// What may be raced: Watch::changed, ChannelReceiver::receive, timers and sleeps. A socket read is
// never raced: cancelling a WebSocket read is terminal and breaks the stream, so a task that must
// also watch a stop signal or a clock keeps its read outstanding in a FrameReader and races the
// reader's channel instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace depthdeck {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

// Throws the error an awaiting operation ends with when its task is cancelled.
[[noreturn]] void throw_cancelled();

// True for the errors a cancelled wait ends with (operation_aborted, channel_cancelled).
bool is_cancellation(const boost::system::error_code& ec);
// True when `error` only reports a cancellation: such an error code, thrown as a system_error,
// or a race (`a || b`) whose every branch was cancelled (multiple_exceptions holding the first).
bool is_cancellation(std::exception_ptr error);

// Sleeps for `duration` and returns true; a cancelled sleep throws like any cancelled wait.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration);

// ---------------------------------------------------------------------------------------------
// Watch

namespace detail {
struct WatchShared;
struct WatchSlot;

// A sticky one-shot wake-up: a notification made before the waiter starts waiting is kept.
// One waiter at a time, which checks what it waits for before each wait (a notification only
// says "look again").
struct WakeSlot {
    explicit WakeSlot(const Executor& ex) : wakeup(ex, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup;
    void notify() { wakeup.try_send(boost::system::error_code{}); }
    // After a wait was cancelled. Boost 1.81's channel marks itself full when its last waiting
    // receive is cancelled, so every later notify would be dropped until the next wait started:
    // one landing between the waiter's check and its wait was lost, and the waiter slept on.
    // Resetting makes it take notifications again; a stored one it drops came before the
    // waiter's next check, which sees what it announced.
    void recover_from_cancelled_wait() { wakeup.reset(); }
};
}  // namespace detail

class WatchReceiver;

class WatchSender {
public:
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&&) noexcept;
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    ~WatchSender();

    // Stores `value` and wakes every receiver. Storing with no receiver left is not an error.
    void send(bool value);
    // A new receiver that has seen the current value.
    WatchReceiver subscribe() const;

private:
    friend std::pair<WatchSender, WatchReceiver> make_watch(Executor, bool);
    explicit WatchSender(std::shared_ptr<detail::WatchShared> shared);
    void release();
    std::shared_ptr<detail::WatchShared> shared_;
};

class WatchReceiver {
public:
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(WatchReceiver&&) noexcept;
    WatchReceiver(const WatchReceiver&) = delete;
    WatchReceiver& operator=(const WatchReceiver&) = delete;
    ~WatchReceiver();

    // The current value.
    bool borrow() const;
    // True when a value was stored since this receiver last awaited `changed` (or since it was
    // made), or when the sender is gone.
    bool has_changed() const;
    // Waits for the next store; returns (after one trip through the executor) when one happened
    // since the last call. Returns false when the sender is gone (and nothing new was stored),
    // true otherwise. Cancelled, it marks nothing as seen.
    asio::awaitable<bool> changed();
    // `changed` without waiting, for a task that waits on a wake-up slot of its own: nothing when
    // there is no news; otherwise marks it seen and says what `changed` would have returned.
    std::optional<bool> take_change();
    // From now on every store (and the sender's leaving) also notifies `slot`, so that one wait
    // on it covers this cell and, say, a channel (see race::EventWait).
    void wake_also(std::shared_ptr<detail::WakeSlot> slot);
    // Another independent receiver of the same cell.
    WatchReceiver clone() const;

private:
    friend class WatchSender;
    friend std::pair<WatchSender, WatchReceiver> make_watch(Executor, bool);
    WatchReceiver(std::shared_ptr<detail::WatchShared> shared, std::uint64_t seen);
    void release();
    std::shared_ptr<detail::WatchShared> shared_;
    std::shared_ptr<detail::WatchSlot> slot_;
};

// A new cell holding `initial`; `executor` runs the receivers' wake-ups.
std::pair<WatchSender, WatchReceiver> make_watch(Executor executor, bool initial = false);

// ---------------------------------------------------------------------------------------------
// Channel

namespace detail {

// Waits for `slot`'s next notification; a cancelled wait throws operation_aborted.
asio::awaitable<void> wait_for(WakeSlot& slot);
// Suspends once through the calling coroutine's executor, so that the step after it completes
// in the same turn as the operation's result is delivered (see commit_point below).
asio::awaitable<void> yield_once();
// Throws operation_aborted when the calling coroutine has been asked to cancel.
asio::awaitable<void> throw_if_cancelled();

// Shared state of one channel: the buffer, whether each side is still there, and who waits.
template <class T>
struct ChannelCore {
    ChannelCore(Executor ex, std::size_t cap)
        : executor(std::move(ex)),
          capacity(cap == 0 ? 1 : cap),
          receiver_wake(std::make_shared<WakeSlot>(executor)) {}

    Executor executor;
    std::mutex mutex;
    std::deque<T> buffer;
    std::size_t capacity;
    bool senders_alive = true;
    bool receiver_alive = true;
    std::shared_ptr<WakeSlot> receiver_wake;
    std::vector<std::shared_ptr<WakeSlot>> send_waiters;

    // Wakes every waiting sender; each re-checks for room. Call with `mutex` held.
    void wake_senders() {
        for (auto& w : send_waiters) w->notify();
        send_waiters.clear();
    }
    void forget_waiter(const std::shared_ptr<WakeSlot>& w) {
        std::lock_guard lock(mutex);
        std::erase(send_waiters, w);
    }
};

// One side's registration; the side is gone when the last copy of it is destroyed.
template <class T>
struct ChannelEnd {
    std::shared_ptr<ChannelCore<T>> core;
    bool sender;
    ChannelEnd(std::shared_ptr<ChannelCore<T>> c, bool is_sender)
        : core(std::move(c)), sender(is_sender) {}
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;
    ~ChannelEnd() {
        std::deque<T> dropped;  // destroyed outside the lock
        std::lock_guard lock(core->mutex);
        if (sender) {
            core->senders_alive = false;
            core->receiver_wake->notify();
        } else {
            core->receiver_alive = false;
            dropped.swap(core->buffer);
            core->wake_senders();
        }
    }
};

}  // namespace detail

// What a receive gives: a record, or the channel's end (every sender gone and the buffer
// drained).
template <class T>
struct RecordOrEnd {
    std::optional<T> record;  // empty: the end
    bool is_end() const { return !record.has_value(); }
    bool operator==(const RecordOrEnd&) const = default;
};

// Sending end; copies share one registration, the channel closes when the last copy is gone.
// Several senders may wait at once; each one's own values arrive in the order it sent them.
template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelEnd<T>> end) : end_(std::move(end)) {}

    // Waits for room and delivers `value`. Returns false when the receiver is gone (also when it
    // goes away during the wait). A cancelled wait throws and delivers nothing; this wait is not
    // meant to be raced with `||` (a send that completes at once may still deliver then).
    asio::awaitable<bool> send(T value) {
        auto core = end_->core;
        std::shared_ptr<detail::WakeSlot> waiter;
        for (;;) {
            {
                std::lock_guard lock(core->mutex);
                if (!core->receiver_alive) co_return false;
                if (core->buffer.size() < core->capacity) {
                    core->buffer.push_back(std::move(value));
                    core->receiver_wake->notify();
                    co_return true;
                }
                if (!waiter) waiter = std::make_shared<detail::WakeSlot>(core->executor);
                core->send_waiters.push_back(waiter);
            }
            try {
                co_await detail::wait_for(*waiter);
                co_await detail::throw_if_cancelled();
            } catch (...) {
                core->forget_waiter(waiter);
                throw;
            }
        }
    }
    // Delivers without waiting; false when full or when the receiver is gone.
    bool try_send(T value) {
        auto& core = *end_->core;
        std::lock_guard lock(core.mutex);
        if (!core.receiver_alive || core.buffer.size() >= core.capacity) return false;
        core.buffer.push_back(std::move(value));
        core.receiver_wake->notify();
        return true;
    }
    // True when the receiver has taken every value sent so far (or is gone).
    bool drained() const {
        auto& core = *end_->core;
        std::lock_guard lock(core.mutex);
        return !core.receiver_alive || core.buffer.empty();
    }

private:
    std::shared_ptr<detail::ChannelEnd<T>> end_;
};

// Receiving end (move-only, one consumer); dropping it closes the channel so pending and later
// sends fail.
template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelEnd<T>> end) : end_(std::move(end)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;

    // The next value, or nothing once every sender is gone and the buffer is drained.
    // Safe to race with `||` on the task's strand: a receive that is cancelled (also as the
    // losing branch of a race) takes no value out of the channel.
    asio::awaitable<std::optional<T>> receive() {
        auto core = end_->core;
        bool suspended = false;
        for (;;) {
            bool ready = false;
            {
                std::lock_guard lock(core->mutex);
                ready = !core->buffer.empty() || !core->senders_alive;
            }
            if (!ready) {
                co_await detail::wait_for(*core->receiver_wake);
                suspended = true;
                continue;
            }
            // Commit point: take the value only in the turn whose end completes this operation,
            // and only when no cancellation has been asked for.
            if (!suspended) {
                co_await detail::yield_once();
                suspended = true;
            }
            co_await detail::throw_if_cancelled();
            std::lock_guard lock(core->mutex);
            if (!core->buffer.empty()) {
                std::optional<T> value(std::move(core->buffer.front()));
                core->buffer.pop_front();
                core->wake_senders();
                co_return value;
            }
            if (!core->senders_alive) co_return std::nullopt;
        }
    }
    // `receive` without waiting, for a task that waits on wake_slot() itself: nothing when no
    // value is buffered and a sender is left; otherwise what `receive` would have returned.
    std::optional<RecordOrEnd<T>> try_receive() {
        auto& core = *end_->core;
        std::lock_guard lock(core.mutex);
        if (!core.buffer.empty()) {
            RecordOrEnd<T> received{std::move(core.buffer.front())};
            core.buffer.pop_front();
            core.wake_senders();
            return received;
        }
        if (!core.senders_alive) return RecordOrEnd<T>{};
        return std::nullopt;
    }
    // The slot every send and the senders' leaving notify.
    std::shared_ptr<detail::WakeSlot> wake_slot() const { return end_->core->receiver_wake; }
    // True when a value is buffered or every sender is gone (a receive would complete at once).
    bool ready() const {
        auto& core = *end_->core;
        std::lock_guard lock(core.mutex);
        return !core.buffer.empty() || !core.senders_alive;
    }

private:
    std::shared_ptr<detail::ChannelEnd<T>> end_;
};

// A channel holding at most `capacity` values (a capacity of 0 is taken as 1).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(Executor executor,
                                                            std::size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(std::move(executor), capacity);
    auto send_end = std::make_shared<detail::ChannelEnd<T>>(core, true);
    auto recv_end = std::make_shared<detail::ChannelEnd<T>>(core, false);
    return {ChannelSender<T>(std::move(send_end)), ChannelReceiver<T>(std::move(recv_end))};
}

// ---------------------------------------------------------------------------------------------
// Async lock

class AsyncMutex {
public:
    explicit AsyncMutex(Executor executor);
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (mutex_) mutex_->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        AsyncMutex* mutex_;
    };

    // Waits its turn (first come, first served) and returns the held lock.
    asio::awaitable<Guard> lock();

private:
    void unlock();
    // A capacity-1 channel used as a binary semaphore: a held lock is one buffered token.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

// A value behind an AsyncMutex; `lock` gives access for as long as the guard lives.
template <class T>
class AsyncGuarded {
public:
    explicit AsyncGuarded(Executor executor, T value = T{})
        : mutex_(std::move(executor)), value_(std::move(value)) {}

    struct Locked {
        AsyncMutex::Guard guard;
        T* value;
        T& operator*() const { return *value; }
        T* operator->() const { return value; }
    };
    asio::awaitable<Locked> lock() {
        auto guard = co_await mutex_.lock();
        co_return Locked{std::move(guard), &value_};
    }

private:
    AsyncMutex mutex_;
    T value_;
};

// A value behind a std::mutex, for fields only touched in short sections (never across await).
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `f(value&)` under the lock and returns its result.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }
    std::mutex& mutex() const { return mutex_; }
    T& unsafe_value() { return value_; }  // for callers already holding mutex()

private:
    mutable std::mutex mutex_;
    T value_{};
};

// ---------------------------------------------------------------------------------------------
// Tasks

namespace detail {
struct TaskShared;
}

// Handle of a spawned task. Dropping it detaches the task (it keeps running).
class TaskHandle {
public:
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() = default;

    // Requests cancellation: the operation the task awaits ends with operation_aborted, and so
    // does every later one. Safe from any thread, also after the task has finished.
    void cancel();
    // Waits until the coroutine has finished (by itself, by cancellation or by an exception).
    asio::awaitable<void> join();
    bool finished() const;

private:
    friend TaskHandle spawn_task(Executor, asio::awaitable<void>, const char*);
    explicit TaskHandle(std::shared_ptr<detail::TaskShared> shared);
    std::shared_ptr<detail::TaskShared> shared_;
};

// Runs `task` on a new strand of `executor`. An exception that escapes the task (other than
// cancellation) is logged with `name` under the depthdeck_gui target; it never propagates.
TaskHandle spawn_task(Executor executor, asio::awaitable<void> task, const char* name);

// Requests cancellation of `handle`, then waits for it to finish.
asio::awaitable<void> cancel_and_join(TaskHandle handle);

// ---------------------------------------------------------------------------------------------
// Running

// Runs `io`'s handlers on the calling thread until `io` is stopped (or out of work), letting work
// gather while it comes thick and fast: after a pass that began within two `gather` of the
// previous one (that one's sleep included), the thread sleeps `gather` before it looks again, then
// runs everything that became ready meanwhile in one pass. A busy feed so costs one wake-up per
// `gather` instead of one per message, each message at most `gather` late; an idle loop waits in
// the reactor as io_context::run does and answers at once. Exceptions from handlers propagate as
// from run().
void run_gathered(asio::io_context& io, std::chrono::milliseconds gather);

}  // namespace depthdeck
