// Order-flow statistics derived from successive emitted book snapshots: pressure and its
// z-score, cumulative imbalance and best-bid up/down ticks.
// Thread-safety: none inside; the application state guards the tracker.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace depthdeck {

struct MetricsSnapshot {
    double pressure = 1.0;
    std::optional<double> pressure_z;
    double cumulative_delta = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
};

struct MetricsTracker {
    static constexpr std::size_t kPressureWindow = 20;
    static constexpr std::size_t kImbalanceWindow = 100;
    static constexpr std::size_t kTickWindow = 20;

    std::optional<double> last_best_bid;
    std::deque<double> pressure_history;
    std::deque<double> imbalance_window;
    double imbalance_sum = 0.0;
    std::deque<std::int8_t> tick_window;

    // Feeds one snapshot (depths summed over the levels being sent) and returns its statistics.
    MetricsSnapshot update(std::int64_t bid_depth, std::int64_t ask_depth,
                           std::optional<double> best_bid);

    // Appends `value` to `window` and `sum`; drops the front value when above `bound`.
    static void push_window(std::deque<double>& window, double& sum, std::size_t bound,
                            double value);
};

}  // namespace depthdeck
