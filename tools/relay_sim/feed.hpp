// What the writer of one WebSocket connection streams by itself after a subscribe.
#pragma once

#include <optional>
#include <string>

#include "market.hpp"
#include "server_state.hpp"

namespace depthdeck::relay_sim {

// What the writer streams by itself on one connection: the synthetic market (L2) or the bands
// (LULD) after a subscribe.
struct Feed {
    std::optional<MarketFeed> market;
    std::optional<LuldFeed> luld;
    std::optional<RecordedFeed> recorded;
    std::string symbol;
    int stage = 0;  // market: 0 snapshot due, 1 contract_info due, 2 streaming
    std::uint64_t depth_sent = 0;
    std::uint64_t stream_sent = 0;
    Clock::time_point stream_start;
    Clock::time_point next_heartbeat;
    Clock::time_point next_status;
    Clock::time_point next_band;

    void start(const Server& server, Path path, std::string sym, Clock::time_point now) {
        const Options& opt = server.opt;
        symbol = std::move(sym);
        market.reset();
        luld.reset();
        recorded.reset();
        if (!opt.replay_file.empty()) {
            if (auto recorded_as = recorded_symbol(server.replay, symbol)) {
                recorded.emplace(opt, path == Path::L2 ? RecordFeed::L2 : RecordFeed::Luld,
                                 std::move(*recorded_as), now);
            }
            return;
        }
        if (path == Path::L2) {
            market.emplace(symbol, opt.seed);
        } else {
            luld.emplace(symbol, opt.seed);
        }
        stage = 0;
        depth_sent = stream_sent = 0;
        stream_start = now;
        next_heartbeat = now + kHeartbeatPeriod;
        next_status = now + kStatusPeriod;
        next_band = now;
    }

    // Appends the next frame to `out` when one is due at `now`; otherwise lowers `deadline` to
    // the time the next one will be.
    bool produce(Server& server, Clock::time_point now, std::string& out, Clock::time_point& deadline) {
        const Options& opt = server.opt;
        if (recorded) return recorded->produce(now, out, deadline);
        if (luld) {
            if (now >= next_band) {
                const auto it = server.mids.find(symbol);
                luld->band(out, it == server.mids.end() ? 0.0 : it->second);
                next_band = now + std::chrono::milliseconds(opt.luld_interval_ms);
                return true;
            }
            if (now >= next_heartbeat) {
                MarketFeed::ping(out);
                next_heartbeat = now + kHeartbeatPeriod;
                return true;
            }
            deadline = std::min({deadline, next_band, next_heartbeat});
            return false;
        }
        if (!market) return false;
        if (stage == 0) {
            market->snapshot(out);
            stage = 1;
            return true;
        }
        if (stage == 1) {
            market->contract_info(out);
            stage = 2;
            stream_start = now;
            next_heartbeat = now + kHeartbeatPeriod;
            next_status = now + kStatusPeriod;
            return true;
        }
        if (opt.count != 0 && depth_sent >= opt.count) return false;  // silent from here on
        if (now >= next_heartbeat) {
            MarketFeed::ping(out);
            next_heartbeat = now + kHeartbeatPeriod;
            return true;
        }
        if (now >= next_status) {
            market->status(out, stream_sent);
            next_status = now + kStatusPeriod;
            return true;
        }
        if (opt.rate > 0) {
            const double elapsed = std::chrono::duration<double>(now - stream_start).count();
            const double due = elapsed * opt.rate;
            if (due - static_cast<double>(stream_sent) > opt.rate + 100.0) {
                // A slow reader fell more than a second behind: do not burst to catch up.
                stream_start = now - std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(stream_sent) / opt.rate));
            } else if (static_cast<double>(stream_sent) + 1.0 > due) {
                const auto next = stream_start + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(
                                                     (static_cast<double>(stream_sent) + 1.0) / opt.rate));
                deadline = std::min({deadline, next, next_heartbeat, next_status});
                return false;
            }
        }
        if (market->next(out) == FrameKind::Depth) ++depth_sent;
        if (++stream_sent % kMidPublishEvery == 1) server.mids[symbol] = market->mid();
        return true;
    }
};

}  // namespace depthdeck::relay_sim
