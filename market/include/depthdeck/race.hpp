// Waits on a stop signal and one other thing, for the long-running tasks.
//
// Unlike `a || b`, signal_or reports every operation that completed, not only the first one: when
// an operation and a signal change both complete in the same turn, the operation's result is
// handed back instead of being discarded. The caller then applies its own priority (the signal
// first). A signal and a channel are waited on together without a race (EventWait), so no record
// is ever lost to one.
//
// All operations run on the calling coroutine's executor (its strand). When the calling task is
// cancelled, the cancellation is rethrown from here.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "depthdeck/runtime.hpp"

namespace depthdeck::race {

using Clock = std::chrono::steady_clock;

// What completed in one race.
template <class T>
struct Outcome {
    bool signal_fired = false;  // the signal reported a store, or its sender leaving
    bool sender_alive = true;   // meaningful when signal_fired: false when the sender is gone
    std::optional<T> other;     // the other operation's result, when it completed
    bool deadline_passed = false;
};

namespace detail {

inline void rethrow_unless_signal(bool signal_fired, const std::exception_ptr& other_error) {
    if (!signal_fired && other_error) {
        std::rethrow_exception(other_error);
    }
}

}  // namespace detail

// Waits for the first of a change of `signal` and the completion of `op`.
template <class T>
asio::awaitable<Outcome<T>> signal_or(WatchReceiver& signal, asio::awaitable<T> op) {
    auto ex = co_await asio::this_coro::executor;
    auto [order, signal_error, alive, op_error, value] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, signal.changed(), asio::deferred),
            asio::co_spawn(ex, std::move(op), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    Outcome<T> out;
    if (!signal_error) {
        out.signal_fired = true;
        out.sender_alive = alive;
    }
    detail::rethrow_unless_signal(out.signal_fired, op_error);
    if (!op_error) {
        out.other = std::move(value);
    }
    co_return out;
}

// Waits for the first of a change of `signal`, a value (or the end) on `rx`, and a deadline,
// without racing anything: the signal and the channel both notify the channel's wake-up slot,
// and a timer (re-armed only when the deadline moves) notifies it too. So a wait costs no
// coroutine, no timer and no exception per value; a task that waits in a loop keeps one of these.
// The signal comes first: when it has news, no value is taken (it stays for the next call).
template <class T>
class EventWait {
public:
    // The timer runs on the wake-up slot's executor: all its handler does is notify the slot.
    EventWait(WatchReceiver& signal, ChannelReceiver<T>& rx)
        : signal_(signal), rx_(rx), wake_(rx.wake_slot()), timer_(wake_->wakeup.get_executor()) {
        signal_.wake_also(wake_);
    }
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;

    // `other` holds the receive's result (a record or the channel's end). A cancelled task
    // throws here, as from any wait.
    asio::awaitable<Outcome<RecordOrEnd<T>>> next(
        Clock::time_point deadline = Clock::time_point::max()) {
        Outcome<RecordOrEnd<T>> out;
        for (;;) {
            if (const std::optional<bool> alive = signal_.take_change()) {
                out.signal_fired = true;
                out.sender_alive = *alive;
                co_return out;
            }
            if (std::optional<RecordOrEnd<T>> value = rx_.try_receive()) {
                out.other = std::move(*value);
                co_return out;
            }
            if (Clock::now() >= deadline) {
                out.deadline_passed = true;
                co_return out;
            }
            arm(deadline);
            co_await ::depthdeck::detail::wait_for(*wake_);
        }
    }

private:
    void arm(Clock::time_point deadline) {
        if (deadline == Clock::time_point::max() || deadline == armed_) return;
        armed_ = deadline;
        timer_.expires_at(deadline);
        timer_.async_wait([wake = wake_](const boost::system::error_code& ec) {
            if (!ec) wake->notify();
        });
    }

    WatchReceiver& signal_;
    ChannelReceiver<T>& rx_;
    std::shared_ptr<::depthdeck::detail::WakeSlot> wake_;
    asio::steady_timer timer_;
    Clock::time_point armed_ = Clock::time_point::max();
};

// One wait of an EventWait, for a task that waits only now and then.
template <class T>
asio::awaitable<Outcome<RecordOrEnd<T>>> signal_or_receive(
    WatchReceiver& signal, ChannelReceiver<T>& rx,
    Clock::time_point deadline = Clock::time_point::max()) {
    EventWait<T> wait(signal, rx);
    co_return co_await wait.next(deadline);
}

}  // namespace depthdeck::race
