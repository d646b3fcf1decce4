/*
 * Keeps one LULD subscription going and turns its frames into page events. start_luld_task stores
 * a stop sender and a publisher in the shared state and spawns luld_background, which connects,
 * subscribes, runs stream until the connection or the task ends, then waits and tries again.
 * stream takes frames from a FrameReader and hands text to handle_text, which emits bands and
 * answers keep-alives. stop_luld_task acts on the sender, publisher and task that start_luld_task
 * stored.
 */
#include "backend/luld.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "depthdeck/log.hpp"
#include "depthdeck/recording_writer.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "depthdeck/url.hpp"
#include "depthdeck/ws_connection.hpp"
#include "depthdeck/frame_reader.hpp"
#include "backend/payloads.hpp"
#include "depthdeck/race.hpp"

namespace depthdeck {
namespace {

// How often a quiet feed looks for control frames (pings) that would make it live again.
constexpr auto kQuietRecheck = std::chrono::seconds(1);

// Handles one inbound text frame: a band update goes to the page, a keep-alive is answered.
asio::awaitable<void> handle_text(AppHandle& app, WsConnection& connection, std::string_view text) {
    const bool wants_heartbeat = emit_luld_frame(app, text);
    // The write's result is dropped, so a failed reply does not end the stream by itself; only the
    // stop signal or what the reader delivers does.
    if (wants_heartbeat) (void)co_await connection.write_text(heartbeat_reply_message());
}

// Reads frames until the connection is lost (`lost` then says why) or the stop signal asks to
// stop (after sending a Close frame when it reads true); the signal is handled first whenever
// both are ready. A frame-less stretch of `quiet_after` makes the feed quiet until the next frame.
asio::awaitable<void> stream(AppHandle& app, WsConnection& connection, FrameReader& reader,
                             WatchReceiver& shutdown, FeedReporter& feed,
                             std::chrono::milliseconds quiet_after, const RecordTap& record,
                             std::string& lost) {
    using Clock = race::Clock;
    auto log = logging::target(logging::kGui);
    // Starting from now gives a new connection the full quiet_after before it can be called quiet,
    // even if no frame ever arrives.
    Clock::time_point last_frame = Clock::now();
    // This text stands when the reader simply stops, the stream ends normally or the signal's
    // sender is gone; the other exits overwrite it.
    lost = "connection closed";
    for (;;) {
        bool signal_fired = false;
        bool sender_alive = true;
        std::optional<RecordOrEnd<FrameReader::Result>> received;
        // Testing the signal before the queued results lets a stop take effect even when frames
        // arrive faster than they are handled.
        if (shutdown.has_changed()) {
            signal_fired = true;
            sender_alive = co_await shutdown.changed();  // returns at once
        } else if (reader.results().ready()) {
            std::optional<FrameReader::Result> result = co_await reader.results().receive();
            received = RecordOrEnd<FrameReader::Result>{std::move(result)};
        } else {
            // Control frames (pings) are traffic too. They never reach this loop, so a quiet
            // feed looks for them once a second.
            const bool live = feed.state() == FeedState::Live;
            // The quiet deadline runs from the later of the last data frame and the last control
            // frame. With quiet_after at 30 s, a frame at 0 s and a ping at 20 s, it falls at 50
            // s.
            const Clock::time_point heard = std::max(last_frame, connection.last_control_frame_at());
            const Clock::time_point wake_at =
                live ? heard + quiet_after : Clock::now() + kQuietRecheck;
            auto outcome = co_await race::signal_or_receive(shutdown, reader.results(), wake_at);
            signal_fired = outcome.signal_fired;
            sender_alive = outcome.sender_alive;
            received = std::move(outcome.other);
            if (!signal_fired && !received) {
                // Read again because a ping may have arrived during the wait. If the wake-up was
                // set for 30 s and a ping came at 20 s, the feed is not yet quiet and the next
                // pass waits until 50 s.
                const Clock::time_point heard_now =
                    std::max(last_frame, connection.last_control_frame_at());
                if (live && Clock::now() >= heard_now + quiet_after) {
                    feed.report(FeedState::Quiet, quiet_reason(quiet_after));
                } else if (!live && heard_now > heard && feed.state() == FeedState::Quiet) {
                    feed.report(FeedState::Live);
                }
            }
        }

        if (signal_fired) {
            if (shutdown.borrow()) {
                lost = kRecordedShutdown;
                (void)co_await connection.close();
                co_return;
            }
            // A signal that reads false with its sender still alive is no request to stop, so the
            // loop goes on.
            if (!sender_alive) co_return;
        }
        // Reached without a result after a timed wake-up or a signal that did not ask to stop.
        if (!received) continue;
        if (received->is_end()) co_return;  // the reader stopped: nothing more to read

        FrameReader::Result& result = *received->record;
        // An ordinary end of stream keeps the default reason and is not logged as an error; any
        // other failure is logged and becomes the reason.
        if (result.ec) {
            if (!is_end_of_stream(result.ec)) {
                log->error("LULD WS error: {}", result.ec.message());
                lost = result.ec.message();
            }
            co_return;
        }
        if (result.frame.kind == FrameKind::Close) {
            lost = "connection closed by the server";
            co_return;
        }
        // Any other frame shows the feed is alive.
        last_frame = Clock::now();
        if (feed.state() == FeedState::Quiet) feed.report(FeedState::Live);
        if (result.frame.kind == FrameKind::Text) {
            // Noted before decoding, so the tap is offered frames that give the page nothing,
            // keep-alives included.
            note(record, RecordEvent::Frame, result.frame.data);
            co_await handle_text(app, connection, result.frame.data);
        }
        // Binary frames are ignored (pings never arrive here: the connection answers and counts
        // them).
    }
}

// Waits `duration` unless the stop signal changes first; true when the wait ran out.
asio::awaitable<bool> wait_unless_signalled(WatchReceiver& shutdown,
                                            std::chrono::milliseconds duration) {
    // A change already pending counts as a signal, so the caller does not begin a wait it should
    // not make.
    if (shutdown.has_changed()) co_return false;
    // Named first. GCC12-COROUTINE (see runtime.hpp)
    asio::awaitable<bool> sleep = sleep_for(duration);
    auto outcome = co_await race::signal_or(shutdown, std::move(sleep));
    co_return !outcome.signal_fired;
}

}  // namespace

bool emit_luld_frame(AppHandle& app, std::string_view text) {
    const DecodedLuldFrame decoded = decode_luld_frame(text);
    if (const auto* band = std::get_if<LuldBand>(&decoded)) {
        (void)app.emit("luld-update",
                       to_json(LuldUpdatePayload{band->symbol.value_or(""), band->limit_up,
                                                 band->limit_down, band->indicator}));
    }
    return std::holds_alternative<HeartbeatReply>(decoded);
}

void emit_luld_connection_status(AppHandle& app, bool connected) {
    (void)app.emit("luld-connection-status", to_json(LuldConnectionStatusPayload{connected}));
}

asio::awaitable<void> start_luld_task(std::shared_ptr<AppHandle> app,
                                      std::shared_ptr<AppState> state, std::string symbol) {
    auto [shutdown_tx, shutdown_rx] = make_watch(state->executor, false);
    // The sender, and the publisher below, are stored before the task is spawned, so
    // stop_luld_task has something to signal as soon as the task exists.
    state->luld_shutdown_tx.set(std::move(shutdown_tx));

    // Copies the address and the key in a single access, so both come from the same state of the
    // settings.
    auto [url, api_key] = state->settings.with(
        [](const AppSettings& s) { return std::make_pair(s.luld_ws_url, s.api_key); });
    std::string full_url = append_api_key(url, api_key);
    std::shared_ptr<FeedPublisher> feed = FeedPublisher::make(app, kLuldFeed);
    state->luld_feed.set(feed);

    // Made before the spawn because symbol is moved into the task there.
    RecordTap record = record_tap(state->recorder, RecordFeed::Luld, symbol);
    TaskHandle handle =
        spawn_task(state->executor,
                   luld_background(std::move(app), std::move(symbol), std::move(full_url),
                                   std::move(shutdown_rx), state->timings.reconnect_wait,
                                   feed->observer(), state->timings.quiet_after, std::move(record)),
                   "luld_background");
    co_await store_task(state->luld_task, std::move(handle));
}

asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state) {
    // The signal precedes stop_task because luld_background reconnects without end until its watch
    // tells it to leave.
    signal_stop(state->luld_shutdown_tx, state->luld_feed);
    co_await stop_task(state->luld_task);
    logging::target(logging::kGui)->info("LULD WS disconnected");
}

asio::awaitable<void> luld_background(std::shared_ptr<AppHandle> app, std::string symbol,
                                      std::string url, WatchReceiver shutdown,
                                      std::chrono::milliseconds reconnect_wait,
                                      FeedObserver on_status, std::chrono::milliseconds quiet_after,
                                      RecordTap record) {
    auto log = logging::target(logging::kGui);
    const auto executor = co_await asio::this_coro::executor;
    FeedReporter feed(std::move(on_status));
    // Declared after feed and so destroyed before it: on every way out of the coroutine the
    // reporter it refers to still exists.
    StoppedOnExit stopped(feed);

    for (;;) {
        // Needed for the retry after a failed subscribe, which comes back here without a wait in
        // which the signal could be noticed.
        if (shutdown.has_changed()) co_return;
        feed.report(FeedState::Connecting);
        asio::awaitable<WsConnection::OpenResult> open = WsConnection::open(url);
        auto attempt = co_await race::signal_or(shutdown, std::move(open));
        // The signal also interrupts a connection attempt in progress, so stopping need not wait
        // for a slow server.
        if (attempt.signal_fired) co_return;
        WsConnection::OpenResult opened = std::move(*attempt.other);
        if (!opened.connection) {
            // The address carries the API key that start_luld_task appended, so it is redacted
            // before it is logged.
            log->warn("LULD WS connect failed ({}): {}", redact_url(url), opened.error);
            feed.report(FeedState::Down, opened.error);
            note(record, RecordEvent::Close, "connect failed: " + opened.error);
            const bool waited = co_await wait_unless_signalled(shutdown, reconnect_wait);
            if (!waited) co_return;
            continue;
        }
        std::shared_ptr<WsConnection> connection = std::move(opened.connection);

        const std::string subscribe_text = subscribe_message(symbol);
        const boost::system::error_code ec = co_await connection->write_text(subscribe_text);
        if (ec) {
            log->warn("LULD WS subscribe send failed: {}", ec.message());
            feed.report(FeedState::Down, "subscribe send failed: " + ec.message());
            note(record, RecordEvent::Close, "subscribe send failed: " + ec.message());
            continue;  // drops the connection and connects again at once
        }
        emit_luld_connection_status(*app, true);
        feed.report(FeedState::Live);
        log->info("LULD WS connected, subscribed to {}", symbol);
        // Open is noted only once the subscribe text was written; earlier failures note a Close
        // without an Open before it.
        note(record, RecordEvent::Open, subscribe_text);

        std::string lost;
        {
            // The inner block destroys the reader before the loss is noted and the reconnect wait
            // begins, so each connection gets a reader of its own.
            FrameReader reader(executor, connection);
            co_await stream(*app, *connection, reader, shutdown, feed, quiet_after, record, lost);
        }
        note(record, RecordEvent::Close, lost);

        // Sent before the stop test, so the page hears of the lost connection on a requested stop
        // as well as before a retry.
        emit_luld_connection_status(*app, false);
        // A requested stop leaves here without reporting Down, since the connection was closed on
        // purpose and no retry follows.
        if (shutdown.borrow()) co_return;
        feed.report(FeedState::Down, lost);
        log->info("LULD WS disconnected, reconnecting in 5s...");
        const bool waited = co_await wait_unless_signalled(shutdown, reconnect_wait);
        if (!waited) co_return;
    }
}

}  // namespace depthdeck
