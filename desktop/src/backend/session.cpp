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

// A session's four channels and its shutdown signal, made in one place: the relay task's (or
// the replay task's) sending ends with its receiver of the signal, and the pumps' receiving ends
// with theirs (each pump watches a clone). The signal's sender goes into the state, where
// disconnect_inner finds it.
struct PumpReceivers {
    ChannelReceiver<DepthUpdate> depth;
    ChannelReceiver<TradeUpdate> trades;
    ChannelReceiver<RtVolumeUpdate> volume;
    ChannelReceiver<CompanyInfo> info;
    WatchReceiver shutdown;
};
struct SessionChannels {
    RelaySenders senders;
    WatchReceiver relay_shutdown;
    PumpReceivers pumps;
};

SessionChannels make_session_channels(AppState& state) {
    auto [shutdown_tx, shutdown_rx] = make_watch(state.executor, false);
    WatchReceiver pumps_shutdown = shutdown_rx.clone();
    state.shutdown_tx.set(std::move(shutdown_tx));

    auto [depth_tx, depth_rx] = make_channel<DepthUpdate>(state.executor, kDepthChannelCapacity);
    auto [trade_tx, trade_rx] = make_channel<TradeUpdate>(state.executor, kTradeChannelCapacity);
    auto [volume_tx, volume_rx] = make_channel<RtVolumeUpdate>(state.executor, kVolumeChannelCapacity);
    auto [info_tx, info_rx] = make_channel<CompanyInfo>(state.executor, kInfoChannelCapacity);
    return SessionChannels{
        .senders = RelaySenders{.depth = std::move(depth_tx),
                                .trades = std::move(trade_tx),
                                .volume = std::move(volume_tx),
                                .info = std::move(info_tx)},
        .relay_shutdown = std::move(shutdown_rx),
        .pumps = PumpReceivers{.depth = std::move(depth_rx),
                               .trades = std::move(trade_rx),
                               .volume = std::move(volume_rx),
                               .info = std::move(info_rx),
                               .shutdown = std::move(pumps_shutdown)},
    };
}

// A fresh book (and counts of what the pumps took), statistics, volume at price and company
// line for `symbol`; the session's counters stay.
void reset_for_symbol(AppState& state, const std::string& symbol) {
    state.depth_changed.store(false);
    state.book.set(L2Book::make(symbol));
    state.taken.reset();
    state.metrics.set(MetricsTracker{});
    state.volume_at_price.set(VolumeAtPrice{});
    state.symbol.set(symbol);
    state.company_info.set(std::nullopt);
}

// Spawns the relay connection task. Detached: it ends by itself on the shutdown signal or a
// closed channel.
void start_relay_task(const std::shared_ptr<AppState>& state, const std::string& symbol,
                      std::string url, SessionChannels& channels, FeedPublisher& relay_feed) {
    (void)spawn_task(state->executor,
                     subscribe(symbol, std::move(url), std::move(channels.relay_shutdown),
                               std::move(channels.senders),
                               RelayTimings{.reconnect_wait = state->timings.reconnect_wait,
                                            .frame_wait = state->timings.frame_wait,
                                            .quiet_after = state->timings.quiet_after},
                               relay_feed.observer(), record_tap(state->recorder, RecordFeed::L2, symbol)),
                     "subscribe");
}

// Spawns the four pumps, in the order of their slots, and keeps their handles there.
asio::awaitable<void> start_pumps(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                  PumpReceivers in, DepthTicks ticks) {
    struct Pump {
        TaskSlot& slot;
        asio::awaitable<void> task;
        const char* name;
    };
    Pump pumps[] = {
        {state->pumps.depth,
         ws_depth_background(app, state, std::move(in.depth), in.shutdown.clone(), std::move(ticks)),
         "ws_depth_background"},
        {state->pumps.trades, ws_trades_background(app, state, std::move(in.trades), in.shutdown.clone()),
         "ws_trades_background"},
        {state->pumps.rtvolume, ws_rtvolume_background(state, std::move(in.volume), in.shutdown.clone()),
         "ws_rtvolume_background"},
        {state->pumps.info, ws_info_background(app, state, std::move(in.info), std::move(in.shutdown)),
         "ws_info_background"},
    };
    for (Pump& pump : pumps) {
        // Named before it is handed over. GCC12-COROUTINE (see runtime.hpp)
        TaskHandle handle = spawn_task(state->executor, std::move(pump.task), pump.name);
        co_await store_task(pump.slot, std::move(handle));
    }
}

// Spawns the replay task in the place of the relay task; the pumps draw through the replay's
// gate.
void start_replay_task(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<AppState>& state,
                       const std::string& symbol, SessionChannels& channels, FeedPublisher& relay_feed,
                       std::int64_t catch_up_to_ns) {
    (void)spawn_task(state->executor,
                     replay_background(app, state, symbol, std::move(channels.senders),
                                       std::move(channels.relay_shutdown), relay_feed.observer(),
                                       catch_up_to_ns),
                     "replay_background");
}

// What a session starts with (the previous one stopped): a fresh book, statistics and company
// line, the channels, the relay feed's publisher; connected, "connection-status" and the title.
struct SessionStart {
    SessionChannels channels;
    std::shared_ptr<FeedPublisher> relay_feed;
};
SessionStart begin_session(const std::shared_ptr<AppHandle>& app, AppState& state,
                           const std::string& symbol, const std::string& title) {
    reset_for_symbol(state, symbol);
    SessionChannels channels = make_session_channels(state);
    std::shared_ptr<FeedPublisher> relay_feed = FeedPublisher::make(app, kRelayFeed);
    state.relay_feed.set(relay_feed);
    state.connected.set(true);
    const std::int32_t ibkr_rows = state.ibkr_rows.get();
    (void)app->emit("connection-status",
                    to_json(ConnectionStatusPayload{.connected = true, .symbol = symbol, .ibkr_rows = ibkr_rows}));
    (void)app->set_title(title);
    return SessionStart{.channels = std::move(channels), .relay_feed = std::move(relay_feed)};
}

}  // namespace

asio::awaitable<void> connect_replay(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                     std::string symbol, std::int64_t catch_up_to_ns) {
    auto session_start = co_await state->connect_lock.lock();
    co_await disconnect_inner(state);
    SessionStart started = begin_session(app, *state, symbol, replay_window_title(symbol));
    start_replay_task(app, state, symbol, started.channels, *started.relay_feed, catch_up_to_ns);
    // Named first. GCC12-COROUTINE (see runtime.hpp)
    DepthTicks ticks{.from_replay = true, .note = {}};
    co_await start_pumps(state->replay->gate, state, std::move(started.channels.pumps), std::move(ticks));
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
    start_relay_task(state, symbol, append_api_key(remote, api_key), started.channels, *started.relay_feed);
    // Named first. GCC12-COROUTINE (see runtime.hpp)
    DepthTicks ticks{.from_replay = false, .note = tick_tap(state->recorder, symbol)};
    co_await start_pumps(app, state, std::move(started.channels.pumps), std::move(ticks));

    if (state->luld_enabled.get()) {
        co_await start_luld_task(app, state, symbol);
    }
}

asio::awaitable<void> disconnect_inner(std::shared_ptr<AppState> state) {
    // The relay task ends by itself on the signal.
    signal_stop(state->shutdown_tx, state->relay_feed);

    for (TaskSlot* pump : state->pumps.in_order()) co_await stop_task(*pump);

    co_await stop_luld_task(state);

    state->connected.set(false);
    state->total_volume.set(0.0);
    state->vwap.set(0.0);
}

asio::awaitable<void> end_session(std::shared_ptr<AppState> state) {
    auto session_start = co_await state->connect_lock.lock();
    co_await disconnect_inner(state);
}

}  // namespace depthdeck
