#include "depthdeck/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace depthdeck {

std::int64_t price_key(double price) {
    const double scaled = std::round(price * 10000.0);  // halves away from zero
    if (std::isnan(scaled)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (scaled >= kTwoTo63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (scaled < -kTwoTo63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(scaled);
}

L2Book L2Book::make(std::string symbol) {
    L2Book book;
    book.symbol = std::move(symbol);
    return book;
}

void L2Book::apply(const DepthUpdate& update) {
    BookTable& table = update.side == BookSide::Bid ? bids : asks;
    const bool stores = (update.operation == DepthOperation::Insert ||
                         update.operation == DepthOperation::Update) &&
                        update.size != 0;
    if (stores) {
        BookRow& row = table[update.position];
        row.exchange = update.exchange;
        row.price = update.price;
        row.size = update.size;
    } else {
        table.erase(update.position);
    }
    ++update_count;
}

namespace {

template <typename Better>
std::optional<double> best_price(const BookTable& table, Better better) {
    std::optional<double> best;
    for (const auto& [position, row] : table) {
        if (!best || better(row.price, *best)) {
            best = row.price;
        }
    }
    return best;
}

// One row of the side as the aggregation sorts it: by price key, then size (largest first),
// then walk order, so that each key's rows form one run already in the order the level lists
// its pairs.
struct KeyedRow {
    std::int64_t key;
    std::int64_t size;
    std::uint32_t walk_index;
    const BookRow* row;
};

template <bool Descending>
bool keyed_before(const KeyedRow& a, const KeyedRow& b) {
    if (a.key != b.key) {
        return Descending ? a.key > b.key : a.key < b.key;
    }
    if (a.size != b.size) {
        return a.size > b.size;
    }
    return a.walk_index < b.walk_index;
}

}  // namespace

std::optional<double> L2Book::best_bid() const {
    return best_price(bids, [](double a, double b) { return a > b; });
}

std::optional<double> L2Book::best_ask() const {
    return best_price(asks, [](double a, double b) { return a < b; });
}

std::vector<AggregatedLevel> L2Book::aggregate(const BookTable& side, std::size_t max_levels,
                                               bool descending) {
    std::vector<AggregatedLevel> levels;
    if (max_levels == 0 || side.empty()) {
        return levels;
    }

    std::vector<KeyedRow> rows;
    rows.reserve(side.size());
    std::uint32_t walk_index = 0;
    for (const auto& [position, row] : side) {
        rows.push_back(KeyedRow{price_key(row.price), row.size, walk_index++, &row});
    }
    // Distinct keys order levels exactly as their prices do (the key is monotonic in the price),
    // so sorting by key is sorting the levels by price.
    if (descending) {
        std::sort(rows.begin(), rows.end(), keyed_before<true>);
    } else {
        std::sort(rows.begin(), rows.end(), keyed_before<false>);
    }

    levels.reserve(std::min(max_levels, rows.size()));
    std::size_t begin = 0;
    while (begin < rows.size() && levels.size() < max_levels) {
        std::size_t end = begin + 1;
        while (end < rows.size() && rows[end].key == rows[begin].key) {
            ++end;
        }
        AggregatedLevel& level = levels.emplace_back();
        level.exchanges.reserve(end - begin);
        // The level shows the price of its first row in walk order.
        const KeyedRow* first = &rows[begin];
        for (std::size_t i = begin; i < end; ++i) {
            const KeyedRow& r = rows[i];
            if (r.walk_index < first->walk_index) {
                first = &r;
            }
            // Wrapping sum: absurd relay sizes must not be undefined behaviour.
            level.total_size = static_cast<std::int64_t>(static_cast<std::uint64_t>(level.total_size) +
                                                         static_cast<std::uint64_t>(r.size));
            level.exchanges.emplace_back(r.row->exchange, r.size);
        }
        level.price = first->row->price;
        begin = end;
    }
    return levels;
}

}  // namespace depthdeck
