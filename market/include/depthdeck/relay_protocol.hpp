// The relay's JSON message protocol: decoding one inbound text frame into a record, and the two
// outbound messages. Pure functions; the decoder writes its debug lines to the
// `depthdeck::ws_client` log target.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "depthdeck/book.hpp"
#include "depthdeck/ibkr.hpp"

namespace depthdeck {

// The decoder asks the connection task to send the heartbeat reply.
struct HeartbeatReply {
    bool operator==(const HeartbeatReply&) const = default;
};

// The rows of a "snapshot" message, to be delivered one by one on the depth channel, in order.
struct SnapshotRows {
    std::vector<DepthUpdate> rows;
    bool operator==(const SnapshotRows&) const = default;
};

// What one frame asks for: nothing, one record for one channel, a heartbeat reply, or a snapshot.
using DecodedFrame = std::variant<std::monostate, DepthUpdate, TradeUpdate, RtVolumeUpdate,
                                  CompanyInfo, HeartbeatReply, SnapshotRows>;

// Decodes the text of one frame. Never throws; what it cannot use it drops.
DecodedFrame decode_relay_frame(std::string_view text);

// {"action":"subscribe","symbol":"<symbol>"}, compact.
std::string subscribe_message(std::string_view symbol);

// {"action":"pong"}, compact.
std::string heartbeat_reply_message();

}  // namespace depthdeck
