// What the tape and the ladder learn from trades beyond their price and size: the side of the
// book each print traded at, and the volume traded at each price during a session.
// Thread-safety: none inside; callers serialise access (the application state guards it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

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

// Shares traded at each price key of one session.
class VolumeAtPrice {
public:
    // Counts a print; a size that is not positive or a price that is not finite and positive
    // adds nothing. The sum saturates.
    void add(double price, std::int64_t size);
    // Shares traded at the price key of `price`; 0 when none.
    std::int64_t at(double price) const;
    void clear() { volumes_.clear(); }
    std::size_t prices() const { return volumes_.size(); }

private:
    std::unordered_map<std::int64_t, std::int64_t> volumes_;
};

}  // namespace depthdeck
