// Starting and stopping a session: the relay task, the four pumps, the LULD restart.
#include "backend/session.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "depthdeck/url.hpp"
#include "depthdeck/ws_client.hpp"
#include "backend/luld.hpp"
#include "backend/payloads.hpp"
#include "backend/pumps.hpp"
#include "backend/window_title.hpp"

namespace depthdeck {

asio::awaitable<void> connect_inner(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                    std::string symbol) {
    auto session_start = co_await state->connect_lock.lock();

    co_await disconnect_inner(state);

    state->depth_changed.store(false);
    state->book.set(L2Book::make(symbol));
    state->metrics.set(MetricsTracker{});
    state->symbol.set(symbol);
    state->company_info.set(std::nullopt);
    auto [remote, api_key] = state->settings.with(
        [](const AppSettings& s) { return std::make_pair(s.remote, s.api_key); });

    auto [shutdown_tx, shutdown_rx] = make_watch(state->executor, false);
    WatchReceiver depth_shutdown = shutdown_rx.clone();
    WatchReceiver trades_shutdown = shutdown_rx.clone();
    WatchReceiver volume_shutdown = shutdown_rx.clone();
    WatchReceiver info_shutdown = shutdown_rx.clone();
    state->shutdown_tx.set(std::move(shutdown_tx));

    auto [depth_tx, depth_rx] = make_channel<DepthUpdate>(state->executor, kDepthChannelCapacity);
    auto [trade_tx, trade_rx] = make_channel<TradeUpdate>(state->executor, kTradeChannelCapacity);
    auto [volume_tx, volume_rx] =
        make_channel<RtVolumeUpdate>(state->executor, kVolumeChannelCapacity);
    auto [info_tx, info_rx] = make_channel<CompanyInfo>(state->executor, kInfoChannelCapacity);

    std::string url = append_api_key(remote, api_key);
    std::shared_ptr<FeedPublisher> relay_feed = FeedPublisher::make(app, kRelayFeed);
    state->relay_feed.set(relay_feed);

    state->connected.set(true);
    const std::int32_t ibkr_rows = state->ibkr_rows.get();
    (void)app->emit("connection-status", to_json(ConnectionStatusPayload{true, symbol, ibkr_rows}));
    (void)app->set_title(window_title(symbol));

    // Detached: the relay task ends by itself on the shutdown signal or a closed channel. Spawned
    // after "connection-status", so that its feed reports follow the session's first event.
    (void)spawn_task(
        state->executor,
        subscribe(symbol, std::move(url), std::move(shutdown_rx), std::move(depth_tx),
                  std::move(trade_tx), std::move(volume_tx), std::move(info_tx),
                  RelayTimings{state->timings.reconnect_wait, state->timings.frame_wait,
                               state->timings.quiet_after},
                  relay_feed->observer()),
        "subscribe");

    // Each handle is named before it is handed over. GCC12-COROUTINE (see runtime.hpp)
    TaskHandle depth_task =
        spawn_task(state->executor,
                   ws_depth_background(app, state, std::move(depth_rx), std::move(depth_shutdown)),
                   "ws_depth_background");
    co_await store_task(state->depth_task, std::move(depth_task));
    TaskHandle trades_task = spawn_task(
        state->executor, ws_trades_background(app, std::move(trade_rx), std::move(trades_shutdown)),
        "ws_trades_background");
    co_await store_task(state->trades_task, std::move(trades_task));
    TaskHandle rtvolume_task =
        spawn_task(state->executor,
                   ws_rtvolume_background(state, std::move(volume_rx), std::move(volume_shutdown)),
                   "ws_rtvolume_background");
    co_await store_task(state->rtvolume_task, std::move(rtvolume_task));
    TaskHandle info_task =
        spawn_task(state->executor,
                   ws_info_background(app, state, std::move(info_rx), std::move(info_shutdown)),
                   "ws_info_background");
    co_await store_task(state->info_task, std::move(info_task));

    if (state->luld_enabled.get()) {
        co_await start_luld_task(app, state, symbol);
    }
}

asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state) {
    std::optional<WatchSender> shutdown_tx =
        state->shutdown_tx.with([](auto& slot) { return std::exchange(slot, std::nullopt); });
    if (shutdown_tx) {
        shutdown_tx->send(true);
        shutdown_tx.reset();
    }
    // The page learns at once that the feed has stopped; the relay task, which ends by itself,
    // is heard no more.
    std::shared_ptr<FeedPublisher> relay_feed =
        state->relay_feed.with([](auto& slot) { return std::exchange(slot, nullptr); });
    if (relay_feed) relay_feed->close();

    co_await stop_task(state->depth_task);
    co_await stop_task(state->trades_task);
    co_await stop_task(state->rtvolume_task);
    co_await stop_task(state->info_task);

    co_await stop_luld_task(state);

    state->connected.set(false);
    state->total_volume.set(0.0);
    state->vwap.set(0.0);
}

}  // namespace depthdeck
