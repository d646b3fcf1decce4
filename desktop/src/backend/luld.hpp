// The LULD band feed: a second WebSocket client with its own stop signal and task slot.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"
#include "depthdeck/feed_status.hpp"
#include "depthdeck/recording.hpp"
#include "backend/payloads.hpp"

namespace depthdeck {

// Sends the page what one LULD text frame holds (a band with usable limits as "luld-update";
// anything else is left out). True when the frame is a keep-alive that asks for a reply.
// The LULD task and the replay of a recording both go through here.
bool emit_luld_frame(AppHandle& app, std::string_view text);
// "luld-connection-status" with `connected`.
void emit_luld_connection_status(AppHandle& app, bool connected);

asio::awaitable<void> start_luld_task(std::shared_ptr<AppHandle> app,
                                      std::shared_ptr<AppState> state, std::string symbol);
asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state);

// The task body. `on_status` hears each change of the feed's state (see FeedState); the feed is
// quiet after `quiet_after` without a frame. `record` (when set) is offered each text frame and
// each connection opened (the subscribe sent) or ended (why).
asio::awaitable<void> luld_background(std::shared_ptr<AppHandle> app, std::string symbol,
                                      std::string url, WatchReceiver shutdown,
                                      std::chrono::milliseconds reconnect_wait,
                                      FeedObserver on_status = {},
                                      std::chrono::milliseconds quiet_after = kQuietAfter,
                                      RecordTap record = {});

}  // namespace depthdeck
