// The relay connection task: connects to the relay, subscribes to one symbol, decodes frames and
// delivers the records on the session's channels; reconnects after a fixed wait until stopped.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "depthdeck/book.hpp"
#include "depthdeck/feed_status.hpp"
#include "depthdeck/ibkr.hpp"
#include "depthdeck/recording.hpp"
#include "depthdeck/relay_delivery.hpp"
#include "depthdeck/runtime.hpp"

namespace depthdeck {

struct RelayTimings {
    std::chrono::milliseconds reconnect_wait{5000};
    std::chrono::milliseconds frame_wait{60000};
    std::chrono::milliseconds quiet_after{kQuietAfter};
};

// Runs until the shutdown signal stops it or a depth/trade/volume channel is found closed.
// Never throws (apart from cancellation of the awaiting task).
// `on_status` hears every change of the feed's state: connecting before each attempt, live once
// the subscribe request is sent, quiet after `quiet_after` without any frame (live again at the
// next one), down with the reason when an attempt fails or the connection is lost, stopped when
// the task ends. Every connection after the first starts with a DepthOperation::Clear record on
// the depth channel, so the consumer's book holds only what the current connection sent.
// `record` (when set) is offered every text frame as received, each connection opened with the
// subscribe sent, and each attempt or connection that failed or ended, with why.
asio::awaitable<void> subscribe(std::string symbol, std::string url, WatchReceiver shutdown,
                                RelaySenders out, RelayTimings timings = {}, FeedObserver on_status = {},
                                RecordTap record = {});

// Channel capacities of a session.
inline constexpr std::size_t kDepthChannelCapacity = 1000;
inline constexpr std::size_t kTradeChannelCapacity = 1000;
inline constexpr std::size_t kVolumeChannelCapacity = 200;
inline constexpr std::size_t kInfoChannelCapacity = 4;

}  // namespace depthdeck
