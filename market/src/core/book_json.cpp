/*
 * Turns aggregated book levels into JSON, one object per level gathered into an array, keeping the
 * order of levels and of rows within each.
 */
#include "depthdeck/book_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace depthdeck {

boost::json::value level_to_json(const AggregatedLevel& level) {
    boost::json::array exchanges;
    exchanges.reserve(level.exchanges.size());
    for (const auto& [code, size] : level.exchanges) {
        // A two-element array, not an object keyed by code, so two rows of one exchange both
        // survive: [["X",300],["X",100]].
        boost::json::array pair;
        pair.reserve(2);
        pair.emplace_back(code);
        pair.emplace_back(size);
        exchanges.emplace_back(std::move(pair));
    }
    // Members in this order: the page and the payload format rely on it.
    boost::json::object object;
    object.reserve(3);
    object.emplace("price", level.price);
    object.emplace("total_size", level.total_size);
    object.emplace("exchanges", std::move(exchanges));
    return object;
}

// No levels give an empty array, not null.
boost::json::value levels_to_json(const std::vector<AggregatedLevel>& levels) {
    boost::json::array array;
    array.reserve(levels.size());
    for (const auto& level : levels) {
        array.emplace_back(level_to_json(level));
    }
    return array;
}

}  // namespace depthdeck
