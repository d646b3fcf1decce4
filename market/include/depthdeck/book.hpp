// The Level II order book of one symbol: two position-keyed tables of rows (bids, asks) and
// their price-aggregated view.
// Thread-safety: none inside; callers serialise access (the application state guards it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace depthdeck {

// Insert, Update and Delete come from the relay. Clear never does: the relay connection task
// sends it when a new connection begins, and it empties both sides.
enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2, Clear = 3 };
enum class BookSide : std::uint8_t { Bid = 0, Ask = 1 };

// One change to one row of one side.
struct DepthUpdate {
    std::int32_t position = 0;
    DepthOperation operation = DepthOperation::Insert;
    BookSide side = BookSide::Bid;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;

    bool operator==(const DepthUpdate&) const = default;

    // The record that empties the book (see DepthOperation::Clear).
    static DepthUpdate clear_book() { return DepthUpdate{0, DepthOperation::Clear, BookSide::Bid, 0.0, 0, {}}; }
};

// One raw row of a side.
struct BookRow {
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;

    bool operator==(const BookRow&) const = default;
};

// One price level of one side: its price, total size and one (exchange, size) pair per row.
struct AggregatedLevel {
    double price = 0.0;
    std::int64_t total_size = 0;
    std::vector<std::pair<std::string, std::int64_t>> exchanges;

    bool operator==(const AggregatedLevel&) const = default;
};

using BookTable = std::unordered_map<std::int32_t, BookRow>;

// Price key of a row: price * 10000 rounded half away from zero, saturated to int64, NaN -> 0.
std::int64_t price_key(double price);

struct L2Book {
    std::string symbol;
    BookTable bids;
    BookTable asks;
    std::uint64_t update_count = 0;

    // An empty book for `symbol`.
    static L2Book make(std::string symbol);

    // Stores (insert/update, non-zero size) or removes (delete, or zero size) one row and counts
    // the update. Clear removes every row of both sides and leaves the count as it is.
    void apply(const DepthUpdate& update);

    // Highest bid price / lowest ask price over the raw rows; nothing for an empty side.
    std::optional<double> best_bid() const;
    std::optional<double> best_ask() const;

    // The side's rows grouped by price key into at most `max_levels` levels, best price first
    // (highest first when `descending`), each level's pairs sorted by size, largest first.
    static std::vector<AggregatedLevel> aggregate(const BookTable& side, std::size_t max_levels,
                                                  bool descending);
};

}  // namespace depthdeck
