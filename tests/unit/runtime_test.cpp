// Tests of the async runtime pieces: watch, bounded channel, the joint wait on both, async lock,
// guarded values, cancellable tasks and the gathered run loop, mostly on a small thread pool so
// that wake-ups cross threads.
#include "depthdeck/runtime.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "depthdeck/race.hpp"
#include "log_capture.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Runs the coroutine made by `make` on a strand of a pool of `threads` threads and waits for it;
// a coroutine that does not finish within `limit` fails the test (a lost wake-up shows as this).
template <class Make>
void run_on_pool(Make make, int threads = 2, std::chrono::milliseconds limit = 5s) {
    // Declared after the parameter make and so destroyed before it. A coroutine lambda reaches its
    // captures through the closure object, which therefore has to outlive whatever still runs in
    // the pool.
    asio::thread_pool pool(threads);
    // The strand keeps the test's own coroutine from running on two threads at once, even though
    // it may move between them. That is why the test bodies can use plain local counters.
    auto done = asio::co_spawn(asio::make_strand(pool.get_executor()), make(), asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish within " << limit.count() << " ms";
        // Stopping drops the work that is still queued, so join() returns even though the
        // coroutine is stuck. Without the stop, a wait that never ends could hang the whole test
        // program.
        pool.stop();
        pool.join();
        return;
    }
    done.get();  // rethrows what escaped the coroutine
    pool.stop();
    pool.join();
}

// Completes after `hops` trips through the executor's queue (0: after the spawn itself).
asio::awaitable<void> hop(int hops) {
    for (int i = 0; i < hops; ++i) {
        // Posting puts the rest of the coroutine at the back of its own executor's queue, so
        // handlers that are already waiting there get to run first. With 0 hops the loop is
        // skipped and nothing is suspended.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// Polls `done` every millisecond until it is true or `limit` passes.
template <class Pred>
asio::awaitable<bool> eventually(Pred done, std::chrono::milliseconds limit = 2s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked only after the predicate has failed, so the predicate is tested at least once
        // even if the limit is zero.
        if (std::chrono::steady_clock::now() > until) co_return false;
        // The sleep gives up the strand. A loop without it would keep tasks on the same strand
        // from making the condition true.
        co_await sleep_for(1ms);
    }
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Watch

TEST(Watch, BorrowChangedAndIndependentReceivers) {
    run_on_pool([]() -> asio::awaitable<void> {
        // The initial value does not count as a change, so a new receiver starts out with nothing
        // to report.
        auto [tx, rx] = make_watch(co_await asio::this_coro::executor, false);
        EXPECT_FALSE(rx.borrow());
        EXPECT_FALSE(rx.has_changed());

        tx.send(true);
        EXPECT_TRUE(rx.borrow());
        EXPECT_TRUE(rx.has_changed());
        // A clone takes over what the original has seen so far, and from then on the two are
        // separate: the changed() call below marks the store as seen for rx alone.
        auto other = rx.clone();  // has not seen the store either
        EXPECT_TRUE(co_await rx.changed());
        EXPECT_FALSE(rx.has_changed());
        EXPECT_TRUE(other.has_changed());

        // A store of the same value still counts as a change.
        tx.send(true);
        EXPECT_TRUE(rx.has_changed());
        EXPECT_TRUE(co_await rx.changed());

        // Unlike clone(), subscribe() starts from the current state, so earlier stores are not
        // reported as changes, though their latest value can be read.
        auto late = tx.subscribe();  // has seen everything so far
        EXPECT_FALSE(late.has_changed());
        EXPECT_TRUE(late.borrow());
    });
}

TEST(Watch, StoreWithNoReceiverLeftIsNotAnError) {
    run_on_pool([]() -> asio::awaitable<void> {
        // Kept as a pair instead of a structured binding, so that each half can be moved out and
        // given a lifetime of its own.
        auto cell = make_watch(co_await asio::this_coro::executor, false);
        WatchSender tx = std::move(cell.first);
        { auto dropped = std::move(cell.second); }
        tx.send(true);
        tx.send(false);
        // Both stores were made while no receiver existed. The last value is kept all the same:
        // the new receiver reads false, the second store, and sees no pending change.
        auto rx = tx.subscribe();
        EXPECT_FALSE(rx.borrow());
        EXPECT_FALSE(rx.has_changed());
    });
}

TEST(Watch, SenderGoneIsSeenByWaitingAndLaterReceivers) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto cell = make_watch(ex, false);
        // Held by pointer so that reset() can destroy the sender at a chosen moment while the
        // receivers live on.
        auto tx = std::make_unique<WatchSender>(std::move(cell.first));
        WatchReceiver rx = std::move(cell.second);
        // The lambda object is a temporary that is gone once this statement ends, while its
        // coroutine goes on running. Everything it needs is therefore passed as a parameter, which
        // is stored in the coroutine frame, and nothing is captured. The other spawned lambdas
        // follow the same pattern.
        auto waiter = spawn_task(
            ex,
            [](WatchReceiver r, std::shared_ptr<std::atomic<int>> out) -> asio::awaitable<void> {
                *out = (co_await r.changed()) ? 1 : 0;
            }(rx.clone(), std::make_shared<std::atomic<int>>(-1)),
            "watch-waiter");
        // -1 means the waiter has not finished, so the check for 0 below cannot pass by accident.
        auto result = std::make_shared<std::atomic<int>>(-1);
        auto waiter2 = spawn_task(
            ex,
            [](WatchReceiver r, std::shared_ptr<std::atomic<int>> out) -> asio::awaitable<void> {
                *out = (co_await r.changed()) ? 1 : 0;
            }(rx.clone(), result),
            "watch-waiter-2");
        co_await sleep_for(20ms);  // let the waiters block (either order gives the same result)
        tx.reset();
        co_await waiter.join();
        co_await waiter2.join();
        EXPECT_EQ(*result, 0);  // sender gone without a store
        // A missing sender counts as a change too, so code that only polls has_changed() is led to
        // call changed() and learns of the end there.
        EXPECT_TRUE(rx.has_changed());
        EXPECT_FALSE(co_await rx.changed());
        EXPECT_FALSE(co_await rx.changed());  // keeps reporting it, never blocks
    });
}

TEST(Watch, StoreThenDropReportsTheStoreFirst) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto cell = make_watch(co_await asio::this_coro::executor, false);
        WatchReceiver rx = std::move(cell.second);
        {
            // The inner scope destroys the sender straight after its store, before the receiver
            // has looked even once.
            WatchSender tx = std::move(cell.first);
            tx.send(true);
        }
        // The stored value takes precedence over the end: the first call returns true for the
        // store, and only the next one returns false for the missing sender.
        EXPECT_TRUE(co_await rx.changed());
        EXPECT_TRUE(rx.borrow());
        EXPECT_FALSE(co_await rx.changed());
    });
}

TEST(Watch, NoLostWakeUpInPingPongAcrossThreads) {
    run_on_pool([]() -> asio::awaitable<void> {
        // Many rounds, because a lost wake-up depends on timing. If one occurs, both sides wait
        // for each other and the time limit of run_on_pool reports it.
        constexpr int kRounds = 2000;
        auto ex = co_await asio::this_coro::executor;
        auto [ping_tx, ping_rx] = make_watch(ex, false);
        auto [pong_tx, pong_rx] = make_watch(ex, false);
        auto echo = spawn_task(
            ex,
            [](WatchReceiver in, WatchSender out) -> asio::awaitable<void> {
                for (int i = 0; i < kRounds; ++i) {
                    // False means that the ping sender is gone; leaving here also destroys the
                    // pong sender, which in turn releases the other side.
                    if (!co_await in.changed()) co_return;
                    out.send(in.borrow());
                }
            }(std::move(ping_rx), std::move(pong_tx)),
            "echo");
        int mismatches = 0;
        for (int i = 0; i < kRounds; ++i) {
            // Gives false, true, true and so on, so equal values follow each other and a store
            // that changes nothing still has to wake the echo.
            const bool v = (i % 3) != 0;
            ping_tx.send(v);
            // Waiting for the echo before the next store keeps two stores from merging into one
            // change, so every round is compared with its own value.
            if (!co_await pong_rx.changed()) break;
            if (pong_rx.borrow() != v) ++mismatches;
        }
        co_await echo.join();
        EXPECT_EQ(mismatches, 0);
    });
}

TEST(Watch, ChangeIsNotConsumedByALosingRaceBranch) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto [tx, rx] = make_watch(co_await asio::this_coro::executor, false);
        int lost_races = 0;
        int won_races = 0;
        for (int i = 0; i < 200; ++i) {
            tx.send(i % 2 == 0);
            // The other branch comes first so that, depending on its hops, either may win.
            auto winner = co_await (hop(i % 4) || rx.changed());
            // The operator || returns a variant whose index is the position of the branch that
            // finished first; 1 is changed(). The losing branch is cancelled, which is the
            // situation under test.
            if (winner.index() == 1) {
                ++won_races;
            } else {
                ++lost_races;
                // The change must still be there for the next call.
                EXPECT_TRUE(rx.has_changed()) << "iteration " << i;
                EXPECT_TRUE(co_await rx.changed());
            }
            // Holds after either outcome: the change was taken once, by the race or by the call
            // after it, and nothing is left over for the next round.
            EXPECT_FALSE(rx.has_changed());
        }
        // Both outcomes happened, so the check above was exercised.
        EXPECT_GT(lost_races, 0);
        // This and the check above guard against timing that always favours one branch, which
        // would make the loop pass without testing the other case.
        EXPECT_GT(won_races, 0);
    });
}

// A wait that loses a race is cancelled; a notification made after that must still wake the
// next wait (it once fell into the channel marking itself full, and the waiter slept on).
TEST(WakeSlot, NotificationAfterACancelledWaitWakesTheNextWait) {
    run_on_pool([]() -> asio::awaitable<void> {
        // Tests the primitive directly, without a watch or a channel around it.
        detail::WakeSlot slot(co_await asio::this_coro::executor);
        // The slot is reused, so each round also shows that the previous cancelled wait and its
        // notification left nothing behind.
        for (int i = 0; i < 3; ++i) {
            // Nothing has notified the slot yet, so the two hops win and the pending wait is
            // cancelled.
            auto lost = co_await (hop(2) || detail::wait_for(slot));
            EXPECT_EQ(lost.index(), 0u) << "round " << i;
            slot.notify();
            // The notification came while nobody was waiting, so it must have been kept for this
            // call. The two-second branch turns a dropped one into index 1 and a clear message
            // instead of a hang.
            auto woken = co_await (detail::wait_for(slot) || sleep_for(2s));
            EXPECT_EQ(woken.index(), 0u) << "round " << i << ": the notification was dropped";
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Channel

TEST(Channel, SendWaitsForRoom) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        // With room for 2 values and 5 to send, the producer has to stop at its third send until
        // something is received.
        auto [tx, rx] = make_channel<int>(ex, 2);
        auto sent = std::make_shared<std::atomic<int>>(0);
        auto producer = spawn_task(
            ex,
            [](ChannelSender<int> out, std::shared_ptr<std::atomic<int>> n) -> asio::awaitable<void> {
                for (int i = 0; i < 5; ++i) {
                    if (!co_await out.send(i)) co_return;
                    // Counted after the send has completed, so the number tells how many values
                    // the channel has accepted, not how many were attempted.
                    ++*n;
                }
            }(tx, sent),
            "producer");
        EXPECT_TRUE(co_await eventually([&] { return *sent == 2; }));
        // Reaching 2 is not enough, since the third send could follow a moment later. The pause
        // gives it time to go through if the limit were not respected.
        co_await sleep_for(20ms);
        EXPECT_EQ(*sent, 2) << "a send completed without room";
        EXPECT_TRUE(rx.ready());

        EXPECT_EQ(co_await rx.receive(), std::optional<int>(0));
        // Taking one value frees one place, so exactly one waiting send completes and the count
        // goes from 2 to 3.
        EXPECT_TRUE(co_await eventually([&] { return *sent == 3; }));
        for (int expected = 1; expected < 5; ++expected) {
            EXPECT_EQ(co_await rx.receive(), std::optional<int>(expected));
        }
        // The last value can be received before the producer has counted it, so the total is read
        // only after the join.
        co_await producer.join();
        EXPECT_EQ(*sent, 5);
    });
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto pair = make_channel<int>(ex, 1);
        ChannelSender<int> tx = pair.first;
        // Held by pointer so that the receiver can be destroyed while a sender is blocked on the
        // channel.
        auto rx = std::make_unique<ChannelReceiver<int>>(std::move(pair.second));
        EXPECT_TRUE(co_await tx.send(1));  // fills the buffer

        // A sender blocked on the full channel is released with a failure.
        auto result = std::make_shared<std::atomic<int>>(-1);
        auto blocked = spawn_task(
            ex,
            [](ChannelSender<int> out, std::shared_ptr<std::atomic<int>> r) -> asio::awaitable<void> {
                *r = (co_await out.send(2)) ? 1 : 0;
            }(tx, result),
            "blocked-sender");
        co_await sleep_for(20ms);
        // Still -1: the send is waiting and has not failed, which shows that the result further
        // down comes from destroying the receiver.
        EXPECT_EQ(*result, -1);
        rx.reset();
        co_await blocked.join();
        EXPECT_EQ(*result, 0);

        // Later attempts fail too, whether they could wait or not, so a sender learns from the
        // return value that it should stop.
        EXPECT_FALSE(co_await tx.send(3));
        EXPECT_FALSE(tx.try_send(4));
    });
}

TEST(Channel, ReceiveDrainsThenReportsTheEndAfterSendersAreGone) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto pair = make_channel<std::string>(ex, 8);
        ChannelReceiver<std::string> rx = std::move(pair.second);
        {
            ChannelSender<std::string> tx = std::move(pair.first);
            // The receiver sees the end only when no sender is left, so a copy has to count as a
            // sender of its own.
            ChannelSender<std::string> copy = tx;
            EXPECT_TRUE(co_await tx.send("a"));
            EXPECT_TRUE(copy.try_send("b"));
            EXPECT_TRUE(co_await copy.send("c"));
            // Assigning over a live sender must give up its old registration and take a new one.
            // If the old one were kept, the count would not get back to zero at the end of this
            // scope and the receive for the end would wait forever.
            tx = copy;  // still one live registration after this
        }
        EXPECT_TRUE(rx.ready());
        EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("a"));
        EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("b"));
        EXPECT_EQ(co_await rx.receive(), std::optional<std::string>("c"));
        // The three buffered values come out first although both senders are already gone. The end
        // is then reported on every further call, so asking twice does no harm.
        EXPECT_EQ(co_await rx.receive(), std::nullopt);
        EXPECT_EQ(co_await rx.receive(), std::nullopt);
    });
}

TEST(Channel, ReceiverWaitingWhenTheLastSenderGoesSeesTheEnd) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto pair = make_channel<int>(ex, 4);
        auto tx = std::make_unique<ChannelSender<int>>(std::move(pair.first));
        // Written by the consumer task without a lock and read here only after the join, so the
        // two accesses cannot overlap.
        auto got = std::make_shared<std::vector<std::optional<int>>>();
        auto consumer = spawn_task(
            ex,
            [](ChannelReceiver<int> in,
               std::shared_ptr<std::vector<std::optional<int>>> out) -> asio::awaitable<void> {
                for (;;) {
                    auto v = co_await in.receive();
                    // Stored before the check, so the empty optional that marks the end is
                    // recorded as well and the comparison can show that it came exactly once.
                    out->push_back(v);
                    if (!v) co_return;
                }
            }(std::move(pair.second), got),
            "consumer");
        co_await sleep_for(20ms);
        EXPECT_TRUE(co_await tx->send(7));
        // At this point the consumer is, or soon will be, blocked in receive() with an empty
        // buffer, so dropping the last sender has to wake it.
        tx.reset();
        co_await consumer.join();
        EXPECT_EQ(*got, (std::vector<std::optional<int>>{7, std::nullopt}));
    });
}

TEST(Channel, ManyProducersKeepTheirOwnOrderAndNothingIsLost) {
    run_on_pool([]() -> asio::awaitable<void> {
        constexpr int kProducers = 4;
        constexpr int kPerProducer = 500;
        auto ex = co_await asio::this_coro::executor;
        // Room for 8 against 2000 values in total, so the producers keep running into a full
        // buffer and compete for each place that becomes free.
        auto [tx, rx] = make_channel<std::pair<int, int>>(ex, 8);
        std::vector<TaskHandle> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.push_back(spawn_task(
                ex,
                [](ChannelSender<std::pair<int, int>> out, int id) -> asio::awaitable<void> {
                    for (int i = 0; i < kPerProducer; ++i) {
                        if (!co_await out.send({id, i})) co_return;
                    }
                }(tx, p),
                "producer"));
        }
        { auto drop = std::move(tx); }  // only the producers' copies remain

        // Holds the next number expected from each producer. Order is promised per producer only;
        // how the four streams interleave is left open.
        std::vector<int> next(kProducers, 0);
        int total = 0;
        int out_of_order = 0;
        // Ends at the empty optional, which comes once the last producer's copy is gone. The
        // sender in this scope had to be dropped first, or the loop would wait for it.
        while (auto item = co_await rx.receive()) {
            if (item->second != next[item->first]) ++out_of_order;
            // Continues from the value received and not from the one expected, so a single gap is
            // counted once and does not spoil the rest of the stream.
            next[item->first] = item->second + 1;
            ++total;
        }
        EXPECT_EQ(total, kProducers * kPerProducer);
        EXPECT_EQ(out_of_order, 0);
        for (auto& h : producers) co_await h.join();
    });
}

TEST(Channel, ValueIsNotLostByALosingRaceBranch) {
    run_on_pool([]() -> asio::awaitable<void> {
        constexpr int kValues = 200;
        auto ex = co_await asio::this_coro::executor;
        // The buffer holds all the values at once, so they can be filled in with try_send before
        // the first race and no producer task is needed.
        auto [tx, rx] = make_channel<int>(ex, kValues);
        for (int i = 0; i < kValues; ++i) EXPECT_TRUE(tx.try_send(i));
        { auto drop = std::move(tx); }

        std::vector<int> got;
        int lost_races = 0;
        // The second condition stops the loop after 2000 races, so that lost values show up as a
        // failed comparison and not as an endless loop.
        for (int i = 0; got.size() < static_cast<std::size_t>(kValues) && i < 10 * kValues; ++i) {
            auto winner = co_await (hop(i % 4) || rx.receive());
            if (winner.index() == 1) {
                auto value = std::get<1>(winner);
                // The receive branch can also win with the end of the channel, which is an empty
                // optional and not a value.
                if (value) got.push_back(*value);
            } else {
                ++lost_races;
            }
        }
        // Shows that a receive was really cancelled at least once, as otherwise the comparison
        // below would prove nothing about losing branches.
        EXPECT_GT(lost_races, 0);
        std::vector<int> expected(kValues);
        for (int i = 0; i < kValues; ++i) expected[i] = i;
        // Comparing the whole sequence catches a value that is missing, one that is delivered
        // twice and one that is out of place.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(co_await rx.receive(), std::nullopt);
    });
}

TEST(Channel, CancelledSendDeliversNothing) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto pair = make_channel<int>(ex, 1);
        ChannelReceiver<int> rx = std::move(pair.second);
        // Fills the only place, so the task's send of 2 has to wait until it is cancelled.
        EXPECT_TRUE(pair.first.try_send(1));
        // The sender is moved into the task and not copied, which leaves the task as the only one
        // on this channel.
        auto sender = spawn_task(
            ex,
            [](ChannelSender<int> out) -> asio::awaitable<void> { co_await out.send(2); }(
                std::move(pair.first)),
            "sender");
        co_await sleep_for(20ms);
        co_await cancel_and_join(std::move(sender));
        EXPECT_EQ(co_await rx.receive(), std::optional<int>(1));
        // Getting the end here shows two things: the cancelled 2 was not delivered afterwards, and
        // the ended task gave up its sender. If it had not, this call would block.
        EXPECT_EQ(co_await rx.receive(), std::nullopt);
    });
}

// ---------------------------------------------------------------------------------------------
// Locks

TEST(AsyncMutex, ExcludesAcrossThreadsWhileHeldOverAwaits) {
    run_on_pool([]() -> asio::awaitable<void> {
        constexpr int kTasks = 4;
        constexpr int kRounds = 200;
        auto ex = co_await asio::this_coro::executor;
        struct Shared {
            // The mutex is tied to an executor and cannot be default-constructed here, which is
            // why the struct needs a constructor.
            explicit Shared(Executor e) : mutex(std::move(e)) {}
            AsyncMutex mutex;
            std::atomic<bool> inside{false};
            std::atomic<int> overlaps{0};
            int counter = 0;  // guarded by `mutex` only
        };
        auto shared = std::make_shared<Shared>(ex);
        std::vector<TaskHandle> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.push_back(spawn_task(
                ex,
                [](std::shared_ptr<Shared> s) -> asio::awaitable<void> {
                    for (int i = 0; i < kRounds; ++i) {
                        // The guard lives until the end of the loop body, so the lock stays held
                        // while the coroutine is suspended in hop().
                        auto guard = co_await s->mutex.lock();
                        // exchange() returns the previous value, so true means that another task
                        // is between its own lock and release at this moment.
                        if (s->inside.exchange(true)) ++s->overlaps;
                        // Reading, suspending and then writing is spread out on purpose: if two
                        // tasks overlapped, both would write the same number and an increment
                        // would be lost.
                        int seen = s->counter;
                        co_await hop(1);  // give other threads a chance to barge in
                        s->counter = seen + 1;
                        // Cleared while the lock is still held. Done after the release, it could
                        // wipe out the flag that the next holder has just set.
                        s->inside = false;
                    }
                }(shared),
                "locker"));
        }
        for (auto& t : tasks) co_await t.join();
        EXPECT_EQ(shared->overlaps, 0);
        // Four tasks of 200 rounds give 800; a lower number means that an update was overwritten.
        EXPECT_EQ(shared->counter, kTasks * kRounds);
    });
}

TEST(AsyncMutex, WaitersAreServedFirstComeFirstServed) {
    run_on_pool([]() -> asio::awaitable<void> {
        constexpr int kWaiters = 6;
        auto ex = co_await asio::this_coro::executor;  // this strand
        auto mutex = std::make_shared<AsyncMutex>(ex);
        auto order = std::make_shared<std::vector<int>>();
        // Stands in for a join, because the coroutines below are detached. It has a place for each
        // waiter, so reporting back does not block them.
        auto [done_tx, done_rx] = make_channel<int>(ex, kWaiters);
        // Kept in an optional so that reset() can release the lock at a chosen moment.
        auto held = std::make_optional(co_await mutex->lock());
        for (int i = 0; i < kWaiters; ++i) {
            // Same strand: they start, and so queue, in spawn order.
            asio::co_spawn(
                ex,
                [](std::shared_ptr<AsyncMutex> m, std::shared_ptr<std::vector<int>> o,
                   ChannelSender<int> done, int id) -> asio::awaitable<void> {
                    auto guard = co_await m->lock();
                    o->push_back(id);
                    // Suspending with the lock held gives the waiters behind a chance to get in
                    // out of turn if the queue were not respected.
                    co_await hop(1);
                    co_await done.send(id);
                }(mutex, order, done_tx, i),
                asio::detached);
        }
        // Gives all six time to queue up before the lock is released. The empty list afterwards
        // shows that none of them got past it.
        co_await sleep_for(20ms);
        EXPECT_TRUE(order->empty());
        held.reset();
        for (int i = 0; i < kWaiters; ++i) co_await done_rx.receive();
        EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    });
}

TEST(AsyncGuarded, LockGivesExclusiveAccessToTheValue) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto cell = std::make_shared<AsyncGuarded<std::vector<int>>>(ex);
        std::vector<TaskHandle> tasks;
        for (int t = 0; t < 3; ++t) {
            tasks.push_back(spawn_task(
                ex,
                [](std::shared_ptr<AsyncGuarded<std::vector<int>>> c, int id) -> asio::awaitable<void> {
                    for (int i = 0; i < 100; ++i) {
                        // The returned object is both the lock and the way to the value, so the
                        // vector cannot be reached here without holding the lock.
                        auto locked = co_await c->lock();
                        locked->push_back(id);
                        co_await hop(1);
                        locked->push_back(id);  // pairs stay adjacent under the lock
                    }
                }(cell, t),
                "guarded"));
        }
        for (auto& t : tasks) co_await t.join();
        auto locked = co_await cell->lock();
        // Three tasks append two entries in each of 100 rounds, which makes 600.
        EXPECT_EQ(locked->size(), 600u);
        int split_pairs = 0;
        // Steps by two, since every locked section added one pair. Different ids within a pair
        // mean that another task wrote while the first one was suspended.
        for (std::size_t i = 0; i + 1 < locked->size(); i += 2) {
            if ((*locked)[i] != (*locked)[i + 1]) ++split_pairs;
        }
        EXPECT_EQ(split_pairs, 0);
    });
}

TEST(Guarded, ConcurrentUpdatesThroughWithAreNotLost) {
    Guarded<int> value(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // with() runs the whole read and write as one step. A get() followed by a set() would
            // let two threads read the same number and lose an increment.
            for (int i = 0; i < 1000; ++i) value.with([](int& v) { ++v; });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(value.get(), 4000);
    value.set(-1);
    EXPECT_EQ(value.get(), -1);
}

// ---------------------------------------------------------------------------------------------
// A signal and a channel waited on together

TEST(EventWait, SignalComesFirstAndLeavesTheValueForTheNextCall) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [stop_tx, stop_rx] = make_watch(ex, false);
        auto [tx, rx] = make_channel<int>(ex, 4);
        race::EventWait<int> wait(stop_rx, rx);
        EXPECT_TRUE(tx.try_send(7));
        // The store repeats the value false; the signal fires because something was stored, not
        // because of what was stored.
        stop_tx.send(false);

        auto first = co_await wait.next();
        EXPECT_TRUE(first.signal_fired);
        EXPECT_TRUE(first.sender_alive);
        // The value 7 was already waiting, but it must not be taken and then thrown away while the
        // signal is reported. The next call has to deliver it.
        EXPECT_FALSE(first.other.has_value());
        auto second = co_await wait.next();
        EXPECT_FALSE(second.signal_fired);
        EXPECT_EQ(second.other, std::optional(RecordOrEnd<int>{7}));

        { auto drop = std::move(tx); }
        auto ended = co_await wait.next();
        // An engaged optional with an empty RecordOrEnd means that the channel has ended. That is
        // different from an empty optional, which means that this call brought nothing from the
        // channel.
        EXPECT_EQ(ended.other, std::optional(RecordOrEnd<int>{}));
        { auto drop = std::move(stop_tx); }
        auto gone = co_await wait.next();
        // A sender that has gone fires the signal just as a store does, so sender_alive is needed
        // to tell the two apart.
        EXPECT_TRUE(gone.signal_fired);
        EXPECT_FALSE(gone.sender_alive);
    });
}

TEST(EventWait, DeadlineIsReportedOnlyWhenNothingElseCame) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto [stop_tx, stop_rx] = make_watch(ex, false);
        auto [tx, rx] = make_channel<int>(ex, 4);
        race::EventWait<int> wait(stop_rx, rx);
        const auto start = std::chrono::steady_clock::now();
        auto passed = co_await wait.next(start + 30ms);
        EXPECT_TRUE(passed.deadline_passed);
        EXPECT_FALSE(passed.signal_fired);
        EXPECT_FALSE(passed.other.has_value());
        // The wait may take longer than asked on a busy machine but must not end early, so only
        // the lower bound is checked.
        EXPECT_GE(std::chrono::steady_clock::now(), start + 30ms);
        // A value that is there already wins over a deadline that has passed.
        EXPECT_TRUE(tx.try_send(1));
        // The start time is at least 30 ms in the past by now, so the deadline has passed before
        // the call begins.
        auto value = co_await wait.next(start);
        EXPECT_FALSE(value.deadline_passed);
        EXPECT_EQ(value.other, std::optional(RecordOrEnd<int>{1}));
    });
}

TEST(EventWait, WakesForValuesAndStoresMadeOnOtherThreads) {
    run_on_pool([]() -> asio::awaitable<void> {
        constexpr int kValues = 2000;
        auto ex = co_await asio::this_coro::executor;
        auto [stop_tx, stop_rx] = make_watch(ex, false);
        auto [tx, rx] = make_channel<int>(ex, 8);
        // The producer sends from its own strand (another pool thread), then sets the signal.
        asio::co_spawn(
            asio::make_strand(ex),
            [](ChannelSender<int> out, WatchSender stop) -> asio::awaitable<void> {
                for (int i = 0; i < kValues; ++i) {
                    const bool sent = co_await out.send(i);
                    EXPECT_TRUE(sent);
                    // A pause after every 97th value lets the consumer empty the channel and go to
                    // sleep, so the run covers both a busy channel and real wake-ups.
                    if (i % 97 == 0) co_await sleep_for(1ms);
                }
                while (!out.drained()) co_await sleep_for(1ms);
                // Sent only once the channel has been emptied: the signal is reported ahead of
                // values, so an earlier store would end the loop below with some of them still
                // queued.
                stop.send(true);
            }(std::move(tx), std::move(stop_tx)),
            asio::detached);

        race::EventWait<int> wait(stop_rx, rx);
        std::vector<int> got;
        bool stopped = false;
        while (!stopped) {
            // The deadline is far beyond the test's time limit. It makes the wait run with a timer
            // armed without that timer ever being the reason to wake.
            auto outcome = co_await wait.next(std::chrono::steady_clock::now() + 1h);
            EXPECT_FALSE(outcome.deadline_passed);
            // The signal says only that there was a store; the stored value decides whether to
            // stop.
            if (outcome.signal_fired) stopped = stop_rx.borrow();
            // Two checks, because the channel may have brought nothing at all or may have reported
            // its end, which carries no record.
            if (outcome.other && outcome.other->record) got.push_back(*outcome.other->record);
        }
        std::vector<int> expected(kValues);
        for (int i = 0; i < kValues; ++i) expected[i] = i;
        EXPECT_EQ(got, expected);
    }, 2, 10s);
}

// ---------------------------------------------------------------------------------------------
// Running an io_context with gathered passes

TEST(RunGathered, RunsEveryHandlerInOrderAndReturnsWhenStopped) {
    asio::io_context io(1);
    // Keeps the context from running out of work in the pauses between bursts, when no handler is
    // queued.
    auto guard = asio::make_work_guard(io);
    std::vector<int> ran;  // touched only by the io thread
    std::thread runner([&] { run_gathered(io, 4ms); });
    // Bursts and pauses, so that both the busy and the idle path are taken.
    for (int i = 0; i < 3000; ++i) {
        asio::post(io, [&ran, i] { ran.push_back(i); });
        // Sleeps after posts 0, 500, 1000 and so on, six times in all. Each pause is five times
        // the 4 ms passed to run_gathered, long enough for the loop to go idle.
        if (i % 500 == 0) std::this_thread::sleep_for(20ms);
    }
    std::promise<std::size_t> count;
    // Posted last, so it runs after the 3000 handlers before it, and it reads the size on the io
    // thread, the only one that touches the vector at that point.
    asio::post(io, [&] { count.set_value(ran.size()); });
    EXPECT_EQ(count.get_future().get(), 3000u);
    // The work guard is still active, so the loop has to be stopped explicitly or the join below
    // would not return.
    io.stop();
    runner.join();
    // Reading the vector on this thread is fine now, as the io thread has been joined.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

// ---------------------------------------------------------------------------------------------
// Tasks

struct TaskCase {
    // Serves both as the name of the test and as the name of the spawned task, so it may contain
    // only letters, digits and underscores.
    const char* name;
    // Builds the task body; it sets *reached when it gets past its blocking wait.
    std::function<asio::awaitable<void>(Executor, std::shared_ptr<std::atomic<bool>>,
                                        std::shared_ptr<void>&)>
        make;
};

// Without state; what differs between the cases is the wait that the made coroutine blocks on.
class TaskCancel : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskCancel, BlockedTaskEndsPromptlyWhenCancelled) {
    // Created outside the coroutine, so it also covers lines written while the pool shuts down and
    // can be read afterwards.
    testing::LogCapture logs;
    run_on_pool([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto reached = std::make_shared<std::atomic<bool>>(false);
        // Without this the other end would be destroyed when make returns. The wait would then
        // finish on its own and the task would end before it is cancelled.
        std::shared_ptr<void> keep;  // the test's end of whatever the task blocks on
        auto task = spawn_task(ex, GetParam().make(ex, reached, keep), GetParam().name);
        co_await sleep_for(20ms);
        // Confirms that the task is really blocked; cancelling one that has already ended would
        // prove nothing.
        EXPECT_FALSE(task.finished());
        co_await cancel_and_join(std::move(task));
        // Cancellation has to leave the coroutine at its wait. If the wait returned normally
        // instead, the line after it would set the flag.
        EXPECT_FALSE(*reached);
    });
    // Cancellation is the normal way to end a task: no error line.
    for (const auto& line : logs.lines()) {
        EXPECT_LT(line.level, spdlog::level::warn) << line.text;
    }
}

// One entry for every kind of wait. The outer lambda is an ordinary function, not a coroutine: it
// prepares the channel ends, puts the far end into keep and returns the awaitable of an inner
// coroutine that owns the near end.
INSTANTIATE_TEST_SUITE_P(
    Waits, TaskCancel,
    ::testing::Values(
        TaskCase{"channel_receive",
                 [](Executor ex, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>& keep) -> asio::awaitable<void> {
                     auto [tx, rx] = make_channel<int>(ex, 1);
                     keep = std::make_shared<ChannelSender<int>>(tx);
                     return [](ChannelReceiver<int> in,
                               std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         co_await in.receive();
                         *r = true;
                     }(std::move(rx), reached);
                 }},
        TaskCase{"timer",
                 [](Executor, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>&) -> asio::awaitable<void> {
                     return [](std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         // An hour is far beyond the time limit of the test, so the task can end
                         // in time only through cancellation.
                         co_await sleep_for(1h);
                         *r = true;
                     }(reached);
                 }},
        TaskCase{"watch_changed",
                 [](Executor ex, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>& keep) -> asio::awaitable<void> {
                     auto [tx, rx] = make_watch(ex, false);
                     keep = std::make_shared<WatchSender>(std::move(tx));
                     return [](WatchReceiver in,
                               std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         co_await in.changed();
                         *r = true;
                     }(std::move(rx), reached);
                 }},
        TaskCase{"race_of_receive_and_signal",
                 [](Executor ex, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>& keep) -> asio::awaitable<void> {
                     auto [tx, rx] = make_channel<int>(ex, 1);
                     auto [stx, srx] = make_watch(ex, false);
                     // Both far ends are kept in one object, because losing either of them would
                     // complete one branch of the race.
                     keep = std::make_shared<std::pair<ChannelSender<int>, WatchSender>>(
                         tx, std::move(stx));
                     return [](ChannelReceiver<int> in, WatchReceiver stop,
                               std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         // Cancelling the task has to reach all three nested branches; one that
                         // went on waiting would keep the race, and with it the join, from
                         // finishing.
                         co_await (in.receive() || stop.changed() || sleep_for(1h));
                         *r = true;
                     }(std::move(rx), std::move(srx), reached);
                 }},
        TaskCase{"event_wait_with_a_deadline",
                 [](Executor ex, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>& keep) -> asio::awaitable<void> {
                     auto [tx, rx] = make_channel<int>(ex, 1);
                     auto [stx, srx] = make_watch(ex, false);
                     keep = std::make_shared<std::pair<ChannelSender<int>, WatchSender>>(
                         tx, std::move(stx));
                     return [](ChannelReceiver<int> in, WatchReceiver stop,
                               std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         // Built inside the coroutine, so it lives in the same frame as the two
                         // receivers it was given.
                         race::EventWait<int> wait(stop, in);
                         co_await wait.next(std::chrono::steady_clock::now() + 1h);
                         *r = true;
                     }(std::move(rx), std::move(srx), reached);
                 }},
        TaskCase{"channel_send_on_full",
                 [](Executor ex, std::shared_ptr<std::atomic<bool>> reached,
                    std::shared_ptr<void>& keep) -> asio::awaitable<void> {
                     auto [tx, rx] = make_channel<int>(ex, 1);
                     // Fills the single place beforehand, so the send in the task has no room and
                     // blocks.
                     tx.try_send(0);
                     // Here the far end is the receiver. If it were destroyed, the waiting send
                     // would fail at once and the task would run on to its end.
                     keep = std::make_shared<ChannelReceiver<int>>(std::move(rx));
                     return [](ChannelSender<int> out,
                               std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                         co_await out.send(1);
                         *r = true;
                     }(tx, reached);
                 }}),
    [](const ::testing::TestParamInfo<TaskCase>& info) { return std::string(info.param.name); });

TEST(Task, JoinAfterFinishReturnsAtOnceAndCancelIsHarmless) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto ran = std::make_shared<std::atomic<int>>(0);
        auto task = spawn_task(
            ex, [](std::shared_ptr<std::atomic<int>> r) -> asio::awaitable<void> {
                ++*r;
                co_return;
            }(ran),
            "quick");
        co_await task.join();
        EXPECT_TRUE(task.finished());
        EXPECT_EQ(*ran, 1);
        task.cancel();  // after the end: nothing happens
        // Joining is repeatable: the handle remembers that the task has ended, so neither call
        // waits for a second completion.
        co_await task.join();
        co_await task.join();
        EXPECT_EQ(*ran, 1);
    });
}

TEST(Task, CancelBeforeTheTaskRunsStopsItAtItsFirstWait) {
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto reached = std::make_shared<std::atomic<bool>>(false);
        auto task = spawn_task(
            ex, [](std::shared_ptr<std::atomic<bool>> r) -> asio::awaitable<void> {
                co_await sleep_for(1h);
                *r = true;
            }(reached),
            "cancelled-early");
        // Called straight after the spawn, with no pause, so the request may arrive before the
        // body has run at all. It must be remembered until the first wait, as the hour-long sleep
        // would otherwise hold up the join.
        task.cancel();
        co_await task.join();
        EXPECT_FALSE(*reached);
    });
}

TEST(Task, EscapingExceptionIsLoggedNotPropagated) {
    testing::LogCapture logs;
    run_on_pool([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto task = spawn_task(
            ex, []() -> asio::awaitable<void> {
                // Suspends once first, so the exception comes out of a resumed coroutine and not
                // out of the initial start.
                co_await hop(1);
                throw std::runtime_error("boom");
            }(),
            "exploding");
        // Returns normally. If the exception came through here, it would reach done.get() in
        // run_on_pool and fail the test.
        co_await task.join();
        EXPECT_TRUE(task.finished());
    });
    // Exactly one line, with the task's name and the exception's text. The log is the only place
    // where the failure shows, since join() does not report it.
    EXPECT_EQ(logs.count(spdlog::level::err, logging::kGui, "task exploding failed: boom"), 1u);
}

}  // namespace
}  // namespace depthdeck
