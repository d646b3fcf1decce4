// The side a print traded at against the quotes, and the volume traded at each price.
#include "depthdeck/trade_flow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace depthdeck {
namespace {

struct SideCase {
    const char* name;
    double price;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<AggressorSide> expected;
};

const SideCase kSideCases[] = {
    {"at the ask", 10.05, 10.00, 10.05, AggressorSide::Ask},
    {"through the ask", 10.07, 10.00, 10.05, AggressorSide::Ask},
    {"at the bid", 10.00, 10.00, 10.05, AggressorSide::Bid},
    {"through the bid", 9.98, 10.00, 10.05, AggressorSide::Bid},
    {"between the quotes", 10.03, 10.00, 10.05, AggressorSide::Mid},
    {"at the ask within a key", 10.04999999, 10.00, 10.05, AggressorSide::Ask},
    {"no book", 10.00, std::nullopt, std::nullopt, std::nullopt},
    {"only a bid, print at it", 10.00, 10.00, std::nullopt, AggressorSide::Bid},
    {"only a bid, print above it", 10.02, 10.00, std::nullopt, std::nullopt},
    {"only an ask, print at it", 10.05, std::nullopt, 10.05, AggressorSide::Ask},
    {"only an ask, print below it", 10.01, std::nullopt, 10.05, std::nullopt},
    {"locked book at the lock", 10.00, 10.00, 10.00, std::nullopt},
    {"crossed book between the quotes", 10.01, 10.02, 10.00, std::nullopt},
    {"crossed book above both", 10.05, 10.02, 10.00, AggressorSide::Ask},
    {"crossed book below both", 9.95, 10.02, 10.00, AggressorSide::Bid},
    {"price not a number", std::numeric_limits<double>::quiet_NaN(), 10.00, 10.05, std::nullopt},
};

TEST(AggressorSide, AgainstTheQuotes) {
    for (const auto& c : kSideCases) {
        EXPECT_EQ(aggressor_side(c.price, c.bid, c.ask), c.expected) << c.name;
    }
}

TEST(AggressorSide, Names) {
    EXPECT_EQ(side_name(AggressorSide::Ask), "ask");
    EXPECT_EQ(side_name(AggressorSide::Bid), "bid");
    EXPECT_EQ(side_name(AggressorSide::Mid), "mid");
}

TEST(VolumeAtPrice, SumsByPriceKey) {
    VolumeAtPrice traded;
    traded.add(10.05, 100);
    traded.add(10.0500001, 250);  // the same 4-decimal key
    traded.add(10.0501, 7);       // the next key
    traded.add(10.00, 300);
    EXPECT_EQ(traded.at(10.05), 350);
    EXPECT_EQ(traded.at(10.0501), 7);
    EXPECT_EQ(traded.at(10.00), 300);
    EXPECT_EQ(traded.at(10.01), 0);
    EXPECT_EQ(traded.prices(), 3u);
}

TEST(VolumeAtPrice, IgnoresWhatIsNotATradeAndSaturates) {
    VolumeAtPrice traded;
    traded.add(10.00, 0);
    traded.add(10.00, -100);
    traded.add(std::numeric_limits<double>::quiet_NaN(), 100);
    traded.add(std::numeric_limits<double>::infinity(), 100);
    traded.add(-1.0, 100);
    EXPECT_EQ(traded.prices(), 0u);
    EXPECT_EQ(traded.at(std::numeric_limits<double>::quiet_NaN()), 0);

    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    traded.add(10.00, max);
    traded.add(10.00, max);
    EXPECT_EQ(traded.at(10.00), max);

    traded.clear();
    EXPECT_EQ(traded.at(10.00), 0);
}

// Past its bound each new price drops the price farthest from it, so the map stays bounded
// whatever the relay sends, and the prices around the market keep their counts.
TEST(VolumeAtPrice, KeepsAtMostItsBoundDroppingTheFarthestPrice) {
    VolumeAtPrice traded(4);
    for (const double price : {10.00, 10.01, 10.02, 10.03}) traded.add(price, 100);
    traded.add(10.04, 5);  // 10.00 is the farthest from it
    EXPECT_EQ(traded.prices(), 4u);
    EXPECT_EQ(traded.at(10.00), 0);
    EXPECT_EQ(traded.at(10.04), 5);
    traded.add(9.90, 7);  // now the highest, 10.04, is the farthest
    EXPECT_EQ(traded.prices(), 4u);
    EXPECT_EQ(traded.at(10.04), 0);
    EXPECT_EQ(traded.at(9.90), 7);
    EXPECT_EQ(traded.at(10.01), 100);
    traded.add(10.02, 50);  // a price already there adds without dropping any
    EXPECT_EQ(traded.prices(), 4u);
    EXPECT_EQ(traded.at(10.02), 150);
    EXPECT_EQ(traded.at(9.90), 7);

    // A hostile stream of distinct prices, one print each: the default bound holds, and the
    // prices kept are those nearest the last.
    VolumeAtPrice bounded;
    const int prints = 3 * static_cast<int>(VolumeAtPrice::kMaxPrices);
    for (int i = 0; i < prints; ++i) bounded.add(1.0 + i * 0.0001, 1);
    EXPECT_EQ(bounded.prices(), VolumeAtPrice::kMaxPrices);
    EXPECT_EQ(bounded.at(1.0 + (prints - 1) * 0.0001), 1);
    EXPECT_EQ(bounded.at(1.0 + (prints - static_cast<int>(VolumeAtPrice::kMaxPrices)) * 0.0001), 1);
    EXPECT_EQ(bounded.at(1.0 + (prints - static_cast<int>(VolumeAtPrice::kMaxPrices) - 1) * 0.0001), 0);
}

}  // namespace
}  // namespace depthdeck
