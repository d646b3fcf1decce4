// Trade, volume and company-information records produced by the relay decoder.
#pragma once

#include <cstdint>
#include <string>

namespace depthdeck::ibkr {

// One trade print; `time` is the relay's text, never parsed.
struct TradeUpdate {
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;

    bool operator==(const TradeUpdate&) const = default;
};

// The relay's running volume figures.
struct RtVolumeUpdate {
    double total_volume = 0.0;
    double vwap = 0.0;

    bool operator==(const RtVolumeUpdate&) const = default;
};

}  // namespace depthdeck::ibkr

namespace depthdeck {

using ibkr::RtVolumeUpdate;
using ibkr::TradeUpdate;

// Company information triple: long name, industry, category.
struct CompanyInfo {
    std::string long_name;
    std::string industry;
    std::string category;

    bool operator==(const CompanyInfo&) const = default;
};

}  // namespace depthdeck
