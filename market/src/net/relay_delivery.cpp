#include "depthdeck/relay_delivery.hpp"

#include <utility>
#include <variant>

#include "depthdeck/log.hpp"
#include "depthdeck/relay_protocol.hpp"

namespace depthdeck {
namespace {

// Delivers one record on a hot channel; false (after the debug line) when its receiver is gone.
// Written as plain statements. GCC12-COROUTINE (see runtime.hpp)
template <class T>
asio::awaitable<bool> deliver(ChannelSender<T>& tx, T& record, const char* dropped_line) {
    const bool delivered = co_await tx.send(std::move(record));
    if (!delivered) logging::target(logging::kWsClient)->debug(dropped_line);
    co_return delivered;
}

}  // namespace

asio::awaitable<Delivered> deliver_relay_frame(RelaySenders& out, std::string_view text) {
    DecodedFrame decoded = decode_relay_frame(text);
    const Delivered result = co_await deliver_decoded(out, decoded);
    co_return result;
}

asio::awaitable<Delivered> deliver_decoded(RelaySenders& out, DecodedFrame& decoded) {
    Delivered result;
    if (auto* depth = std::get_if<DepthUpdate>(&decoded)) {
        result.go_on = co_await deliver(out.depth, *depth, "Depth receiver dropped");
    } else if (auto* trade = std::get_if<TradeUpdate>(&decoded)) {
        result.go_on = co_await deliver(out.trades, *trade, "Trade receiver dropped");
    } else if (auto* volume = std::get_if<RtVolumeUpdate>(&decoded)) {
        result.go_on = co_await deliver(out.volume, *volume, "RtVolume receiver dropped");
    } else if (auto* info = std::get_if<CompanyInfo>(&decoded)) {
        // Best effort: a closed channel discards the record and reading goes on.
        const bool delivered = co_await out.info.send(std::move(*info));
        (void)delivered;
    } else if (auto* snapshot = std::get_if<SnapshotRows>(&decoded)) {
        for (auto& row : snapshot->rows) {
            // A closed depth channel only ends the snapshot; the next depth message meets it.
            const bool delivered = co_await out.depth.send(std::move(row));
            if (!delivered) break;
        }
    } else if (std::holds_alternative<HeartbeatReply>(decoded)) {
        result.wants_heartbeat = true;
    }
    co_return result;
}

}  // namespace depthdeck
