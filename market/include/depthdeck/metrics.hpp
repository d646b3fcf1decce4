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

class MetricsTracker {
public:
    static constexpr std::size_t kPressureWindow = 20;
    static constexpr std::size_t kImbalanceWindow = 100;
    static constexpr std::size_t kTickWindow = 20;

    // Feeds one snapshot (depths summed over the levels being sent) and returns its statistics.
    MetricsSnapshot update(std::int64_t bid_depth, std::int64_t ask_depth,
                           std::optional<double> best_bid);

    // The windows behind the statistics, oldest first (read-only, for tests and diagnostics).
    const std::deque<double>& pressure_history() const { return pressure_history_; }
    const std::deque<double>& imbalance_window() const { return imbalance_window_; }
    const std::deque<std::int8_t>& tick_window() const { return tick_window_; }
    double imbalance_sum() const { return imbalance_sum_; }
    const std::optional<double>& last_best_bid() const { return last_best_bid_; }
    // What the last update returned; nothing before the first.
    const std::optional<MetricsSnapshot>& last() const { return last_; }

private:
    // Records the pressure; its z-score against the window once it holds enough samples.
    std::optional<double> record_pressure(double pressure);
    // Records the imbalance of one snapshot, when it has any depth.
    void record_imbalance(std::int64_t bid_depth, std::int64_t ask_depth);
    // Records an up or down tick of the best bid, when it moved.
    void record_tick(std::optional<double> best_bid);

    std::optional<double> last_best_bid_;
    std::deque<double> pressure_history_;
    std::deque<double> imbalance_window_;
    double imbalance_sum_ = 0.0;
    std::deque<std::int8_t> tick_window_;
    std::optional<MetricsSnapshot> last_;
};

}  // namespace depthdeck
