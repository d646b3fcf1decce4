// What the tape and the ladder learn from trades beyond their price and size: the side of the
// book each print traded at, and the volume traded at each price during a session.
// Thread-safety: none inside; callers serialise access (the application state guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <map>

namespace depthdeck {

// Where a print sits against the quotes at that moment: at or above the best ask (a buyer
// lifted the offer), at or below the best bid (a seller hit the bid), or between them.
enum class AggressorSide : std::uint8_t { Ask, Bid, Mid };

// The side of a print at `price` against the best bid and ask. Prices compare by their
// 4-decimal price key. Nothing when the book cannot tell: no quote on either side, a price
// beyond the one quote there is, or a locked or crossed book whose quotes both claim the print.
std::optional<AggressorSide> aggressor_side(double price, std::optional<double> best_bid,
                                            std::optional<double> best_ask);

// "ask", "bid" or "mid".
std::string_view side_name(AggressorSide side);

// Shares traded at each price key of one session, for at most `kMaxPrices` prices: past that,
// each new price drops the price farthest from it (the one just traded), so that what a relay
// sends cannot grow it without end (at most about 1.3 MB) while the prices around the market
// keep their counts.
class VolumeAtPrice {
public:
    // Far more than a session's prices at cent ticks, or a dollar's range at 0.0001 ticks.
    static constexpr std::size_t kMaxPrices = 20'000;

    explicit VolumeAtPrice(std::size_t max_prices = kMaxPrices) : max_prices_(max_prices) {}

    // Counts a print; a size that is not positive or a price that is not finite and positive
    // adds nothing. The sum saturates.
    void add(double price, std::int64_t size);
    // Shares traded at the price key of `price`; 0 when none (or dropped).
    std::int64_t at(double price) const;
    void clear() { volumes_.clear(); }
    std::size_t prices() const { return volumes_.size(); }

private:
    std::size_t max_prices_;
    std::map<std::int64_t, std::int64_t> volumes_;  // by price key, ordered to find the extremes
};

}  // namespace depthdeck
