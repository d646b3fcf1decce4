// Turning one relay text frame into the session's records: decoded by the relay decoder and
// delivered on the session's channels. The relay connection task and the replay of a recording
// both go through here, so that a replay shows what the live feed showed.
// Thread-safety: run it on the coroutine that owns the senders.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "depthdeck/book.hpp"
#include "depthdeck/ibkr.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "depthdeck/runtime.hpp"

namespace depthdeck {

// The sending ends of a session's four channels.
struct RelaySenders {
    ChannelSender<DepthUpdate> depth;
    ChannelSender<TradeUpdate> trades;
    ChannelSender<RtVolumeUpdate> volume;
    ChannelSender<CompanyInfo> info;
};

// What delivering one frame came to.
struct Delivered {
    bool go_on = true;          // false: a depth, trade or volume channel is closed; the feed ends
    bool wants_heartbeat = false;  // the frame was a keep-alive that asks for a reply
};

// Decodes `text` and sends its records, waiting for room on each channel. A closed company-info
// channel only drops the record; a closed depth channel ends a snapshot's rows.
asio::awaitable<Delivered> deliver_relay_frame(RelaySenders& out, std::string_view text);
// The same for a frame already decoded (its records are moved out).
asio::awaitable<Delivered> deliver_decoded(RelaySenders& out, DecodedFrame& decoded);

}  // namespace depthdeck
