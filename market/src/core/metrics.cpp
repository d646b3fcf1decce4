/*
 * Turns each pair of book depths and the best bid into a snapshot of short-term pressure figures.
 * update() is the driver: it feeds the three record steps, which keep bounded windows between
 * calls, and then reads the imbalance sum and tick counts from those windows. The figures
 * therefore cover recent samples only, and a tracker's results depend on the order of its updates.
 */
#include "depthdeck/metrics.hpp"

#include <algorithm>
#include <cmath>

#include "depthdeck/saturating.hpp"

namespace depthdeck {
namespace {

constexpr std::size_t kMinZScoreSamples = 5;
constexpr double kMinDeviation = 1e-9;
constexpr double kTickThreshold = 0.00001;

}  // namespace

// The new sample is part of its own mean and population deviation. Pressures 1, 1, 1, 1, 2 give
// mean 1.2 and deviation 0.4, so the result is 2.0.
std::optional<double> MetricsTracker::record_pressure(double pressure) {
    pressure_history_.push_back(pressure);
    if (pressure_history_.size() > kPressureWindow) {
        pressure_history_.pop_front();
    }
    const std::size_t n = pressure_history_.size();
    if (n < kMinZScoreSamples) return std::nullopt;
    double total = 0.0;
    for (double p : pressure_history_) {
        total += p;
    }
    const double mean = total / static_cast<double>(n);
    double squares = 0.0;
    for (double p : pressure_history_) {
        squares += (p - mean) * (p - mean);
    }
    const double deviation = std::sqrt(squares / static_cast<double>(n));
    // A flat window would divide by nearly zero, so it scores 0.0 instead.
    return deviation > kMinDeviation ? (pressure - mean) / deviation : 0.0;
}

void MetricsTracker::record_imbalance(std::int64_t bid_depth, std::int64_t ask_depth) {
    // Depths come from relay sizes: saturated, and the ratio held in [-1, 1] (a saturated or
    // negative depth could otherwise push it out).
    const std::int64_t depth_sum = saturating_add(bid_depth, ask_depth);
    if (depth_sum <= 0) return;
    const double imbalance =
        std::clamp(static_cast<double>(saturating_sub(bid_depth, ask_depth)) /
                       static_cast<double>(depth_sum),
                   -1.0, 1.0);
    imbalance_window_.push_back(imbalance);
    // The sum must change with every push and pop, as update() reports it without walking the
    // window.
    imbalance_sum_ += imbalance;
    if (imbalance_window_.size() > kImbalanceWindow) {
        imbalance_sum_ -= imbalance_window_.front();
        imbalance_window_.pop_front();
    }
}

void MetricsTracker::record_tick(std::optional<double> best_bid) {
    if (!best_bid) return;
    if (last_best_bid_ && *best_bid > *last_best_bid_ + kTickThreshold) {
        tick_window_.push_back(1);
    } else if (last_best_bid_ && *best_bid < *last_best_bid_ - kTickThreshold) {
        tick_window_.push_back(-1);
    }
    if (tick_window_.size() > kTickWindow) {
        tick_window_.pop_front();
    }
    // Moved even when the change was within the threshold, so a slow drift of tiny steps adds no
    // ticks.
    last_best_bid_ = best_bid;
}

MetricsSnapshot MetricsTracker::update(std::int64_t bid_depth, std::int64_t ask_depth,
                                       std::optional<double> best_bid) {
    MetricsSnapshot snapshot;
    snapshot.pressure = ask_depth > 0
                            ? static_cast<double>(bid_depth) / static_cast<double>(ask_depth)
                            : 1.0;
    snapshot.pressure_z = record_pressure(snapshot.pressure);
    record_imbalance(bid_depth, ask_depth);
    record_tick(best_bid);

    snapshot.cumulative_delta = imbalance_sum_;
    for (std::int8_t tick : tick_window_) {
        if (tick > 0) {
            ++snapshot.upticks;
        } else if (tick < 0) {
            ++snapshot.downticks;
        }
    }
    last_ = snapshot;
    return snapshot;
}

}  // namespace depthdeck
