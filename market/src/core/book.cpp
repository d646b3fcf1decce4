#include "depthdeck/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "depthdeck/saturating.hpp"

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
    if (update.operation == DepthOperation::Clear) {
        bids.clear();
        asks.clear();
        return;
    }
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

// One row on its way into a level: its price key and its place in the walk.
struct KeyedRow {
    std::int64_t key;
    const BookRow* row;
};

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

    // The rows ordered best price first; rows of one price stay in walk order (stable sort).
    // The key is monotonic in the price, so ordering by key is ordering by price.
    std::vector<KeyedRow> rows;
    rows.reserve(side.size());
    for (const auto& [position, row] : side) {
        rows.push_back(KeyedRow{price_key(row.price), &row});
    }
    std::stable_sort(rows.begin(), rows.end(), [descending](const KeyedRow& a, const KeyedRow& b) {
        return descending ? a.key > b.key : a.key < b.key;
    });

    // Each run of one key is a level: its first row's price, its rows largest first.
    for (auto begin = rows.begin(); begin != rows.end() && levels.size() < max_levels;) {
        const auto end = std::find_if(begin, rows.end(),
                                      [key = begin->key](const KeyedRow& r) { return r.key != key; });
        AggregatedLevel& level = levels.emplace_back();
        level.price = begin->row->price;
        std::stable_sort(begin, end, [](const KeyedRow& a, const KeyedRow& b) {
            return a.row->size > b.row->size;
        });
        level.exchanges.reserve(static_cast<std::size_t>(end - begin));
        for (auto it = begin; it != end; ++it) {
            // Saturating: absurd relay sizes give the largest total, never a wrapped one.
            level.total_size = saturating_add(level.total_size, it->row->size);
            level.exchanges.emplace_back(it->row->exchange, it->row->size);
        }
        begin = end;
    }
    return levels;
}

}  // namespace depthdeck
