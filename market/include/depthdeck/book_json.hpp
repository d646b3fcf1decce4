// JSON form of an aggregated level: {"price":…, "total_size":…, "exchanges":[["code", size], …]}.
#pragma once

#include <boost/json/value.hpp>

#include "depthdeck/book.hpp"

namespace depthdeck {

boost::json::value level_to_json(const AggregatedLevel& level);
boost::json::value levels_to_json(const std::vector<AggregatedLevel>& levels);

}  // namespace depthdeck
