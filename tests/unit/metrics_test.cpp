// Order-flow statistics: pressure, its z-score, cumulative imbalance and best-bid ticks.
#include "depthdeck/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace depthdeck {
namespace {

// The arguments of one update call. A best_bid of nullopt stands for a snapshot without a best
// bid, which leaves the last recorded bid and the ticks as they were.
struct Feed {
    std::int64_t bid_depth;
    std::int64_t ask_depth;
    std::optional<double> best_bid;
};

// A sequence of snapshots and what the last update returns.
struct MetricsCase {
    const char* name;
    std::vector<Feed> feeds;
    double pressure;
    // Stays nullopt until the tracker holds five pressures, so rows with fewer feeds expect no
    // score at all rather than 0.0.
    std::optional<double> pressure_z;
    // Sum of the imbalances (bid - ask) / (bid + ask) still in the window, so 300/100 adds 200 /
    // 400 = 0.5 per update.
    double cumulative_delta;
    std::uint32_t upticks;
    std::uint32_t downticks;
};

class MetricsUpdateTest : public testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsUpdateTest, LastSnapshot) {
    const MetricsCase& c = GetParam();
    MetricsTracker tracker;
    MetricsSnapshot last;
    // Each case starts with a fresh tracker, and earlier snapshots count only through the state
    // they leave in it, since the assertions look at the last result.
    for (const Feed& f : c.feeds) {
        last = tracker.update(f.bid_depth, f.ask_depth, f.best_bid);
    }
    EXPECT_DOUBLE_EQ(last.pressure, c.pressure);
    // ASSERT rather than EXPECT, because the next block dereferences the optional of the snapshot
    // and must not be reached when it is empty.
    ASSERT_EQ(last.pressure_z.has_value(), c.pressure_z.has_value());
    if (c.pressure_z) {
        EXPECT_NEAR(*last.pressure_z, *c.pressure_z, 1e-9);
    }
    EXPECT_DOUBLE_EQ(last.cumulative_delta, c.cumulative_delta);
    EXPECT_EQ(last.upticks, c.upticks);
    EXPECT_EQ(last.downticks, c.downticks);
}

// The count is cast to size_t, so n must not be negative: -1 would ask for a vector of enormous
// size.
std::vector<Feed> repeat(Feed f, int n) {
    return std::vector<Feed>(static_cast<std::size_t>(n), f);
}

// The first list is taken by value and extended in place, so the caller's list is left alone.
std::vector<Feed> concat(std::vector<Feed> a, const std::vector<Feed>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pressure 1 (x4) then 2: bid/ask depths 100/100 then 200/100.
const std::vector<Feed> kOnesThenTwo = concat(repeat({100, 100, std::nullopt}, 4),
                                              {{200, 100, std::nullopt}});

// Returns n + 1 feeds for n upticks, because the first best bid is merely recorded and has nothing
// to be compared with. rising_bids(21) therefore gives 22 feeds and 21 ticks, one more than the
// tick window keeps.
std::vector<Feed> rising_bids(int n) {
    std::vector<Feed> feeds;
    for (int i = 0; i <= n; ++i) {
        // Even depths hold the pressure at 1 and the imbalance at 0, so the ticks are the one
        // statistic that moves.
        feeds.push_back({1, 1, 10.0 + 0.01 * i});
    }
    return feeds;
}

// The z-score uses the population deviation and includes the newest pressure. For 1, 1, 1, 1, 2
// the mean is 1.2, the variance (4 * 0.04 + 0.64) / 5 = 0.16 and the deviation 0.4, so the score
// is 0.8 / 0.4 = 2. A flat history has deviation zero and scores 0. In the case of 101 updates the
// first 0.5 has left the imbalance window: 99 * 0.5 - 1 = 48.5. An empty book records no
// imbalance, so the sum stays at its previous value.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsUpdateTest,
    testing::Values(
        MetricsCase{"NoAsksPressureIsOne", {{500, 0, std::nullopt}}, 1.0, std::nullopt, 1.0, 0, 0},
        MetricsCase{"EmptyBookPressureIsOneNoImbalance", {{0, 0, std::nullopt}}, 1.0,
                    std::nullopt, 0.0, 0, 0},
        MetricsCase{"NoBidsPressureIsZero", {{0, 40, std::nullopt}}, 0.0, std::nullopt, -1.0, 0, 0},
        MetricsCase{"PressureAndImbalance", {{300, 100, std::nullopt}}, 3.0, std::nullopt, 0.5, 0,
                    0},
        MetricsCase{"FourUpdatesNoZScore", repeat({300, 100, std::nullopt}, 4), 3.0, std::nullopt,
                    2.0, 0, 0},
        MetricsCase{"FiveEqualPressuresZScoreZero", repeat({300, 100, std::nullopt}, 5), 3.0, 0.0,
                    2.5, 0, 0},
        MetricsCase{"ConstantOneWithoutAsksZScoreZero", repeat({7, 0, std::nullopt}, 6), 1.0, 0.0,
                    6.0, 0, 0},
        MetricsCase{"OnesThenTwoZScoreTwo", kOnesThenTwo, 2.0, 2.0, 1.0 / 3.0, 0, 0},
        MetricsCase{"BothZeroRepeatsPreviousDelta",
                    {{300, 100, std::nullopt}, {0, 0, std::nullopt}}, 1.0, std::nullopt, 0.5, 0,
                    0},
        MetricsCase{"HundredHalvesThenMinusOne",
                    concat(repeat({300, 100, std::nullopt}, 100), {{0, 100, std::nullopt}}), 0.0,
                    // last 20 pressures: nineteen 3.0 then 0.0 -> mean 2.85, sd sqrt(0.4275)
                    (0.0 - 2.85) / std::sqrt(0.4275), 48.5, 0, 0},
        MetricsCase{"DriftWithinThresholdNoTick",
                    {{1, 1, 10.00}, {1, 1, 10.000005}}, 1.0, std::nullopt, 0.0, 0, 0},
        MetricsCase{"TickComparedWithLastRecorded",
                    {{1, 1, 10.00}, {1, 1, 10.000005}, {1, 1, 10.01}}, 1.0, std::nullopt, 0.0, 1,
                    0},
        MetricsCase{"DownTick", {{1, 1, 10.00}, {1, 1, 9.99}}, 1.0, std::nullopt, 0.0, 0, 1},
        MetricsCase{"FirstBestBidOnlyRecorded", {{1, 1, 10.00}}, 1.0, std::nullopt, 0.0, 0, 0},
        MetricsCase{"TwentyOneUpticksCapAtTwenty", rising_bids(21), 1.0, 0.0, 0.0, 20, 0},
        MetricsCase{"MissingBestBidKeepsLast",
                    {{1, 1, 10.00}, {1, 1, std::nullopt}, {1, 1, 10.00}}, 1.0, std::nullopt, 0.0, 0,
                    0},
        MetricsCase{"MissingBestBidKeepsTicks",
                    {{1, 1, 10.00}, {1, 1, 10.05}, {1, 1, std::nullopt}}, 1.0, std::nullopt, 0.0,
                    1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The accessors are called on a const tracker, so this also fails to compile if one of them stops
// being const.
TEST(MetricsTrackerTest, StartsEmpty) {
    const MetricsTracker tracker;
    EXPECT_FALSE(tracker.last_best_bid().has_value());
    EXPECT_TRUE(tracker.pressure_history().empty());
    EXPECT_TRUE(tracker.imbalance_window().empty());
    EXPECT_TRUE(tracker.tick_window().empty());
    EXPECT_EQ(tracker.imbalance_sum(), 0.0);
}

// The 150 updates exceed the largest window, the imbalance window of 100, and the bounds are
// checked after each update rather than once at the end.
TEST(MetricsTrackerTest, WindowsStayBounded) {
    MetricsTracker tracker;
    for (int i = 0; i < 150; ++i) {
        // The ask depth of 1 makes the pressure i + 1, so every entry tells which update it came
        // from. The best bid swings around 10.0 by a growing amount (10.00, 9.99, 10.02, 9.97), so
        // each update after the first moves it by at least a cent.
        tracker.update(i + 1, 1, 10.0 + (i % 2 == 0 ? 0.01 : -0.01) * i);
        EXPECT_LE(tracker.pressure_history().size(), MetricsTracker::kPressureWindow);
        EXPECT_LE(tracker.imbalance_window().size(), MetricsTracker::kImbalanceWindow);
        EXPECT_LE(tracker.tick_window().size(), MetricsTracker::kTickWindow);
    }
    // The 21st update drops the first pressure: the oldest kept is from update 131 (i = 130).
    EXPECT_DOUBLE_EQ(tracker.pressure_history().front(), 131.0);
    EXPECT_DOUBLE_EQ(tracker.pressure_history().back(), 150.0);
    // Exact size, not just an upper bound: a window that dropped entries too early would pass the
    // checks in the loop.
    EXPECT_EQ(tracker.imbalance_window().size(), 100u);
}

TEST(MetricsTrackerTest, TwentyFirstPressureDropsFirst) {
    MetricsTracker tracker;
    tracker.update(999, 1, std::nullopt);  // pressure 999 becomes the oldest
    // With the 999 before them these make 19 updates, so the scored call below is the 20th and
    // fills the window without dropping anything.
    for (int i = 0; i < 18; ++i) {
        tracker.update(1, 1, std::nullopt);
    }
    // The 20th update: the 999 is still in the window, so a 1.0 scores below the mean.
    EXPECT_LT(*tracker.update(1, 1, std::nullopt).pressure_z, 0.0);
    ASSERT_EQ(tracker.pressure_history().size(), 20u);
    EXPECT_DOUBLE_EQ(tracker.pressure_history().front(), 999.0);
    // The 21st drops it before scoring: a flat history.
    EXPECT_EQ(*tracker.update(1, 1, std::nullopt).pressure_z, 0.0);
    EXPECT_EQ(tracker.pressure_history().size(), 20u);
    // The front has moved on from 999 to the first 1.0, which shows that the oldest entry was the
    // one removed.
    EXPECT_DOUBLE_EQ(tracker.pressure_history().front(), 1.0);
}

TEST(MetricsTrackerTest, ImbalanceSumFollowsTheWindow) {
    MetricsTracker tracker;
    tracker.update(3, 1, std::nullopt);  // imbalance 0.5, the oldest in the window
    // Even books add imbalances of zero. They fill the window to 100 without changing the sum,
    // which leaves the 0.5 as its single contribution.
    for (int i = 0; i < 99; ++i) tracker.update(1, 1, std::nullopt);
    EXPECT_EQ(tracker.imbalance_window().size(), 100u);
    EXPECT_DOUBLE_EQ(tracker.imbalance_sum(), 0.5);
    // The 101st drops the 0.5 from the window and from its running sum.
    EXPECT_DOUBLE_EQ(tracker.update(1, 1, std::nullopt).cumulative_delta, 0.0);
    EXPECT_EQ(tracker.imbalance_window().size(), 100u);
    EXPECT_DOUBLE_EQ(tracker.imbalance_window().front(), 0.0);
}

TEST(MetricsTrackerTest, ExtremeDepthsStayDefined) {
    MetricsTracker tracker;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The true sum of these depths does not fit in an int64, and signed overflow is undefined
    // behaviour in C++, so the tracker has to limit the sum before it divides by it.
    const MetricsSnapshot s = tracker.update(kMax, kMax, std::nullopt);
    EXPECT_DOUBLE_EQ(s.pressure, 1.0);
    // The sum saturates (it does not wrap negative): an even book records a zero imbalance.
    EXPECT_EQ(tracker.imbalance_window(), (std::deque<double>{0.0}));
}

// Depths at and beyond the int64 bounds (and negative ones, which the relay may send) keep every
// statistic in its range: the imbalance in [-1, 1], its running sum within the window's size.
struct ExtremeCase {
    const char* name;
    std::int64_t bid_depth;
    std::int64_t ask_depth;
    std::optional<double> imbalance;  // the value recorded, if any
};

class ExtremeDepths : public testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeDepths, StatisticsStayInRange) {
    const ExtremeCase& c = GetParam();
    MetricsTracker tracker;
    MetricsSnapshot s;
    // Five updates more than the window holds, so the running sum is also tested while old entries
    // are being taken out of it.
    for (std::size_t i = 0; i < MetricsTracker::kImbalanceWindow + 5; ++i) {
        s = tracker.update(c.bid_depth, c.ask_depth, 10.0);
    }
    EXPECT_TRUE(std::isfinite(s.pressure));
    ASSERT_TRUE(s.pressure_z.has_value());
    EXPECT_TRUE(std::isfinite(*s.pressure_z));
    // A case without an expected imbalance demands an empty window: skipping the value is required
    // there, and recording a zero would fail.
    if (c.imbalance) {
        ASSERT_FALSE(tracker.imbalance_window().empty());
        EXPECT_NEAR(tracker.imbalance_window().back(), *c.imbalance, 1e-12);
    } else {
        EXPECT_TRUE(tracker.imbalance_window().empty());
    }
    for (double v : tracker.imbalance_window()) {
        EXPECT_GE(v, -1.0);
        EXPECT_LE(v, 1.0);
    }
    // With each entry in [-1, 1] and at most kImbalanceWindow entries, the sum cannot exceed the
    // window's size unless it has drifted away from its entries.
    EXPECT_LE(std::abs(s.cumulative_delta), static_cast<double>(MetricsTracker::kImbalanceWindow));
}

constexpr auto kMaxDepth = std::numeric_limits<std::int64_t>::max();
constexpr auto kMinDepth = std::numeric_limits<std::int64_t>::min();

// An imbalance is recorded when the depths add up to more than zero, and it is clamped. For -1
// against 2 the formula gives -3 / 1 = -3, recorded as -1. Maximum against minimum adds up to -1,
// so nothing is recorded, as with two minimums.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeDepths,
    testing::Values(ExtremeCase{"BothMax", kMaxDepth, kMaxDepth, 0.0},
                    ExtremeCase{"MaxAgainstOne", kMaxDepth, 1, 1.0},
                    ExtremeCase{"OneAgainstMax", 1, kMaxDepth, -1.0},
                    ExtremeCase{"MaxAgainstNegative", kMaxDepth, -5, 1.0},
                    ExtremeCase{"NegativeBid", -1, 2, -1.0},
                    ExtremeCase{"BothMin", kMinDepth, kMinDepth, std::nullopt},
                    ExtremeCase{"MaxAgainstMin", kMaxDepth, kMinDepth, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
