// Races of a stop signal against one other wait, for the long-running tasks.
//
// Unlike `a || b`, these report every operation that completed, not only the first one: when a
// channel receive and a signal change both complete in the same turn, the received value is
// handed back instead of being discarded, so no record is ever lost to a race. The caller then
// applies its own priority (the signal first).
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

// Waits for the first of a change of `signal`, a value (or the end) on `rx`, and `deadline`.
// `other` holds the receive's result (itself empty when the channel has ended).
template <class T>
asio::awaitable<Outcome<std::optional<T>>> signal_or_receive(
    WatchReceiver& signal, ChannelReceiver<T>& rx,
    Clock::time_point deadline = Clock::time_point::max()) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, deadline);
    auto [order, signal_error, alive, receive_error, value, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, signal.changed(), asio::deferred),
            asio::co_spawn(ex, rx.receive(), asio::deferred), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    Outcome<std::optional<T>> out;
    if (!signal_error) {
        out.signal_fired = true;
        out.sender_alive = alive;
    }
    if (!receive_error) {
        out.other = std::move(value);
    } else if (!out.signal_fired && timer_error) {
        // Nothing completed by itself: the calling task was cancelled.
        std::rethrow_exception(receive_error);
    }
    out.deadline_passed = !timer_error;
    co_return out;
}

}  // namespace depthdeck::race
