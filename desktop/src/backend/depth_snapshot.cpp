/*
 * Builds the depth-update message for the page and emits it. The book is read first, the traded
 * volume is then looked up for the levels found there, and the sizes of those levels feed the
 * metrics, so the steps depend on this order. The locks are taken one after another, not nested.
 */
#include "backend/depth_snapshot.hpp"

#include <cstdint>

#include "depthdeck/saturating.hpp"

namespace depthdeck {

DepthUpdatePayload build_depth_update(AppState& state, Statistics statistics) {
    const std::size_t depth = state.depth.get();

    DepthUpdatePayload payload;
    // Levels, best prices and update_count are read under one lock, so they belong to the same
    // state of the book.
    state.book.with([&](const L2Book& book) {
        payload.bids = L2Book::aggregate(book.bids, depth, true);
        payload.asks = L2Book::aggregate(book.asks, depth, false);
        payload.best_bid = book.best_bid();
        payload.best_ask = book.best_ask();
        if (payload.best_bid && payload.best_ask) {
            payload.spread = *payload.best_ask - *payload.best_bid;  // negative when crossed
        }
        payload.update_count = book.update_count;
    });
    state.volume_at_price.with([&](const VolumeAtPrice& traded) {
        // bid_vap and ask_vap run parallel to bids and asks: entry i is the volume traded at the
        // price of level i.
        payload.bid_vap.reserve(payload.bids.size());
        for (const auto& level : payload.bids) payload.bid_vap.push_back(traded.at(level.price));
        payload.ask_vap.reserve(payload.asks.size());
        for (const auto& level : payload.asks) payload.ask_vap.push_back(traded.at(level.price));
    });

    // Depths over the levels being sent, so limited to the display depth.
    std::int64_t bid_depth = 0;
    for (const auto& level : payload.bids) bid_depth = saturating_add(bid_depth, level.total_size);
    std::int64_t ask_depth = 0;
    for (const auto& level : payload.asks) ask_depth = saturating_add(ask_depth, level.total_size);

    const MetricsSnapshot snapshot = state.metrics.with([&](MetricsTracker& tracker) {
        // Keep leaves the tracker as it is and repeats its last snapshot, or a default one if
        // there is none yet.
        if (statistics == Statistics::Keep) return tracker.last().value_or(MetricsSnapshot{});
        return tracker.update(bid_depth, ask_depth, payload.best_bid);
    });
    payload.pressure = snapshot.pressure;
    payload.pressure_z = snapshot.pressure_z;
    payload.cumulative_delta = snapshot.cumulative_delta;
    payload.upticks = snapshot.upticks;
    payload.downticks = snapshot.downticks;

    payload.total_volume = state.total_volume.get();
    payload.vwap = state.vwap.get();
    return payload;
}

std::string emit_depth_tick(AppHandle& app, AppState& state) {
    // Kept in a variable because the same text is both emitted and returned.
    std::string payload = to_json(build_depth_update(state));
    (void)app.emit("depth-update", payload);
    return payload;
}

}  // namespace depthdeck
