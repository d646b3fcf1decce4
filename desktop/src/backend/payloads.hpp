// Page-facing records and their JSON text: keys in declared order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depthdeck/book.hpp"

namespace depthdeck {

// What the page is sent is bounded whatever the relay sends (the book itself keeps every row):
// exchange pairs per level (the level's total still counts every row), and relay texts cut to a
// number of characters. Every outside text passes page_text (page_text.hpp) on its way.
inline constexpr std::size_t kMaxExchangePairsPerLevel = 10;
inline constexpr std::size_t kMaxExchangeChars = 32;     // exchange codes of levels and trades
inline constexpr std::size_t kMaxCompanyTextChars = 256;  // company name, industry, category
inline constexpr std::size_t kMaxTradeTimeChars = 32;
inline constexpr std::size_t kMaxLuldTextChars = 32;  // the LULD symbol and indicator

struct CompanyInfoPayload {
    std::string long_name;
    std::string industry;
    std::string category;
    bool operator==(const CompanyInfoPayload&) const = default;
};

struct ConnectionStatusPayload {
    bool connected = false;
    std::optional<std::string> symbol;
    std::int32_t ibkr_rows = 0;
};

struct DepthUpdatePayload {
    std::vector<AggregatedLevel> bids;
    std::vector<AggregatedLevel> asks;
    std::optional<double> spread;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::uint64_t update_count = 0;
    double pressure = 1.0;
    std::optional<double> pressure_z;
    double cumulative_delta = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
    double total_volume = 0.0;
    double vwap = 0.0;
    // Shares traded this session at each level's price, in the order of `bids` and `asks`.
    std::vector<std::int64_t> bid_vap;
    std::vector<std::int64_t> ask_vap;
};

struct TradeUpdatePayload {
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    std::optional<std::string> side;  // "ask", "bid", "mid"; none when the book cannot tell
};

struct LuldUpdatePayload {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;
};

struct LuldConnectionStatusPayload {
    bool connected = false;
};

// The state of one feed: `feed` is "l2" (the relay) or "luld"; `state` a FeedState name;
// `error` why it is down or quiet (null otherwise).
struct FeedStatusPayload {
    std::string feed;
    std::string state;
    std::optional<std::string> error;
};

// Whether the run is being recorded ("--record"): `recording` while it is; `error` why it
// stopped or could not start (null otherwise).
struct RecordingStatusPayload {
    bool recording = false;
    std::optional<std::string> error;
};

// Where a replay stands: `state` is "reading" (the recording is being read before it plays),
// "playing", "paused", "seeking", "finished" or "failed"; `speed` the factor of the recorded pace
// (null: as fast as possible); positions and span in milliseconds from the recording's start; the
// recorded wall clock of the position, the start and the end; `error` why the recording was
// refused (null otherwise); `progress` how much of the file is read while "reading", from 0 to 1
// (null otherwise); `note` a passing remark such as a long gap shortened (null when none).
struct ReplayStatusPayload {
    std::string state{};
    std::optional<double> speed{};
    std::int64_t position_ms = 0;
    std::int64_t span_ms = 0;
    std::string position_wall{};
    std::string start_wall{};
    std::string end_wall{};
    std::optional<std::string> error{};
    std::optional<double> progress{};
    std::optional<std::string> note{};
};

struct StatePayload {
    std::optional<std::string> symbol;
    bool connected = false;
    std::size_t depth = 0;
    std::int32_t ibkr_rows = 0;
    std::optional<CompanyInfoPayload> company_info;
    bool stats_visible = true;
    bool always_on_top = false;
    bool luld_enabled = false;
    // Why the command line was not used (the viewer started with the defaults); null when it was.
    std::optional<std::string> startup_warning;
};

struct SettingsPayload {
    std::string remote;
    std::string api_key;
    std::string luld_ws_url;
    // Where each URL in use came from: "default", "command line", "settings file" or
    // "settings dialog" (saved for this run only).
    std::string remote_source;
    std::string luld_ws_url_source;
};

// Compact JSON text of each payload, with the bounds above applied to relay texts and pairs and
// every outside text filtered by page_text.
std::string to_json(const CompanyInfoPayload& p);
std::string to_json(const ConnectionStatusPayload& p);
std::string to_json(const DepthUpdatePayload& p);
std::string to_json(const TradeUpdatePayload& p);
std::string to_json(const LuldUpdatePayload& p);
std::string to_json(const LuldConnectionStatusPayload& p);
std::string to_json(const FeedStatusPayload& p);
std::string to_json(const RecordingStatusPayload& p);
std::string to_json(const ReplayStatusPayload& p);
std::string to_json(const StatePayload& p);
std::string to_json(const SettingsPayload& p);

}  // namespace depthdeck
