#include "backend/pumps.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "backend/depth_snapshot.hpp"
#include "depthdeck/log.hpp"
#include "backend/payloads.hpp"
#include "depthdeck/race.hpp"
#include "backend/tick_grid.hpp"

namespace depthdeck {
namespace {

using Clock = std::chrono::steady_clock;

// What one pass of a pump loop has to handle. When several are set they are handled in this
// order: the signal, then the record.
template <class T>
struct Pending {
    bool stop = false;                        // the shutdown signal changed and asks to stop
    std::optional<RecordOrEnd<T>> received;   // a record or the channel's end, when one came
};

// True when a consumed change of the shutdown signal means stop: it reads true, or its sender is
// gone (nothing could ever stop the task through it any more).
bool stop_requested(const WatchReceiver& shutdown, bool sender_alive) {
    return shutdown.borrow() || !sender_alive;
}

// Waits for the next thing a pump loop handles: a change of the shutdown signal, a record or the
// end of the channel, or (when given) the deadline. What is ready already is reported without
// waiting, the signal first; nothing is taken from the channel when the signal has news.
template <class T>
asio::awaitable<Pending<T>> next_event(race::EventWait<T>& wait, const WatchReceiver& shutdown,
                                       std::optional<Clock::time_point> deadline = {}) {
    auto outcome = co_await wait.next(deadline.value_or(Clock::time_point::max()));
    Pending<T> pending;
    if (outcome.signal_fired) {
        pending.stop = stop_requested(shutdown, outcome.sender_alive);
    }
    pending.received = std::move(outcome.other);
    co_return pending;
}

}  // namespace

asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> app,
                                          std::shared_ptr<AppState> state,
                                          ChannelReceiver<DepthUpdate> depth_rx,
                                          WatchReceiver shutdown, DepthTicks ticks) {
    auto log = logging::target(logging::kGui);
    const Clock::duration period = state->timings.depth_tick;
    Clock::time_point tick_at = Clock::now();  // the first tick fires at once
    bool book_dirty = false;
    std::uint64_t applied = 0;  // records since the connection began (its clear starts it again)
    race::EventWait<DepthUpdate> wait(shutdown, depth_rx);

    for (;;) {
        Pending<DepthUpdate> pending = co_await next_event(wait, shutdown, tick_at);
        if (pending.stop) {
            log->info("WS depth background task shutting down");
            co_return;
        }

        if (pending.received) {
            if (pending.received->is_end()) {
                log->info("WS depth stream ended");
                state->connected.set(false);
                std::optional<std::string> symbol = state->symbol.get();
                const std::int32_t ibkr_rows = state->ibkr_rows.get();
                ConnectionStatusPayload status{.connected = false, .symbol = std::move(symbol),
                                               .ibkr_rows = ibkr_rows};
                (void)app->emit("connection-status", to_json(status));
                co_return;
            }
            const DepthUpdate& record = *pending.received->record;
            state->book.with([&](L2Book& book) { book.apply(record); });
            applied = record.operation == DepthOperation::Clear ? 0 : applied + 1;
            state->taken.depth.fetch_add(1);
            book_dirty = true;
            continue;
        }

        const auto now = Clock::now();
        if (now < tick_at) continue;
        tick_at = next_tick(tick_at, period, now);

        const bool depth_changed = state->depth_changed.exchange(false);
        if (ticks.from_replay) {
            if (depth_changed) {
                (void)app->emit("depth-update", to_json(build_depth_update(*state, Statistics::Keep)));
            }
            continue;
        }
        if (!depth_changed && !book_dirty) continue;
        (void)emit_depth_tick(*app, *state);
        if (ticks.note) ticks.note(applied);
        book_dirty = false;  // also when the emission failed
    }
}

asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> app,
                                           std::shared_ptr<AppState> state,
                                           ChannelReceiver<TradeUpdate> trade_rx,
                                           WatchReceiver shutdown) {
    race::EventWait<TradeUpdate> wait(shutdown, trade_rx);
    for (;;) {
        Pending<TradeUpdate> pending = co_await next_event(wait, shutdown);
        if (pending.stop) co_return;
        if (!pending.received) continue;
        if (pending.received->is_end()) co_return;
        TradeUpdate& trade = *pending.received->record;
        // The side against the book as the depth pump has applied it so far.
        const std::optional<AggressorSide> aggressor = state->book.with([&](const L2Book& book) {
            return aggressor_side(trade.price, book.best_bid(), book.best_ask());
        });
        std::optional<std::string> side;
        if (aggressor) side = std::string(side_name(*aggressor));
        state->volume_at_price.with([&](VolumeAtPrice& traded) { traded.add(trade.price, trade.size); });
        (void)app->emit("trade-update", to_json(TradeUpdatePayload{.time = std::move(trade.time),
                                                                   .price = trade.price,
                                                                   .size = trade.size,
                                                                   .exchange = std::move(trade.exchange),
                                                                   .side = std::move(side)}));
        state->taken.prints.fetch_add(1);
    }
}

asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                             ChannelReceiver<RtVolumeUpdate> volume_rx,
                                             WatchReceiver shutdown) {
    race::EventWait<RtVolumeUpdate> wait(shutdown, volume_rx);
    for (;;) {
        Pending<RtVolumeUpdate> pending = co_await next_event(wait, shutdown);
        if (pending.stop) co_return;
        if (!pending.received) continue;
        if (pending.received->is_end()) co_return;
        const RtVolumeUpdate& volume = *pending.received->record;
        // Each figure independently: zero or negative means "not known", keep the last one.
        if (volume.total_volume > 0.0) state->total_volume.set(volume.total_volume);
        if (volume.vwap > 0.0) state->vwap.set(volume.vwap);
        state->taken.volumes.fetch_add(1);
    }
}

asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> app,
                                         std::shared_ptr<AppState> state,
                                         ChannelReceiver<CompanyInfo> info_rx,
                                         WatchReceiver shutdown) {
    race::EventWait<CompanyInfo> wait(shutdown, info_rx);
    for (;;) {
        Pending<CompanyInfo> pending = co_await next_event(wait, shutdown);
        if (pending.stop) co_return;
        if (!pending.received) continue;
        if (pending.received->is_end()) co_return;
        CompanyInfo& info = *pending.received->record;
        CompanyInfoPayload payload{.long_name = std::move(info.long_name),
                                   .industry = std::move(info.industry),
                                   .category = std::move(info.category)};
        state->company_info.set(payload);
        (void)app->emit("company-info", to_json(payload));
    }
}

}  // namespace depthdeck
