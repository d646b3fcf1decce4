#include "depthdeck/trade_flow.hpp"

#include <cmath>
#include <iterator>

#include "depthdeck/book.hpp"
#include "depthdeck/saturating.hpp"

namespace depthdeck {

std::optional<AggressorSide> aggressor_side(double price, std::optional<double> best_bid,
                                            std::optional<double> best_ask) {
    if (!std::isfinite(price)) return std::nullopt;
    const std::int64_t key = price_key(price);
    const bool at_ask = best_ask && key >= price_key(*best_ask);
    const bool at_bid = best_bid && key <= price_key(*best_bid);
    if (at_ask && at_bid) return std::nullopt;  // locked or crossed: both quotes claim it
    if (at_ask) return AggressorSide::Ask;
    if (at_bid) return AggressorSide::Bid;
    if (best_bid && best_ask) return AggressorSide::Mid;
    return std::nullopt;
}

std::string_view side_name(AggressorSide side) {
    switch (side) {
    case AggressorSide::Ask: return "ask";
    case AggressorSide::Bid: return "bid";
    case AggressorSide::Mid: return "mid";
    }
    return "mid";
}

void VolumeAtPrice::add(double price, std::int64_t size) {
    if (size <= 0 || !std::isfinite(price) || price <= 0.0) return;
    const std::int64_t key = price_key(price);
    std::int64_t& volume = volumes_[key];
    volume = saturating_add(volume, size);
    while (volumes_.size() > max_prices_) {
        // The lowest and the highest price are the candidates; the farther one goes (the lower
        // one on a tie). Differences in unsigned arithmetic: keys may span the whole range.
        const auto lowest = volumes_.begin();
        const auto highest = std::prev(volumes_.end());
        const auto below = static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(lowest->first);
        const auto above = static_cast<std::uint64_t>(highest->first) - static_cast<std::uint64_t>(key);
        volumes_.erase(below >= above ? lowest : highest);
    }
}

std::int64_t VolumeAtPrice::at(double price) const {
    if (!std::isfinite(price)) return 0;
    const auto it = volumes_.find(price_key(price));
    return it == volumes_.end() ? 0 : it->second;
}

}  // namespace depthdeck
