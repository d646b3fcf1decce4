// Order book: row storage by position, best prices, and the price-level aggregation.
#include "depthdeck/book.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "depthdeck/book_json.hpp"

namespace depthdeck {
namespace {

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

// Builds one update; tests that don't care about the exchange code leave it at "X".
DepthUpdate row(std::int32_t position, DepthOperation op, BookSide side, double price,
                std::int64_t size, std::string exchange = "X") {
    return DepthUpdate{position, op, side, price, size, std::move(exchange)};
}

constexpr auto kInsert = DepthOperation::Insert;
constexpr auto kUpdate = DepthOperation::Update;
constexpr auto kDelete = DepthOperation::Delete;
constexpr auto kBid = BookSide::Bid;
constexpr auto kAsk = BookSide::Ask;

// ---------------------------------------------------------------------------------------------
// price_key

struct PriceKeyCase {
    const char* name;
    double price;
    std::int64_t key;
};

// Checks the mapping from a price to its integer key, the price times 10000 rounded to the nearest
// integer. Aggregation puts rows with equal keys on one level.
class PriceKeyTest : public testing::TestWithParam<PriceKeyCase> {};

TEST_P(PriceKeyTest, RoundsAndSaturates) {
    EXPECT_EQ(price_key(GetParam().price), GetParam().key);
}

// Limits for the saturation cases: a scaled price outside the int64 range must stop at the nearest
// bound, because converting such a double to an integer is undefined behaviour.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMaxKey = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinKey = std::numeric_limits<std::int64_t>::min();

// 10.00004 scales to 100000.4 and rounds to 100000, while 10.00006 scales to 100000.6 and gives
// 100001. The halves tell rounding modes apart: 0.00125 scales to 12.5 and must give 13, where
// rounding to even would give 12. TwoTo63 scales to 2^63, one more than the largest int64, so it
// checks the exact edge of the saturation. NaN has no nearest integer and is mapped to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PriceKeyTest,
    testing::Values(PriceKeyCase{"Plain", 10.5, 105000},
                    PriceKeyCase{"BelowHalfDown", 10.00001, 100000},
                    PriceKeyCase{"JustBelowHalf", 10.00004, 100000},
                    PriceKeyCase{"AboveHalfUp", 10.00006, 100001},
                    PriceKeyCase{"HalfAwayFromZero", 0.00125, 13},
                    PriceKeyCase{"NegativeHalfAwayFromZero", -0.00125, -13},
                    PriceKeyCase{"Zero", 0.0, 0}, PriceKeyCase{"NegativeZero", -0.0, 0},
                    PriceKeyCase{"HugeSaturatesHigh", 1e300, kMaxKey},
                    PriceKeyCase{"HugeSaturatesLow", -1e300, kMinKey},
                    PriceKeyCase{"TwoTo63SaturatesHigh", 9223372036854775808.0 / 10000.0, kMaxKey},
                    PriceKeyCase{"InfinitySaturatesHigh", kInf, kMaxKey},
                    PriceKeyCase{"MinusInfinitySaturatesLow", -kInf, kMinKey},
                    PriceKeyCase{"NaNIsZero", std::numeric_limits<double>::quiet_NaN(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// apply

TEST(L2BookTest, MakeGivesEmptyBook) {
    const L2Book book = L2Book::make("ABAT");
    EXPECT_EQ(book.symbol, "ABAT");
    EXPECT_TRUE(book.bids.empty());
    EXPECT_TRUE(book.asks.empty());
    EXPECT_EQ(book.update_count, 0u);
    // An empty side reports no best price at all, rather than a price of zero.
    EXPECT_FALSE(book.best_bid().has_value());
    EXPECT_FALSE(book.best_ask().has_value());
    EXPECT_TRUE(L2Book::aggregate(book.bids, 10, true).empty());
}

// A sequence of updates applied to a fresh book, and the resulting sides.
struct ApplyCase {
    const char* name;
    std::vector<DepthUpdate> updates;
    BookTable bids;
    BookTable asks;
};

// Replays the updates in order on a new book and compares both complete sides, so a row left
// behind or put on the wrong side fails as well as a missing one.
class ApplyTest : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, ResultingSides) {
    const ApplyCase& c = GetParam();
    L2Book book = L2Book::make("T");
    for (const auto& u : c.updates) {
        book.apply(u);
    }
    EXPECT_EQ(book.bids, c.bids);
    EXPECT_EQ(book.asks, c.asks);
    // Every record counts, whatever it did.
    EXPECT_EQ(book.update_count, c.updates.size());
}

// A position is a plain key into its side, not an index into a list: an insert at 0 overwrites
// that row and leaves row 1 where it was, and negative or extreme positions are valid. Insert and
// update act alike, both storing the row, and a size of exactly zero removes it; a negative size
// is stored. A delete goes by side and position alone, which is why one case passes price 0.0 for
// a row stored at 10.0 and still removes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTest,
    testing::Values(
        ApplyCase{"InsertStoresOnItsSide",
                  {row(0, kInsert, kBid, 10.0, 100, "A"), row(0, kInsert, kAsk, 10.1, 200, "B")},
                  {{0, BookRow{"A", 10.0, 100}}},
                  {{0, BookRow{"B", 10.1, 200}}}},
        ApplyCase{"InsertAtOccupiedPositionReplacesWithoutShifting",
                  {row(0, kInsert, kBid, 10.0, 100, "A"), row(1, kInsert, kBid, 9.9, 50, "B"),
                   row(0, kInsert, kBid, 10.2, 300, "C")},
                  {{0, BookRow{"C", 10.2, 300}}, {1, BookRow{"B", 9.9, 50}}},
                  {}},
        ApplyCase{"UpdateAtEmptyPositionCreatesRow",
                  {row(5, kUpdate, kAsk, 11.0, 10, "N")},
                  {},
                  {{5, BookRow{"N", 11.0, 10}}}},
        ApplyCase{"UpdateReplacesRow",
                  {row(2, kInsert, kAsk, 11.0, 10, "N"), row(2, kUpdate, kAsk, 11.5, 20, "Q")},
                  {},
                  {{2, BookRow{"Q", 11.5, 20}}}},
        ApplyCase{"InsertWithZeroSizeRemoves",
                  {row(3, kInsert, kBid, 10.0, 100), row(4, kInsert, kBid, 9.0, 1),
                   row(3, kInsert, kBid, 10.0, 0)},
                  {{4, BookRow{"X", 9.0, 1}}},
                  {}},
        ApplyCase{"UpdateWithZeroSizeRemoves",
                  {row(3, kInsert, kAsk, 10.0, 100), row(3, kUpdate, kAsk, 10.0, 0)},
                  {},
                  {}},
        ApplyCase{"DeleteRemovesOnlyThatSideAndPosition",
                  {row(1, kInsert, kBid, 10.0, 100), row(1, kInsert, kAsk, 10.5, 100),
                   row(2, kInsert, kBid, 9.0, 7), row(1, kDelete, kBid, 0.0, 100)},
                  {{2, BookRow{"X", 9.0, 7}}},
                  {{1, BookRow{"X", 10.5, 100}}}},
        ApplyCase{"DeleteAtEmptyPositionChangesNothingButCounts",
                  {row(0, kInsert, kBid, 10.0, 1), row(9, kDelete, kBid, 10.0, 1),
                   row(0, kDelete, kAsk, 10.0, 1)},
                  {{0, BookRow{"X", 10.0, 1}}},
                  {}},
        ApplyCase{"AnyPositionAccepted",
                  {row(-7, kInsert, kBid, 1.0, 1), row(std::numeric_limits<std::int32_t>::max(),
                                                       kInsert, kBid, 2.0, 2),
                   row(std::numeric_limits<std::int32_t>::min(), kInsert, kBid, 3.0, 3)},
                  {{-7, BookRow{"X", 1.0, 1}},
                   {std::numeric_limits<std::int32_t>::max(), BookRow{"X", 2.0, 2}},
                   {std::numeric_limits<std::int32_t>::min(), BookRow{"X", 3.0, 3}}},
                  {}},
        ApplyCase{"NegativeSizeIsStored",
                  {row(0, kInsert, kAsk, 1.0, -5)},
                  {},
                  {{0, BookRow{"X", 1.0, -5}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(L2BookTest, ClearEmptiesBothSidesAndKeepsTheCount) {
    L2Book book = L2Book::make("ABAT");
    book.apply(row(0, kInsert, kBid, 10.5, 100));
    book.apply(row(1, kInsert, kBid, 10.4, 200));
    book.apply(row(0, kInsert, kAsk, 10.6, 300));
    // The clear goes through apply like the other updates, but unlike them it leaves update_count
    // alone: three rows before it, so still 3 after it, and 4 once the next row is applied.
    book.apply(DepthUpdate::clear_book());
    EXPECT_TRUE(book.bids.empty());
    EXPECT_TRUE(book.asks.empty());
    EXPECT_EQ(book.update_count, 3u) << "a clear is not a relay update";
    EXPECT_EQ(book.symbol, "ABAT");
    EXPECT_FALSE(book.best_bid());

    // What follows the clear is all the book holds.
    book.apply(row(5, kInsert, kAsk, 10.7, 50));
    EXPECT_TRUE(book.bids.empty());
    EXPECT_EQ(book.asks.size(), 1u);
    EXPECT_EQ(book.update_count, 4u);
}

TEST(L2BookTest, BestPricesLookAtRawRows) {
    L2Book book = L2Book::make("T");
    // The first two bids share key 100000 although their prices differ, and the best price of
    // either side is not at position 0. An implementation that trusted positions or rounded keys
    // would give a wrong answer.
    for (const auto& u : {row(0, kInsert, kBid, 10.00001, 1), row(1, kInsert, kBid, 10.00004, 1),
                          row(2, kInsert, kBid, 9.5, 1), row(0, kInsert, kAsk, 10.2, 1),
                          row(1, kInsert, kAsk, 10.1, 1), row(2, kInsert, kAsk, 10.3, 1)}) {
        book.apply(u);
    }
    ASSERT_TRUE(book.best_bid().has_value());
    EXPECT_EQ(*book.best_bid(), 10.00004);
    ASSERT_TRUE(book.best_ask().has_value());
    EXPECT_EQ(*book.best_ask(), 10.1);

    // The shared level shows one of the two raw prices; the best bid is the exact maximum.
    const auto levels = L2Book::aggregate(book.bids, 10, true);
    // Three bids make two levels: the two near 10.0 join with a total of 1 + 1 = 2, and 9.5 stands
    // alone.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].total_size, 2);
    // The level takes the price of the first row met while walking the table. This test does not
    // fix that order, so either price passes.
    EXPECT_TRUE(levels[0].price == 10.00001 || levels[0].price == 10.00004);
}

TEST(L2BookTest, CrossedBookIsLeftAlone) {
    L2Book book = L2Book::make("T");
    book.apply(row(0, kInsert, kBid, 10.5, 1));
    book.apply(row(0, kInsert, kAsk, 10.0, 1));
    // The bid of 10.5 lies above the ask of 10.0. The book reports both as they are, without
    // matching them or removing a row.
    EXPECT_EQ(book.best_bid(), 10.5);
    EXPECT_EQ(book.best_ask(), 10.0);
    EXPECT_EQ(book.bids.size(), 1u);
    EXPECT_EQ(book.asks.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// aggregate

// The aggregation written out step by step as the rule reads (linear search over the levels
// built so far, stable sorts), to cross-check the fast one on arbitrary sides.
std::vector<AggregatedLevel> reference_aggregate(const BookTable& side, std::size_t max_levels,
                                                 bool descending) {
    // Parallel to `levels` while rows are being collected: keys[i] is the key of levels[i]. The
    // sort below breaks this pairing, so the keys must not be used after it.
    std::vector<std::int64_t> keys;
    std::vector<AggregatedLevel> levels;
    for (const auto& [position, r] : side) {
        const std::int64_t key = price_key(r.price);
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != key) {
            ++i;
        }
        if (i == keys.size()) {
            keys.push_back(key);
            // A new level keeps the raw price of the row that opened it; later rows with the same
            // key add size and a pair but leave the price alone.
            levels.push_back(AggregatedLevel{r.price, 0, {}});
        }
        // Plain addition without saturation, so this reference suits only sides whose totals fit
        // in an int64.
        levels[i].total_size += r.size;
        levels[i].exchanges.emplace_back(r.exchange, r.size);
    }
    for (auto& level : levels) {
        // Largest size first; a stable sort keeps equal sizes in walk order, which the comparison
        // with the fast version relies on.
        std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    }
    // Sorting by raw price gives the same order as sorting by key, since rounding never reverses
    // two prices.
    std::stable_sort(levels.begin(), levels.end(), [descending](const auto& a, const auto& b) {
        return descending ? a.price > b.price : a.price < b.price;
    });
    // The cut has to follow the sort; before it, the levels met first would survive instead of the
    // best ones.
    if (levels.size() > max_levels) {
        levels.resize(max_levels);
    }
    return levels;
}

TEST(AggregateTest, ExampleFromTheBook) {
    // Two rows at 10.5 merge into 300 + 200 = 500, and the row without an exchange code keeps its
    // empty code in the result.
    BookTable bids{{0, BookRow{"A", 10.5, 300}},
                   {1, BookRow{"B", 10.5, 200}},
                   {2, BookRow{"", 10.49, 100}}};
    const auto levels = L2Book::aggregate(bids, 10, true);
    const std::vector<AggregatedLevel> expected{{10.5, 500, Pairs{{"A", 300}, {"B", 200}}},
                                                {10.49, 100, Pairs{{"", 100}}}};
    EXPECT_EQ(levels, expected);
    // Pins the JSON form too: Boost.JSON writes doubles in exponent notation, so 10.5 appears as
    // 1.05E1, and a pair becomes a two-element array.
    EXPECT_EQ(boost::json::serialize(levels_to_json(levels)),
              R"([{"price":1.05E1,"total_size":500,"exchanges":[["A",300],["B",200]]},)"
              R"({"price":1.049E1,"total_size":100,"exchanges":[["",100]]}])");
}

// Level totals saturate at the int64 bounds: absurd relay sizes never give a wrapped (negative)
// total, and the pairs keep the rows' own sizes.
TEST(AggregateTest, TotalsSaturate) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Four levels of two rows, which descending order puts at indexes 0 to 3. At 10.0 and 9.0 the
    // sums pass the maximum and stay there; at 8.0 the sum passes the minimum. At 7.0 the maximum
    // plus the minimum is exactly -1, so opposite extremes must add up normally, whichever row
    // comes first.
    BookTable side{{0, BookRow{"A", 10.0, kMax}},
                   {1, BookRow{"B", 10.0, kMax}},
                   {2, BookRow{"C", 9.0, kMax}},
                   {3, BookRow{"D", 9.0, 1}},
                   {4, BookRow{"E", 8.0, kMin}},
                   {5, BookRow{"F", 8.0, -1}},
                   {6, BookRow{"G", 7.0, kMax}},
                   {7, BookRow{"H", 7.0, kMin}}};
    const auto levels = L2Book::aggregate(side, 10, true);
    // Fatal, because the checks below index into the vector.
    ASSERT_EQ(levels.size(), 4u);
    EXPECT_EQ(levels[0].total_size, kMax);
    ASSERT_EQ(levels[0].exchanges.size(), 2u);  // (equal sizes keep the table's walk order)
    EXPECT_EQ(levels[0].exchanges[0].second, kMax);
    EXPECT_EQ(levels[0].exchanges[1].second, kMax);
    EXPECT_EQ(levels[1].total_size, kMax);
    EXPECT_EQ(levels[2].total_size, kMin);
    EXPECT_EQ(levels[3].total_size, -1);
}

TEST(AggregateTest, KeysGroupToFourDecimals) {
    // The prices scale to 100000.1 and 100000.4, and both round to 100000.
    BookTable same{{0, BookRow{"A", 10.00001, 10}}, {1, BookRow{"B", 10.00004, 20}}};
    const auto shared = L2Book::aggregate(same, 10, true);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].total_size, 30);
    // B comes first because its size is larger, not because of its position.
    EXPECT_EQ(shared[0].exchanges, (Pairs{{"B", 20}, {"A", 10}}));

    // Only 0.00002 apart, yet they scale to 100000.4 and 100000.6 and fall on either side of the
    // rounding boundary. Closeness alone does not merge rows; the key decides.
    BookTable apart{{0, BookRow{"A", 10.00004, 10}}, {1, BookRow{"B", 10.00006, 20}}};
    const auto split = L2Book::aggregate(apart, 10, false);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], (AggregatedLevel{10.00004, 10, Pairs{{"A", 10}}}));
    EXPECT_EQ(split[1], (AggregatedLevel{10.00006, 20, Pairs{{"B", 20}}}));
}

TEST(AggregateTest, SameExchangeTwiceGivesTwoPairsLargestFirst) {
    // Pairs are kept per row and not summed per exchange, so NSDQ appears twice, with ARCA's 250
    // between its 400 and 100.
    BookTable side{{0, BookRow{"NSDQ", 5.0, 100}},
                   {1, BookRow{"NSDQ", 5.0, 400}},
                   {2, BookRow{"ARCA", 5.0, 250}}};
    const auto levels = L2Book::aggregate(side, 5, false);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].exchanges, (Pairs{{"NSDQ", 400}, {"ARCA", 250}, {"NSDQ", 100}}));
    EXPECT_EQ(levels[0].total_size, 750);
}

TEST(AggregateTest, LevelPriceAndTiesFollowWalkOrder) {
    // Four rows sharing one key. Sizes are given by walk order (the table's iteration order):
    // the first row met is the smallest, so the level's price must come from it and not from
    // the largest row; the two equal sizes must keep their walk order.
    BookTable side{{0, BookRow{"A", 7.00001, 0}},
                   {1, BookRow{"B", 7.00002, 0}},
                   {2, BookRow{"C", 7.00003, 0}},
                   {3, BookRow{"D", 7.00000, 0}}};
    // The walk order is found out by iterating instead of being assumed to follow the positions.
    // The pointers stay valid because no row is added or removed before they are last used.
    std::vector<BookRow*> walk;
    for (auto& [position, r] : side) {
        walk.push_back(&r);
    }
    const std::int64_t sizes_in_walk_order[] = {10, 50, 90, 50};
    for (std::size_t i = 0; i < walk.size(); ++i) {
        walk[i]->size = sizes_in_walk_order[i];
    }
    // Sizes 10, 50, 90, 50 in walk order sort to 90, 50, 50, 10. The two fifties belong to walk[1]
    // and walk[3] and must stay in that order.
    const Pairs expected_pairs{{walk[2]->exchange, 90},
                               {walk[1]->exchange, 50},
                               {walk[3]->exchange, 50},
                               {walk[0]->exchange, 10}};
    const auto levels = L2Book::aggregate(side, 1, true);
    ASSERT_EQ(levels.size(), 1u);
    // The first row walked has the smallest size and ends up last among the pairs, but it still
    // sets the level's price.
    EXPECT_EQ(levels[0].price, walk[0]->price);
    EXPECT_EQ(levels[0].total_size, 200);
    EXPECT_EQ(levels[0].exchanges, expected_pairs);
}

struct OrderCase {
    const char* name;
    std::size_t max_levels;
    bool descending;
    std::vector<double> prices;
};

// Checks that levels are ordered from the best price, highest for bids and lowest for asks, and
// that the limit drops the worst ones.
class AggregateOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(AggregateOrderTest, BestLevelsFirstAndCut) {
    const OrderCase& c = GetParam();
    BookTable side;
    // Deliberately unsorted, so that neither insertion order nor position order happens to be the
    // expected result.
    for (double p : {10.3, 10.1, 10.5, 10.2, 10.4}) {
        // The current size serves as the next free position, giving 0 to 4.
        side.emplace(static_cast<std::int32_t>(side.size()), BookRow{"X", p, 1});
    }
    std::vector<double> prices;
    for (const auto& level : L2Book::aggregate(side, c.max_levels, c.descending)) {
        prices.push_back(level.price);
    }
    EXPECT_EQ(prices, c.prices);
}

// ExactCount has a limit equal to the number of levels, where an off-by-one cut would show;
// ZeroLevels must give an empty result rather than fall back to no limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, AggregateOrderTest,
    testing::Values(OrderCase{"BidsHighestFirst", 10, true, {10.5, 10.4, 10.3, 10.2, 10.1}},
                    OrderCase{"AsksLowestFirst", 10, false, {10.1, 10.2, 10.3, 10.4, 10.5}},
                    OrderCase{"BidsKeepBest", 2, true, {10.5, 10.4}},
                    OrderCase{"AsksKeepBest", 3, false, {10.1, 10.2, 10.3}},
                    OrderCase{"ExactCount", 5, true, {10.5, 10.4, 10.3, 10.2, 10.1}},
                    OrderCase{"ZeroLevels", 0, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AggregateTest, MatchesStepByStepRuleOnRandomSides) {
    // A fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int> wide_tick(0, 400);
    std::uniform_int_distribution<int> narrow_tick(0, 2);  // big levels, many equal sizes
    std::uniform_int_distribution<int> jitter(-4, 4);
    std::uniform_int_distribution<std::int64_t> size(1, 5);
    std::uniform_int_distribution<int> exchange(0, 3);
    const std::string codes[] = {"ARCA", "NSDQ", "", "EDGX"};
    for (int round = 0; round < 200; ++round) {
        BookTable side;
        // Gives sides of 1 to 120 rows; the sizes start over at round 120.
        const int rows = 1 + round % 120;
        for (int i = 0; i < rows; ++i) {
            // Prices on a 0.0005 grid with sub-key jitter, so rows often share keys.
            const int t = round % 4 == 0 ? narrow_tick(rng) : wide_tick(rng);
            // One tick is 5 keys and the jitter at most 0.4 of a key, so it changes the raw price
            // but not the key. With t = 1 and a jitter of 4 the price is 10.00054, which scales to
            // 100005.4 and gives key 100005, the same as without jitter. The level's price
            // therefore depends on which row was met first, which the comparison checks too.
            const double price = 10.0 + t * 0.0005 + jitter(rng) * 0.00001;
            // Positions run -50, -47, -44 and so on: with gaps, partly negative, and without
            // repeats, so no row overwrites another.
            side[static_cast<std::int32_t>(i * 3 - 50)] = BookRow{codes[exchange(rng)], price,
                                                                  size(rng)};
        }
        // No levels, the best one, a cut that often falls inside the side, and a limit above the
        // 120 levels a side can have here.
        for (std::size_t max_levels : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                                       std::size_t{1000}}) {
            for (bool descending : {true, false}) {
                // The comparison is exact, doubles included, because both versions copy prices
                // from the rows and do no arithmetic on them. The first mismatch ends the test,
                // and the message names the combination.
                ASSERT_EQ(L2Book::aggregate(side, max_levels, descending),
                          reference_aggregate(side, max_levels, descending))
                    << "round " << round << " max_levels " << max_levels << " descending "
                    << descending;
            }
        }
    }
}

TEST(AggregateTest, CopiesExchangeCodes) {
    // The code is too long for the usual small-string storage, so its characters live on the heap
    // and are freed when the side is cleared. A level holding a view into the row instead of its
    // own copy would then read freed memory.
    BookTable side{{0, BookRow{"a-long-market-maker-code-beyond-small-strings", 1.0, 1}}};
    auto levels = L2Book::aggregate(side, 1, true);
    side.clear();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].exchanges[0].first, "a-long-market-maker-code-beyond-small-strings");
}

}  // namespace
}  // namespace depthdeck
