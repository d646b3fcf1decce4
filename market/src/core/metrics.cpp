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

void MetricsTracker::push_window(std::deque<double>& window, double& sum, std::size_t bound,
                                 double value) {
    window.push_back(value);
    sum += value;
    if (window.size() > bound) {
        sum -= window.front();
        window.pop_front();
    }
}

MetricsSnapshot MetricsTracker::update(std::int64_t bid_depth, std::int64_t ask_depth,
                                       std::optional<double> best_bid) {
    MetricsSnapshot snapshot;

    snapshot.pressure = ask_depth > 0
                            ? static_cast<double>(bid_depth) / static_cast<double>(ask_depth)
                            : 1.0;
    pressure_history.push_back(snapshot.pressure);
    if (pressure_history.size() > kPressureWindow) {
        pressure_history.pop_front();
    }

    const std::size_t n = pressure_history.size();
    if (n >= kMinZScoreSamples) {
        double total = 0.0;
        for (double p : pressure_history) {
            total += p;
        }
        const double mean = total / static_cast<double>(n);
        double squares = 0.0;
        for (double p : pressure_history) {
            squares += (p - mean) * (p - mean);
        }
        const double deviation = std::sqrt(squares / static_cast<double>(n));
        snapshot.pressure_z = deviation > kMinDeviation ? (snapshot.pressure - mean) / deviation
                                                        : 0.0;
    }

    // Depths come from relay sizes: saturated, and the ratio held in [-1, 1] (a saturated or
    // negative depth could otherwise push it out).
    const std::int64_t depth_sum = saturating_add(bid_depth, ask_depth);
    if (depth_sum > 0) {
        const double imbalance = std::clamp(static_cast<double>(saturating_sub(bid_depth, ask_depth)) /
                                                static_cast<double>(depth_sum),
                                            -1.0, 1.0);
        push_window(imbalance_window, imbalance_sum, kImbalanceWindow, imbalance);
    }

    if (best_bid) {
        if (last_best_bid && *best_bid > *last_best_bid + kTickThreshold) {
            tick_window.push_back(1);
        } else if (last_best_bid && *best_bid < *last_best_bid - kTickThreshold) {
            tick_window.push_back(-1);
        }
        if (tick_window.size() > kTickWindow) {
            tick_window.pop_front();
        }
        last_best_bid = best_bid;
    }

    snapshot.cumulative_delta = imbalance_sum;
    for (std::int8_t tick : tick_window) {
        if (tick > 0) {
            ++snapshot.upticks;
        } else if (tick < 0) {
            ++snapshot.downticks;
        }
    }
    return snapshot;
}

}  // namespace depthdeck
