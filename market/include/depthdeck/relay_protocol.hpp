// The relay's JSON message protocol, both ways: decoding one inbound text frame into a record,
// encoding each record as the relay writes it (the simulator and the tests speak through it),
// and the two outbound messages. Pure functions; the decoder writes its debug lines to the
// `depthdeck::ws_client` log target.
#pragma once

#include <cstdint>
#include <optional>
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

// One limit-up/limit-down band, the `data` of the LULD endpoint's "Luld" message.
struct LuldBand {
    std::optional<std::string> symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;

    bool operator==(const LuldBand&) const = default;
};

// What one LULD frame asks for: nothing, a band to show, or a heartbeat reply.
using DecodedLuldFrame = std::variant<std::monostate, LuldBand, HeartbeatReply>;

// Decodes the text of one LULD frame. Never throws. A band whose limits are not both finite and
// positive is dropped (one debug line): showing it would draw a false band.
DecodedLuldFrame decode_luld_frame(std::string_view text);

// The relay's messages, compact, members in the relay's order, each naming `symbol`.
// decode_relay_frame gives back what was encoded (a snapshot's bid rows before its ask rows).
std::string encode_depth(std::string_view symbol, const DepthUpdate& update);
std::string encode_snapshot(std::string_view symbol, const SnapshotRows& snapshot);
std::string encode_trade(std::string_view symbol, const TradeUpdate& trade);
std::string encode_rt_volume(std::string_view symbol, const RtVolumeUpdate& volume);
std::string encode_contract_info(std::string_view symbol, const CompanyInfo& info);
// {"type":"Luld","data":{...}}: the LULD endpoint's band message (absent members left out).
std::string encode_luld_band(const LuldBand& band);
// {"type":"Ping"}: the relay's heartbeat, answered with heartbeat_reply_message.
std::string encode_heartbeat();
// {"type":"Status",...}: the relay's stream status; `messages` counts the stream messages sent.
std::string encode_status(std::string_view symbol, std::string_view source, std::uint64_t messages);

// {"action":"subscribe","symbol":"<symbol>"}, compact.
std::string subscribe_message(std::string_view symbol);

// {"action":"pong"}, compact.
std::string heartbeat_reply_message();

}  // namespace depthdeck
