// The relay connection task: one loop over connection attempts (check the signal, connect,
// subscribe, read and deliver, wait, again) until a stop request or a closed record channel.
//
// Beast's per-operation cancellation of a websocket read is terminal (it leaves the stream
// unusable), so the socket read is never raced. At most one read is outstanding, in a reader
// coroutine on the task's strand that stores its result and wakes the read loop. The loop sleeps
// on a wake-up slot that the reader, the shutdown watcher and a frame-wait ticker notify; the
// ticker's timer is armed once per frame wait, not once per frame (a timer re-armed for every
// frame cost more than decoding it). A second timer, armed once per quiet time, tells the loop when
// the feed has gone quiet. Everything here runs on one strand.
#include "depthdeck/ws_client.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "depthdeck/log.hpp"
#include "depthdeck/relay_delivery.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "depthdeck/url.hpp"
#include "depthdeck/ws_connection.hpp"
#include "task_strand.hpp"

namespace depthdeck {
namespace {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
// The task's strand (type-erased; see make_task_strand).
using Strand = Executor;
using Clock = std::chrono::steady_clock;

// Everything the task owns for its whole life.
struct RelayInputs {
    std::string symbol;
    std::string url;
    WatchReceiver shutdown;
    RelaySenders out;
    RelayTimings timings;
    std::shared_ptr<spdlog::logger> log;
    FeedReporter feed;
    RecordTap record;
};

// How a phase of the task ended.
enum class Next { Stop, Reconnect };

// Consumes a pending change of the signal; true when it now asks to stop: it reads true, or
// its sender is gone (nothing could ever stop the task through it again).
asio::awaitable<bool> consume_change(WatchReceiver& shutdown) {
    const bool sender_alive = co_await shutdown.changed();
    co_return !sender_alive || shutdown.borrow();
}

// Waits `duration` unless the signal changes first. True when it changed (the task ends).
asio::awaitable<bool> wait_or_signal(RelayInputs& in, std::chrono::milliseconds duration) {
    if (in.shutdown.has_changed()) co_return true;
    auto first = co_await (in.shutdown.changed() || sleep_for(duration));
    co_return first.index() == 0;
}

// ---------------------------------------------------------------------------------------------
// Connecting

// One connection attempt running on its own, so that a stop request never waits for a part of
// it that cannot be cancelled (name resolution): its result arrives on `result`. Leaving the
// scope abandons an attempt that has not finished (cancelling what can be cancelled).
class Attempt {
public:
    Attempt(const Strand& strand, std::string url) : strand_(strand), shared_(std::make_shared<Shared>()) {
        auto [tx, rx] = make_channel<WsConnection::OpenResult>(strand, 1);
        result_.emplace(std::move(rx));
        asio::co_spawn(
            strand,
            [](std::string u, ChannelSender<WsConnection::OpenResult> out) -> asio::awaitable<void> {
                WsConnection::OpenResult opened = co_await WsConnection::open(std::move(u));
                out.try_send(std::move(opened));
            }(std::move(url), std::move(tx)),
            asio::bind_cancellation_slot(shared_->cancel.slot(),
                                         [shared = shared_](std::exception_ptr) { shared->done = true; }));
    }
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() {
        // Runs on the strand, like the attempt (off it only while the runtime is torn down).
        if (!shared_->done && running_on_strand(strand_)) {
            shared_->cancel.emit(asio::cancellation_type::terminal);
        }
    }

    asio::awaitable<std::optional<WsConnection::OpenResult>> result() { return result_->receive(); }

private:
    struct Shared {
        asio::cancellation_signal cancel;  // emitted only on the strand
        bool done = false;
    };
    Strand strand_;
    std::shared_ptr<Shared> shared_;
    std::optional<ChannelReceiver<WsConnection::OpenResult>> result_;
};

// ---------------------------------------------------------------------------------------------
// Reading

// Shared by the read loop, its reader and its signal watcher; touched only on the strand.
struct Reading {
    Reading(const Strand& s, std::shared_ptr<WsConnection> c)
        : strand(s), conn(std::move(c)), wake(s), frame_wait(s), quiet_timer(s) {}
    Strand strand;
    std::shared_ptr<WsConnection> conn;
    detail::WakeSlot wake;         // wakes the read loop; a notification is never lost
    asio::steady_timer frame_wait;  // the ticker's timer: one wake-up per frame wait
    asio::steady_timer quiet_timer;  // the quiet watcher's timer
    Clock::time_point last_frame = Clock::now();  // when the last frame (or the connection) came
    bool quiet_due = false;          // the quiet watcher saw no frame for the quiet time
    bool control_traffic = false;    // a control frame (a ping) came while the feed was quiet
    bool ticker_stopped = false;    // set when the read loop is left (also before the ticker ran)
    bool reading = false;     // a read is outstanding
    std::optional<std::pair<error_code, WsFrame>> result;
    asio::cancellation_signal watcher_stop;
    bool watcher_done = false;
    bool closing = false;  // a close frame was sent (it also ends an outstanding read)
};

asio::awaitable<void> read_one(std::shared_ptr<Reading> r) {
    WsFrame frame;
    error_code ec = co_await r->conn->read(frame);
    if (!ec) r->last_frame = Clock::now();
    r->result.emplace(ec, std::move(frame));
    r->reading = false;
    r->wake.notify();
}

void start_read(const std::shared_ptr<Reading>& r) {
    r->reading = true;
    asio::co_spawn(r->strand, read_one(r), asio::detached);
}

// Wakes the read loop at every change of the signal, until its sender is gone.
asio::awaitable<void> watch_signal(std::shared_ptr<Reading> r, WatchReceiver signal) {
    for (;;) {
        const bool alive = co_await signal.changed();
        r->wake.notify();
        if (!alive) co_return;
    }
}

// Wakes the read loop once every `period` (the frame wait: the loop just goes round again, the
// connection stays) until the read loop is left.
asio::awaitable<void> tick_frame_wait(std::shared_ptr<Reading> r, std::chrono::milliseconds period) {
    while (!r->ticker_stopped) {
        r->frame_wait.expires_after(period);
        auto [ec] = co_await r->frame_wait.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        r->wake.notify();
    }
}

// Wakes the read loop when no frame has arrived for `quiet_after`; while the feed is quiet it looks
// again every `quiet_after`, so its timer fires at most once per quiet time, however busy the feed.
asio::awaitable<void> watch_quiet(std::shared_ptr<Reading> r, std::chrono::milliseconds quiet_after) {
    while (!r->ticker_stopped) {
        r->quiet_timer.expires_at(r->quiet_due ? Clock::now() + quiet_after : r->last_frame + quiet_after);
        auto [ec] = co_await r->quiet_timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || r->ticker_stopped) co_return;
        if (!r->quiet_due && Clock::now() - r->last_frame >= quiet_after) {
            r->quiet_due = true;
            r->wake.notify();
        }
    }
}

void start_watcher(const std::shared_ptr<Reading>& r, const WatchReceiver& shutdown) {
    asio::co_spawn(r->strand, watch_signal(r, shutdown.clone()),
                   asio::bind_cancellation_slot(r->watcher_stop.slot(),
                                                [r](std::exception_ptr) { r->watcher_done = true; }));
}

// Ends the helpers of one connection whichever way the read loop is left.
struct ReadingGuard {
    std::shared_ptr<Reading> r;
    explicit ReadingGuard(std::shared_ptr<Reading> reading) : r(std::move(reading)) {}
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
    ~ReadingGuard() {
        // Off the strand only while the runtime is being torn down: nothing runs then.
        if (!running_on_strand(r->strand)) return;
        try {
            if (!r->watcher_done) r->watcher_stop.emit(asio::cancellation_type::terminal);
            r->ticker_stopped = true;
            r->frame_wait.cancel();
            r->quiet_timer.cancel();
            if (r->reading && !r->closing) {
                // Left with a read outstanding (the task was cancelled): close the connection so
                // that the read completes and the connection is released.
                r->closing = true;
                asio::co_spawn(
                    r->strand,
                    [](std::shared_ptr<Reading> reading) -> asio::awaitable<void> {
                        co_await reading->conn->close();
                    }(r),
                    asio::detached);
            }
        } catch (...) {
        }
    }
};

// Sends a close frame (no code, no reason); whether that works is not looked at.
asio::awaitable<void> send_close(Reading& r) {
    r.closing = true;
    (void)co_await r.conn->close();
}

// Carries out what one text frame asks for. Returns false when the task must close and end.
asio::awaitable<bool> handle_text(RelayInputs& in, Reading& r, const std::string& text) {
    const Delivered delivered = co_await deliver_relay_frame(in.out, text);
    if (delivered.wants_heartbeat) {
        const std::string reply = heartbeat_reply_message();
        const error_code ec = co_await r.conn->write_text(reply);
        (void)ec;  // a failure shows itself on the next read
    }
    co_return delivered.go_on;
}

// Reads and handles frames until the connection is lost (`lost` then says why) or the
// task must end.
asio::awaitable<Next> read_loop(RelayInputs& in, const Strand& strand, std::shared_ptr<WsConnection> conn,
                                std::string& lost) {
    auto r = std::make_shared<Reading>(strand, std::move(conn));
    ReadingGuard guard(r);
    start_watcher(r, in.shutdown);
    asio::co_spawn(strand, tick_frame_wait(r, in.timings.frame_wait), asio::detached);
    asio::co_spawn(strand, watch_quiet(r, in.timings.quiet_after), asio::detached);
    // Control frames (pings) are traffic too: they keep the feed live, and one that comes while
    // the feed is quiet makes it live again at once. (Weak: the connection outlives this loop.)
    r->conn->on_control_frame([weak = std::weak_ptr<Reading>(r)] {
        const std::shared_ptr<Reading> reading = weak.lock();
        if (!reading) return;
        reading->last_frame = Clock::now();
        if (reading->quiet_due) {
            reading->control_traffic = true;
            reading->wake.notify();
        }
    });

    for (;;) {
        // The signal before the socket.
        if (in.shutdown.has_changed()) {
            const bool stop = co_await consume_change(in.shutdown);
            if (stop) {
                in.log->info("L2 WS task: shutdown signal for {}, closing", in.symbol);
                note(in.record, RecordEvent::Close, kRecordedShutdown);
                co_await send_close(*r);
                co_return Next::Stop;
            }
            continue;
        }
        if (r->result) {
            auto [ec, frame] = std::move(*r->result);
            r->result.reset();
            if (ec) {
                const bool ended = is_end_of_stream(ec);
                if (!ended) in.log->error("L2 WS error: {}", ec.message());
                lost = ended ? "connection closed" : ec.message();
                co_return Next::Reconnect;
            }
            // Any other frame (a ping too) shows the feed is alive; a close frame ends it.
            if (frame.kind != FrameKind::Close) {
                r->quiet_due = false;
                if (in.feed.state() == FeedState::Quiet) in.feed.report(FeedState::Live);
            }
            switch (frame.kind) {
                case FrameKind::Text: {
                    note(in.record, RecordEvent::Frame, frame.data);
                    const bool go_on = co_await handle_text(in, *r, frame.data);
                    if (!go_on) {
                        note(in.record, RecordEvent::Close, "session ended");
                        co_await send_close(*r);
                        co_return Next::Stop;
                    }
                    break;
                }
                case FrameKind::Close:
                    lost = "connection closed by the relay";
                    co_return Next::Reconnect;
                case FrameKind::Binary:
                    break;
            }
            continue;
        }
        if (std::exchange(r->control_traffic, false)) {
            r->quiet_due = false;
            if (in.feed.state() == FeedState::Quiet) in.feed.report(FeedState::Live);
        }
        if (!r->reading) start_read(r);
        if (r->quiet_due && in.feed.state() == FeedState::Live) {
            in.feed.report(FeedState::Quiet, quiet_reason(in.timings.quiet_after));
        }
        // Woken by the reader, the signal watcher or the frame-wait ticker; a cancelled task
        // throws here.
        co_await detail::wait_for(r->wake);
    }
}

// ---------------------------------------------------------------------------------------------
// The task

// One connection attempt raced against the next change of the signal, the signal
// first. Nothing when the signal changed (whatever its value, also when its sender is gone).
asio::awaitable<std::optional<WsConnection::OpenResult>> connect_or_signal(RelayInputs& in,
                                                                          const Strand& strand) {
    std::optional<WsConnection::OpenResult> opened;
    if (in.shutdown.has_changed()) co_return opened;
    Attempt attempt(strand, in.url);
    auto first = co_await (in.shutdown.changed() || attempt.result());
    if (first.index() == 0 || in.shutdown.has_changed()) co_return opened;
    std::optional<WsConnection::OpenResult>& result = std::get<1>(first);
    if (result) {
        opened.emplace(std::move(*result));
    } else {
        opened.emplace(WsConnection::OpenResult{nullptr, "connection attempt ended"});
    }
    co_return opened;
}

asio::awaitable<void> run_relay(RelayInputs in) {
    const Strand strand = co_await asio::this_coro::executor;
    StoppedOnExit stopped(in.feed);
    bool was_live = false;  // an earlier connection of this task went live (its rows may remain)
    for (;;) {
        // The stop signal is checked before each attempt.
        bool stop = in.shutdown.borrow();
        if (!stop && in.shutdown.has_changed()) {
            const bool asks_stop = co_await consume_change(in.shutdown);
            stop = asks_stop;
        }
        if (stop) {
            in.log->info("L2 WS task: shutdown before connect for {}", in.symbol);
            co_return;
        }

        // Connect, raced against the next change of the signal (the signal first).
        in.feed.report(FeedState::Connecting);
        std::optional<WsConnection::OpenResult> opened = co_await connect_or_signal(in, strand);
        if (!opened) {
            in.log->info("L2 WS task: shutdown during connect for {}", in.symbol);
            co_return;
        }

        Next next = Next::Reconnect;
        if (!opened->connection) {
            // A failed attempt; the URL's key and password never reach the log.
            in.log->warn("L2 WS connect failed ({}): {}", redact_url(in.url), opened->error);
            in.feed.report(FeedState::Down, opened->error);
            note(in.record, RecordEvent::Close, "connect failed: " + opened->error);
        } else {
            std::shared_ptr<WsConnection> conn = std::move(opened->connection);
            opened.reset();
            // Subscribe.
            const std::string subscribe_text = subscribe_message(in.symbol);
            error_code ec = co_await conn->write_text(subscribe_text);
            if (ec) {
                // A failed subscribe: wait, then drop the connection without a close handshake and start over.
                in.log->warn("L2 WS subscribe send failed: {}", ec.message());
                in.feed.report(FeedState::Down, "subscribe send failed: " + ec.message());
                note(in.record, RecordEvent::Close, "subscribe send failed: " + ec.message());
                const bool signalled = co_await wait_or_signal(in, in.timings.reconnect_wait);
                if (signalled) co_return;
                continue;
            }
            // Live: subscribed.
            in.log->info("L2 WS connected, subscribed to {}", in.symbol);
            in.feed.report(FeedState::Live);
            note(in.record, RecordEvent::Open, subscribe_text);
            if (was_live) {
                // A new connection: the rows of the previous one are gone. Named first.
                // GCC12-COROUTINE (see runtime.hpp)
                DepthUpdate clear = DepthUpdate::clear_book();
                const bool delivered = co_await in.out.depth.send(std::move(clear));
                if (!delivered) {
                    in.log->debug("Depth receiver dropped");
                    (void)co_await conn->close();
                    co_return;
                }
            }
            was_live = true;
            std::string lost;
            next = co_await read_loop(in, strand, std::move(conn), lost);
            if (next == Next::Stop) co_return;
            in.feed.report(FeedState::Down, lost);
            note(in.record, RecordEvent::Close, lost);
        }

        // The connection was lost or the attempt failed: retry after the reconnect wait.
        in.log->info("L2 WS disconnected for {}, reconnecting in 5s...", in.symbol);
        const bool signalled = co_await wait_or_signal(in, in.timings.reconnect_wait);
        if (signalled) co_return;
    }
}

}  // namespace

asio::awaitable<void> subscribe(std::string symbol, std::string url, WatchReceiver shutdown,
                                RelaySenders out, RelayTimings timings, FeedObserver on_status,
                                RecordTap record) {
    auto log = logging::target(logging::kWsClient);
    // One strand for everything of the task: the connection's reader and writers must never run
    // at once. The caller's own strand when it runs on one (as spawn_task does), else a new one.
    auto caller = co_await asio::this_coro::executor;
    Strand strand = strand_of(caller);
    // Named, not a braced temporary inside the co_await. GCC12-COROUTINE (see runtime.hpp)
    RelayInputs inputs{.symbol = std::move(symbol),
                       .url = std::move(url),
                       .shutdown = std::move(shutdown),
                       .out = std::move(out),
                       .timings = timings,
                       .log = log,
                       .feed = FeedReporter(std::move(on_status)),
                       .record = std::move(record)};
    auto body = run_relay(std::move(inputs));
    std::exception_ptr failure;
    try {
        co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (is_cancellation(failure)) std::rethrow_exception(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log->error("L2 WS task failed: {}", e.what());
        } catch (...) {
            log->error("L2 WS task failed");
        }
    }
}

}  // namespace depthdeck
