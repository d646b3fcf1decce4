/*
 * Coroutine building blocks on Boost.Asio: a watched bool, an async mutex, tasks on strands of
 * their own, and an io_context loop that gathers wake-ups. A store to the watched bool raises a
 * version and notifies the registered receivers; a receiver compares that version with the one it
 * saw last, so several stores in a row can be reported as one change. A task announces its end
 * through such a cell, and joining a task waits on it. Cancellation travels as an exception, which
 * is told apart from real failures before anything is logged.
 */
#include "depthdeck/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>

#include "depthdeck/log.hpp"
#include "task_strand.hpp"

namespace depthdeck {

void throw_cancelled() {
    throw boost::system::system_error(asio::error::operation_aborted);
}

namespace detail {

asio::awaitable<void> wait_for(WakeSlot& slot) {
    // as_tuple hands the error over as a value, so the slot can be recovered before the exception
    // leaves.
    auto [ec] = co_await slot.wakeup.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        slot.recover_from_cancelled_wait();
        throw_cancelled();  // channel_cancelled (or operation_aborted) from a cancelled wait
    }
}

asio::awaitable<void> yield_once() {
    // post queues the continuation instead of running it inline, so other work that is ready gets
    // a turn first.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> throw_if_cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw_cancelled();
    }
}

}  // namespace detail

namespace detail {

// One receiver's wake-up: sticky, so a store that happens between the receiver's check and its
// wait is never lost.
struct WatchSlot {
    explicit WatchSlot(const Executor& ex) : wakeup(ex) {}
    WakeSlot wakeup;
    // The version this receiver reported last; it differs from WatchShared::version while a store
    // is unreported.
    std::uint64_t seen = 0;
    std::shared_ptr<WakeSlot> also;  // woken with `wakeup` (see WatchReceiver::wake_also)
};

struct WatchShared {
    explicit WatchShared(Executor ex, bool initial) : executor(std::move(ex)), value(initial) {}
    Executor executor;
    mutable std::mutex mutex;
    bool value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    // Not owning: a receiver registers its slot when constructed and takes it out in release()
    // before dropping it, so wake_all never follows a dangling pointer.
    std::vector<WatchSlot*> slots;

    // Call with `mutex` held: it walks `slots` and reads `also`, which receivers change under that
    // lock.
    void wake_all() {
        for (auto* slot : slots) {
            slot->wakeup.notify();
            if (slot->also) slot->also->notify();
        }
    }
};

}  // namespace detail

// --- Watch ----------------------------------------------------------------------------------

std::pair<WatchSender, WatchReceiver> make_watch(Executor executor, bool initial) {
    auto shared = std::make_shared<detail::WatchShared>(std::move(executor), initial);
    // Seen 0 equals the starting version 0, so the initial value is not reported as a change.
    WatchReceiver receiver(shared, 0);
    return {WatchSender(shared), std::move(receiver)};
}

WatchSender::WatchSender(std::shared_ptr<detail::WatchShared> shared) : shared_(std::move(shared)) {}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
    if (this != &other) {
        // Lets go of the old cell first, so its receivers are woken and learn that their sender is
        // gone.
        release();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

WatchSender::~WatchSender() { release(); }

void WatchSender::release() {
    if (!shared_) return;
    // The cell (and its mutex) may go with this reference: drop it after unlocking.
    std::shared_ptr<detail::WatchShared> shared = std::move(shared_);
    std::lock_guard lock(shared->mutex);
    shared->sender_alive = false;
    shared->wake_all();
}

void WatchSender::send(bool value) {
    if (!shared_) return;  // moved from
    std::lock_guard lock(shared_->mutex);
    shared_->value = value;
    // Counts stores, not different values: sending true twice makes two changes, though a receiver
    // that looks only after the second reports one.
    ++shared_->version;
    shared_->wake_all();
}

// The new receiver starts at the current version, so stores made before this call are not changes
// to it.
WatchReceiver WatchSender::subscribe() const {
    std::uint64_t version = 0;
    {
        std::lock_guard lock(shared_->mutex);
        version = shared_->version;
    }
    // Built after unlocking, since the constructor locks the same mutex. A store that slips in
    // between leaves the cell's version above `version` and is reported, not missed.
    return WatchReceiver(shared_, version);  // registers itself under the mutex
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchShared> shared, std::uint64_t seen)
    : shared_(std::move(shared)), slot_(std::make_shared<detail::WatchSlot>(shared_->executor)) {
    slot_->seen = seen;
    std::lock_guard lock(shared_->mutex);
    shared_->slots.push_back(slot_.get());
}

WatchReceiver& WatchReceiver::operator=(WatchReceiver&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

WatchReceiver::~WatchReceiver() { release(); }

void WatchReceiver::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        auto& slots = shared_->slots;
        slots.erase(std::remove(slots.begin(), slots.end(), slot_.get()), slots.end());
    }
    shared_.reset();
    slot_.reset();
}

bool WatchReceiver::borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
}

bool WatchReceiver::has_changed() const {
    std::lock_guard lock(shared_->mutex);
    // Only looks: the answer stays true until the store is marked as seen, and for good once the
    // sender is gone.
    return shared_->version != slot_->seen || !shared_->sender_alive;
}

WatchReceiver WatchReceiver::clone() const {
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(shared_->mutex);
        // Unlike subscribe(), this copies the position, so a change still pending here is pending
        // in the clone too. The extra slot of wake_also is not copied.
        seen = slot_->seen;
    }
    return WatchReceiver(shared_, seen);  // registers itself under the mutex
}

std::optional<bool> WatchReceiver::take_change() {
    std::lock_guard lock(shared_->mutex);
    // Stores come before the sender's end: with one unseen store and the sender gone, the first
    // call returns true and the next false. Nothing to report gives nullopt.
    if (shared_->version != slot_->seen) {
        slot_->seen = shared_->version;
        return true;
    }
    if (!shared_->sender_alive) return false;
    return std::nullopt;
}

void WatchReceiver::wake_also(std::shared_ptr<detail::WakeSlot> slot) {
    std::lock_guard lock(shared_->mutex);
    // Taken under the mutex because wake_all reads it. A change stored earlier does not notify the
    // new slot, so check for one after this call.
    slot_->also = std::move(slot);
}

asio::awaitable<bool> WatchReceiver::changed() {
    // Keep the slot alive while waiting even if this receiver is moved from meanwhile.
    auto shared = shared_;
    auto slot = slot_;
    bool suspended = false;
    for (;;) {
        bool ready = false;
        {
            std::lock_guard lock(shared->mutex);
            ready = shared->version != slot->seen || !shared->sender_alive;
        }
        if (!ready) {
            co_await detail::wait_for(slot->wakeup);
            suspended = true;
            continue;  // the token may be stale (a store already observed): re-check
        }
        // Marking the store as seen is this operation's commit: do it only in the turn that
        // completes the operation and only when not cancelled, so a losing branch of a race
        // leaves the change to be reported by the next call.
        if (!suspended) {
            // Ready without having waited: give up one turn, so that a cancellation from a race
            // can arrive before the store is marked as seen.
            co_await detail::yield_once();
            suspended = true;
        }
        co_await detail::throw_if_cancelled();
        std::lock_guard lock(shared->mutex);
        // Compared again because take_change may have consumed the store during the yield; if so,
        // and the sender is alive, the loop goes back to waiting.
        if (shared->version != slot->seen) {
            slot->seen = shared->version;
            co_return true;
        }
        if (!shared->sender_alive) {
            co_return false;
        }
    }
}

// --- AsyncMutex -----------------------------------------------------------------------------

AsyncMutex::AsyncMutex(Executor executor) : tokens_(std::move(executor), 1) {}

// The channel has room for one token: the first send fills it, and a later lock() waits in its
// send until unlock() takes the token out.
asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    auto [ec] = co_await tokens_.async_send(boost::system::error_code{},
                                            asio::as_tuple(asio::use_awaitable));
    if (ec) {
        throw_cancelled();
    }
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    tokens_.try_receive([](boost::system::error_code) {});
}

// --- Tasks ----------------------------------------------------------------------------------

namespace detail {

// Held by the handles and by the completion handler, so the signal outlives the coroutine that
// uses its slot even when no handle is left.
struct TaskShared {
    TaskShared(Executor strand_ex, std::pair<WatchSender, WatchReceiver> done_cell)
        : strand(std::move(strand_ex)),
          done_tx(std::move(done_cell.first)),
          done_rx(std::move(done_cell.second)) {}
    Executor strand;
    asio::cancellation_signal signal;  // only touched on `strand`
    // Atomic because it is read without a lock, also from outside the strand.
    std::atomic<bool> finished{false};
    std::mutex done_mutex;
    std::optional<WatchSender> done_tx;
    // Never waited on itself; join() clones it, so its position stays at the start and late
    // joiners still find the final store.
    WatchReceiver done_rx;
};

}  // namespace detail

TaskHandle::TaskHandle(std::shared_ptr<detail::TaskShared> shared) : shared_(std::move(shared)) {}

bool is_cancellation(const boost::system::error_code& ec) {
    // Timers and sockets report a cancelled wait as operation_aborted, experimental channels as
    // channel_cancelled.
    return ec == asio::error::operation_aborted ||
           ec == asio::experimental::error::channel_cancelled;
}

bool is_cancellation(std::exception_ptr error) {
    for (;;) {
        try {
            std::rethrow_exception(error);
        } catch (const asio::multiple_exceptions& e) {
            // Thrown when both branches of a combined await fail; the first one decides. If it
            // holds operation_aborted, the next round rethrows that and the answer is true.
            if (!e.first_exception()) return false;
            error = e.first_exception();
        } catch (const boost::system::system_error& e) {
            return is_cancellation(e.code());
        } catch (...) {
            return false;
        }
    }
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
    // Reached only when the time has run out; a cancelled wait throws from the line above instead
    // of giving false.
    co_return true;
}

namespace {

// Logs an exception that ended a task, unless it only reports the task's cancellation.
void log_task_failure(const char* name, const std::exception_ptr& error) {
    if (is_cancellation(error)) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logging::target(logging::kGui)->error("task {} failed: {}", name, e.what());
    } catch (...) {
        logging::target(logging::kGui)->error("task {} failed", name);
    }
}

}  // namespace

Executor make_task_strand(const Executor& executor) {
    if (const auto* io = executor.target<asio::io_context::executor_type>()) {
        return asio::make_strand(*io);
    }
    if (const auto* pool = executor.target<asio::thread_pool::executor_type>()) {
        return asio::make_strand(*pool);
    }
    // Other executors stay type-erased; the last case of visit_strand recognises the strand made
    // here.
    return asio::make_strand(executor);
}

namespace {
// Calls `f` with `executor` as the concrete strand it holds (of the kinds make_task_strand makes)
// and returns its result; false when `executor` is no such strand.
template <class F>
bool visit_strand(const Executor& executor, F f) {
    if (const auto* s = executor.target<asio::strand<asio::io_context::executor_type>>()) {
        return f(*s);
    }
    if (const auto* s = executor.target<asio::strand<asio::thread_pool::executor_type>>()) {
        return f(*s);
    }
    if (const auto* s = executor.target<asio::strand<Executor>>()) {
        return f(*s);
    }
    return false;
}
}  // namespace

bool running_on_strand(const Executor& executor) {
    return visit_strand(executor, [](const auto& s) { return s.running_in_this_thread(); });
}

Executor strand_of(const Executor& executor) {
    const bool is_strand = visit_strand(executor, [](const auto&) { return true; });
    return is_strand ? executor : make_task_strand(executor);
}

// `name` is kept as a bare pointer until the task ends, so it must live that long; a string
// literal does.
TaskHandle spawn_task(Executor executor, asio::awaitable<void> task, const char* name) {
    Executor strand = make_task_strand(executor);
    auto shared =
        std::make_shared<detail::TaskShared>(strand, make_watch(executor, false));
    auto handle = TaskHandle(shared);
    asio::co_spawn(
        strand, std::move(task),
        asio::bind_cancellation_slot(
            shared->signal.slot(), [shared, name](std::exception_ptr error) {
                if (error) {
                    log_task_failure(name, error);
                }
                // Set before the store below, so a joiner woken by it finds the flag true and
                // leaves its loop.
                shared->finished = true;
                std::lock_guard lock(shared->done_mutex);
                if (shared->done_tx) {
                    shared->done_tx->send(true);
                    shared->done_tx.reset();
                }
            }));
    return handle;
}

void TaskHandle::cancel() {
    auto shared = shared_;
    // Posted because the signal may only be touched on the strand. The captured reference keeps
    // the state alive if the handle goes first. This only asks: the task may still be running when
    // cancel() returns.
    asio::post(shared->strand, [shared] {
        if (!shared->finished) {
            // Coroutines started by co_spawn react to terminal cancellation by default, not to the
            // milder kinds.
            shared->signal.emit(asio::cancellation_type::terminal);
        }
    });
}

bool TaskHandle::finished() const { return shared_->finished; }

// Waits for the end only: a failure of the task is logged by its completion handler and not
// rethrown here. Cancelling a join ends the wait, not the task.
asio::awaitable<void> TaskHandle::join() {
    WatchReceiver rx = [&] {
        std::lock_guard lock(shared_->done_mutex);
        return shared_->done_rx.clone();
    }();
    while (!shared_->finished) {
        if (!co_await rx.changed()) break;
    }
}

// Takes the handle by value so that the coroutine frame owns it for the whole wait.
asio::awaitable<void> cancel_and_join(TaskHandle handle) {
    handle.cancel();
    co_await handle.join();
}

// --- Running --------------------------------------------------------------------------------

void run_gathered(asio::io_context& io, std::chrono::milliseconds gather) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_wake{};
    for (;;) {
        // Blocks until one handler has run; the poll below then runs whatever else is ready
        // without blocking.
        if (io.run_one() == 0) return;  // stopped
        const Clock::time_point woke = Clock::now();
        io.poll();
        if (io.stopped()) return;
        // Sleeps only when wake-ups follow closely, so events pile up for one batch. With a gather
        // of 5 ms, wake-ups at 100 and 108 ms are 8 ms apart, under 10, so the second sleeps until
        // 113; one at 200 is not delayed. Counting from `woke` means time spent in handlers
        // shortens the sleep.
        if (woke - last_wake < 2 * gather) std::this_thread::sleep_until(woke + gather);
        last_wake = woke;
    }
}

}  // namespace depthdeck
