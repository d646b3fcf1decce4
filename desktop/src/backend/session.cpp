// Starting and stopping a session: the relay task, the four pumps, the LULD restart.
#include "backend/session.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "depthdeck/recording_writer.hpp"
#include "depthdeck/relay_delivery.hpp"
#include "depthdeck/url.hpp"
#include "depthdeck/ws_client.hpp"
#include "backend/luld.hpp"
#include "backend/payloads.hpp"
#include "backend/pumps.hpp"
#include "backend/replay.hpp"
#include "backend/window_title.hpp"

namespace depthdeck {

namespace {

// The session's four record streams: the relay task's sending ends and the pumps' receiving
// ends, with the shutdown signal that ends them all.
struct RelayOutputs {
    RelaySenders senders;
    WatchReceiver shutdown;
};
struct PumpInputs {
    ChannelReceiver<DepthUpdate> depth;
    ChannelReceiver<TradeUpdate> trades;
    ChannelReceiver<RtVolumeUpdate> volume;
    ChannelReceiver<CompanyInfo> info;
    WatchReceiver shutdown;  // each pump watches a clone
};

// Makes the channels and the shutdown signal; the signal's sender goes into the state, where
// disconnect_inner finds it.
std::pair<RelayOutputs, PumpInputs> make_session_channels(AppState& state) {
    auto [shutdown_tx, shutdown_rx] = make_watch(state.executor, false);
    WatchReceiver pumps_shutdown = shutdown_rx.clone();
    state.shutdown_tx.set(std::move(shutdown_tx));

    auto [depth_tx, depth_rx] = make_channel<DepthUpdate>(state.executor, kDepthChannelCapacity);
    auto [trade_tx, trade_rx] = make_channel<TradeUpdate>(state.executor, kTradeChannelCapacity);
    auto [volume_tx, volume_rx] =
        make_channel<RtVolumeUpdate>(state.executor, kVolumeChannelCapacity);
    auto [info_tx, info_rx] = make_channel<CompanyInfo>(state.executor, kInfoChannelCapacity);
    return {RelayOutputs{RelaySenders{std::move(depth_tx), std::move(trade_tx),
                                      std::move(volume_tx), std::move(info_tx)},
                         std::move(shutdown_rx)},
            PumpInputs{std::move(depth_rx), std::move(trade_rx), std::move(volume_rx),
                       std::move(info_rx), std::move(pumps_shutdown)}};
}

// A fresh book (and count of prints read against it), statistics, volume at price and company
// line for `symbol`; the session's counters stay.
void reset_for_symbol(AppState& state, const std::string& symbol) {
    state.depth_changed.store(false);
    state.book.set(L2Book::make(symbol));
    state.prints_taken.store(0);
    state.metrics.set(MetricsTracker{});
    state.volume_at_price.set(VolumeAtPrice{});
    state.symbol.set(symbol);
    state.company_info.set(std::nullopt);
}

// Spawns the relay connection task. Detached: it ends by itself on the shutdown signal or a
// closed channel.
void start_relay_task(const std::shared_ptr<AppState>& state, const std::string& symbol,
                      std::string url, RelayOutputs outputs, FeedPublisher& relay_feed) {
    (void)spawn_task(
        state->executor,
        subscribe(symbol, std::move(url), std::move(outputs.shutdown),
                  std::move(outputs.senders.depth), std::move(outputs.senders.trades),
                  std::move(outputs.senders.volume), std::move(outputs.senders.info),
                  RelayTimings{state->timings.reconnect_wait, state->timings.frame_wait,
                               state->timings.quiet_after},
                  relay_feed.observer(), record_tap(state->recorder, RecordFeed::L2, symbol)),
        "subscribe");
}

// Spawns the four pumps and keeps their handles in the state's task slots.
asio::awaitable<void> start_pumps(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                  PumpInputs inputs) {
    // Each handle is named before it is handed over. GCC12-COROUTINE (see runtime.hpp)
    TaskHandle depth_task = spawn_task(
        state->executor,
        ws_depth_background(app, state, std::move(inputs.depth), inputs.shutdown.clone()),
        "ws_depth_background");
    co_await store_task(state->depth_task, std::move(depth_task));
    TaskHandle trades_task = spawn_task(
        state->executor,
        ws_trades_background(app, state, std::move(inputs.trades), inputs.shutdown.clone()),
        "ws_trades_background");
    co_await store_task(state->trades_task, std::move(trades_task));
    TaskHandle rtvolume_task = spawn_task(
        state->executor,
        ws_rtvolume_background(state, std::move(inputs.volume), inputs.shutdown.clone()),
        "ws_rtvolume_background");
    co_await store_task(state->rtvolume_task, std::move(rtvolume_task));
    TaskHandle info_task = spawn_task(
        state->executor,
        ws_info_background(app, state, std::move(inputs.info), std::move(inputs.shutdown)),
        "ws_info_background");
    co_await store_task(state->info_task, std::move(info_task));
}

// Spawns the replay task in the place of the relay task; the pumps draw through the replay's
// gate.
void start_replay_task(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state,
                       const std::string& symbol, RelayOutputs outputs, FeedPublisher& relay_feed,
                       std::int64_t catch_up_to_ns) {
    (void)spawn_task(state->executor,
                     replay_background(app, state, symbol, std::move(outputs.senders),
                                       std::move(outputs.shutdown), relay_feed.observer(), catch_up_to_ns),
                     "replay_background");
}

// What a session starts with (the previous one stopped): a fresh book, statistics and company
// line, the channels, the relay feed's publisher; connected, "connection-status" and the title.
struct SessionStart {
    RelayOutputs relay;
    PumpInputs pumps;
    std::shared_ptr<FeedPublisher> relay_feed;
};
SessionStart begin_session(const std::shared_ptr<AppHandle>& app, AppState& state,
                           const std::string& symbol, const std::string& title) {
    reset_for_symbol(state, symbol);
    auto [relay_outputs, pump_inputs] = make_session_channels(state);
    std::shared_ptr<FeedPublisher> relay_feed = FeedPublisher::make(app, kRelayFeed);
    state.relay_feed.set(relay_feed);
    state.connected.set(true);
    const std::int32_t ibkr_rows = state.ibkr_rows.get();
    (void)app->emit("connection-status", to_json(ConnectionStatusPayload{true, symbol, ibkr_rows}));
    (void)app->set_title(title);
    return {std::move(relay_outputs), std::move(pump_inputs), std::move(relay_feed)};
}

}  // namespace

asio::awaitable<void> connect_replay(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                     std::string symbol, std::int64_t catch_up_to_ns) {
    auto session_start = co_await state->connect_lock.lock();
    co_await disconnect_inner(state);
    SessionStart started = begin_session(app, *state, symbol, replay_window_title(symbol));
    start_replay_task(app, state, symbol, std::move(started.relay), *started.relay_feed, catch_up_to_ns);
    co_await start_pumps(state->replay->gate, state, std::move(started.pumps));
}

asio::awaitable<void> connect_inner(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                    std::string symbol) {
    auto session_start = co_await state->connect_lock.lock();

    co_await disconnect_inner(state);

    auto [remote, api_key] = state->settings.with(
        [](const AppSettings& s) { return std::make_pair(s.remote, s.api_key); });
    SessionStart started = begin_session(app, *state, symbol, window_title(symbol));

    // After "connection-status", so that the relay feed's reports follow the session's first
    // event.
    start_relay_task(state, symbol, append_api_key(remote, api_key), std::move(started.relay),
                     *started.relay_feed);
    co_await start_pumps(app, state, std::move(started.pumps));

    if (state->luld_enabled.get()) {
        co_await start_luld_task(app, state, symbol);
    }
}

asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state) {
    // The relay task ends by itself on the signal.
    signal_stop(state->shutdown_tx, state->relay_feed);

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
