#include "depthdeck/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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

// One price level under construction: its key and its rows in walk order.
struct Group {
    std::int64_t key;
    std::vector<const BookRow*> rows;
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

    // Group the rows by price key, each group's rows in walk order.
    std::vector<Group> groups;
    std::unordered_map<std::int64_t, std::size_t> group_of_key;
    group_of_key.reserve(side.size());
    for (const auto& [position, row] : side) {
        const std::int64_t key = price_key(row.price);
        const auto [it, added] = group_of_key.try_emplace(key, groups.size());
        if (added) groups.push_back(Group{key, {}});
        groups[it->second].rows.push_back(&row);
    }

    // The best `max_levels` groups, best first. The key is monotonic in the price, so ordering
    // by key is ordering by price.
    const std::size_t kept = std::min(max_levels, groups.size());
    std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(kept),
                      groups.end(), [descending](const Group& a, const Group& b) {
                          return descending ? a.key > b.key : a.key < b.key;
                      });

    levels.resize(kept);
    for (std::size_t l = 0; l < kept; ++l) {
        std::vector<const BookRow*>& rows = groups[l].rows;
        AggregatedLevel& level = levels[l];
        level.price = rows.front()->price;  // the level shows its first row's price
        std::stable_sort(rows.begin(), rows.end(),
                         [](const BookRow* a, const BookRow* b) { return a->size > b->size; });
        level.exchanges.reserve(rows.size());
        for (const BookRow* row : rows) {
            // Saturating: absurd relay sizes give the largest total, never a wrapped one.
            level.total_size = saturating_add(level.total_size, row->size);
            level.exchanges.emplace_back(row->exchange, row->size);
        }
    }
    return levels;
}

}  // namespace depthdeck
