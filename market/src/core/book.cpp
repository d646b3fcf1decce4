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

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// One price level under construction: its key, its first row in walk order and its row count.
struct Group {
    std::int64_t key;
    std::uint32_t first_row;
    std::uint32_t rows;
};

// Open-addressing table from price key to group index; sized for the side, so it never fills.
class GroupIndex {
public:
    explicit GroupIndex(std::size_t expected_keys) {
        std::size_t capacity = 16;
        int bits = 4;
        while (capacity < 2 * expected_keys) {
            capacity <<= 1;
            ++bits;
        }
        slots_.assign(capacity, kNone);
        shift_ = 64 - bits;
    }

    // The group of `key`, created in `groups` when the key is new.
    std::uint32_t find_or_add(std::int64_t key, std::uint32_t row, std::vector<Group>& groups) {
        const std::size_t mask = slots_.size() - 1;
        // Fibonacci hashing: multiplicative spread, top bits as the slot.
        std::size_t slot =
            static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >>
                                     shift_);
        while (true) {
            const std::uint32_t group = slots_[slot];
            if (group == kNone) {
                const auto added = static_cast<std::uint32_t>(groups.size());
                groups.push_back(Group{key, row, 0});
                slots_[slot] = added;
                return added;
            }
            if (groups[group].key == key) {
                return group;
            }
            slot = (slot + 1) & mask;
        }
    }

private:
    std::vector<std::uint32_t> slots_;
    int shift_ = 60;
};

// Stable sort of one level's rows (given in walk order) by size, largest first.
void sort_by_size(std::uint32_t* begin, std::uint32_t* end, const std::vector<const BookRow*>& rows) {
    const auto larger = [&rows](std::uint32_t a, std::uint32_t b) {
        return rows[a]->size > rows[b]->size;
    };
    if (end - begin > 24) {
        std::stable_sort(begin, end, larger);
        return;
    }
    for (std::uint32_t* i = begin + 1; i < end; ++i) {  // insertion sort: stable, no allocation
        const std::uint32_t value = *i;
        std::uint32_t* j = i;
        for (; j > begin && larger(value, *(j - 1)); --j) {
            *j = *(j - 1);
        }
        *j = value;
    }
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

    // Group the rows by price key in one pass, in walk order: each group remembers its first
    // row, whose price the level shows.
    std::vector<const BookRow*> rows;
    rows.reserve(side.size());
    std::vector<std::uint32_t> row_group;
    row_group.reserve(side.size());
    std::vector<Group> groups;
    GroupIndex index(side.size());
    for (const auto& [position, row] : side) {
        const auto row_number = static_cast<std::uint32_t>(rows.size());
        const std::uint32_t group = index.find_or_add(price_key(row.price), row_number, groups);
        ++groups[group].rows;
        row_group.push_back(group);
        rows.push_back(&row);
    }

    // Order the groups best first and keep `max_levels`. Distinct keys order the levels exactly
    // as their prices do (the key is monotonic in the price), so ordering by key is ordering by
    // price.
    std::vector<std::uint32_t> order(groups.size());
    for (std::uint32_t g = 0; g < order.size(); ++g) {
        order[g] = g;
    }
    const auto better = [&groups, descending](std::uint32_t a, std::uint32_t b) {
        return descending ? groups[a].key > groups[b].key : groups[a].key < groups[b].key;
    };
    const std::size_t kept = std::min(max_levels, order.size());
    if (kept < order.size()) {
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept),
                         order.end(), better);
    }
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), better);

    // Bucket the kept levels' rows, each bucket in walk order.
    std::vector<std::uint32_t> level_of(groups.size(), kNone);
    std::vector<std::uint32_t> bucket_start(kept + 1, 0);
    for (std::size_t l = 0; l < kept; ++l) {
        level_of[order[l]] = static_cast<std::uint32_t>(l);
        bucket_start[l + 1] = bucket_start[l] + groups[order[l]].rows;
    }
    std::vector<std::uint32_t> members(bucket_start[kept]);
    std::vector<std::uint32_t> fill(bucket_start.begin(), bucket_start.end() - 1);
    for (std::uint32_t r = 0; r < rows.size(); ++r) {
        const std::uint32_t level = level_of[row_group[r]];
        if (level != kNone) {
            members[fill[level]++] = r;
        }
    }

    levels.resize(kept);
    for (std::size_t l = 0; l < kept; ++l) {
        std::uint32_t* begin = members.data() + bucket_start[l];
        std::uint32_t* end = members.data() + bucket_start[l + 1];
        AggregatedLevel& level = levels[l];
        level.price = rows[groups[order[l]].first_row]->price;
        sort_by_size(begin, end, rows);
        level.exchanges.reserve(static_cast<std::size_t>(end - begin));
        for (const std::uint32_t* m = begin; m < end; ++m) {
            const BookRow& row = *rows[*m];
            // Saturating: absurd relay sizes give the largest total, never a wrapped one.
            level.total_size = saturating_add(level.total_size, row.size);
            level.exchanges.emplace_back(row.exchange, row.size);
        }
    }
    return levels;
}

}  // namespace depthdeck
