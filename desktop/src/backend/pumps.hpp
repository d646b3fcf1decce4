// The four session pumps that turn relay records into page events and shared state.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"
#include "depthdeck/ibkr.hpp"

namespace depthdeck {

asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> app,
                                          std::shared_ptr<AppState> state,
                                          ChannelReceiver<DepthUpdate> depth_rx,
                                          WatchReceiver shutdown);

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
