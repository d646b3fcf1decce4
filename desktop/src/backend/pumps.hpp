// The four session pumps that turn relay records into page events and shared state.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"
#include "depthdeck/ibkr.hpp"
#include "depthdeck/recording.hpp"

namespace depthdeck {

// Where the depth pump's emission ticks come from. Live: its own clock, every depth tick of the
// session's timings when the book or the depth changed; each tick is noted to `note` (when the
// run is recorded) with the records applied since the connection began. A replay: the replay
// task emits the ticks the recording holds (emit_depth_tick, in step with the pumps), and the
// pump's clock only redraws a changed depth without feeding the statistics.
struct DepthTicks {
    bool from_replay = false;
    TickTap note;
};

// Applies the depth records to the session's book and emits "depth-update" on its ticks.
asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> app,
                                          std::shared_ptr<AppState> state,
                                          ChannelReceiver<DepthUpdate> depth_rx,
                                          WatchReceiver shutdown, DepthTicks ticks = {});

// Emits each print with the side it traded at and counts it in the session's volume at price.
asio::awaitable<void> ws_trades_background(std::shared_ptr<AppHandle> app,
                                           std::shared_ptr<AppState> state,
                                           ChannelReceiver<TradeUpdate> trade_rx,
                                           WatchReceiver shutdown);

asio::awaitable<void> ws_rtvolume_background(std::shared_ptr<AppState> state,
                                             ChannelReceiver<RtVolumeUpdate> volume_rx,
                                             WatchReceiver shutdown);

asio::awaitable<void> ws_info_background(std::shared_ptr<AppHandle> app,
                                         std::shared_ptr<AppState> state,
                                         ChannelReceiver<CompanyInfo> info_rx,
                                         WatchReceiver shutdown);

}  // namespace depthdeck
