/*
 * Turns each page-facing record into one compact JSON text. Every overload fills an object key by
 * key, and since Boost.JSON keeps insertion order, the order of the emplace calls is the order of
 * the keys in the output. The helpers above them carry the shared rules: doubles that JSON cannot
 * express become null, outside text goes through page_text, and book levels are cut before they
 * are converted. The records are only read, so the caller's full data stays as it was.
 */
#include "backend/payloads.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <algorithm>
#include <cmath>

#include "backend/page_text.hpp"
#include "depthdeck/book_json.hpp"

namespace depthdeck {

namespace {

namespace json = boost::json;

// A JSON number, or null for NaN and infinities, which JSON cannot express (the serialiser would
// otherwise print the invalid tokens Infinity/NaN).
json::value number(double d) {
    if (std::isfinite(d)) return d;
    return nullptr;
}

// The page cannot tell an absent figure from a NaN or infinite one: both arrive as null.
json::value optional_number(const std::optional<double>& d) {
    if (d) return number(*d);
    return nullptr;
}

// An outside text (or one that may quote one: an error, a recorded symbol or time) as the page
// is shown it, or null.
json::value optional_text(const std::optional<std::string>& s) {
    // No length limit is applied here. A text that needs one calls page_text itself, as the LULD
    // indicator does.
    if (s) return json::value(page_text(*s));
    return nullptr;
}

// Returns a value and not text so that it can stand alone or be nested in the state record.
// Nesting the finished text would give the page a quoted string in place of an object.
json::value company_info_value(const CompanyInfoPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("long_name", page_text(p.long_name, kMaxCompanyTextChars));
    o.emplace("industry", page_text(p.industry, kMaxCompanyTextChars));
    o.emplace("category", page_text(p.category, kMaxCompanyTextChars));
    return o;
}

// One level as the page draws it: its first pairs (the largest) with their codes cut; the
// total keeps counting every row.
json::value level_value(const AggregatedLevel& level) {
    // A reduced copy is converted, so level_to_json never sees the pairs beyond the limit. With 14
    // exchanges, 10 pairs are written while total_size still covers all 14.
    AggregatedLevel drawn{level.price, level.total_size, {}};
    const std::size_t pairs = std::min(level.exchanges.size(), kMaxExchangePairsPerLevel);
    drawn.exchanges.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        // The limit counts characters kept by the filter, not bytes, so a multi-byte character is
        // never split.
        const auto& [code, size] = level.exchanges[i];
        drawn.exchanges.emplace_back(page_text(code, kMaxExchangeChars), size);
    }
    json::value v = level_to_json(drawn);
    // Only a non-finite price is overwritten after the conversion; a finite one stays as
    // level_to_json wrote it.
    if (!std::isfinite(level.price)) v.as_object()["price"] = nullptr;
    return v;
}

// The levels in their JSON form, with non-finite prices written as null.
json::value levels_value(const std::vector<AggregatedLevel>& levels) {
    json::array array;
    array.reserve(levels.size());
    // Each level gives exactly one element, even with a null price. The volume arrays of a depth
    // update are matched to the levels by position, so skipping a level here would shift every
    // later volume to the wrong price.
    for (const auto& level : levels) array.emplace_back(level_value(level));
    return array;
}

}  // namespace

std::string to_json(const CompanyInfoPayload& p) { return json::serialize(company_info_value(p)); }

std::string to_json(const ConnectionStatusPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("connected", p.connected);
    o.emplace("symbol", optional_text(p.symbol));
    o.emplace("ibkr_rows", p.ibkr_rows);
    return json::serialize(o);
}

std::string to_json(const DepthUpdatePayload& p) {
    json::object o;
    // The reservation matches the number of keys below and only saves regrowth; keep it in step
    // when adding one.
    o.reserve(15);
    o.emplace("bids", levels_value(p.bids));
    o.emplace("asks", levels_value(p.asks));
    o.emplace("spread", optional_number(p.spread));
    o.emplace("best_bid", optional_number(p.best_bid));
    o.emplace("best_ask", optional_number(p.best_ask));
    o.emplace("update_count", p.update_count);
    // The plain doubles can be null on the page too: an infinite pressure is written as
    // "pressure":null.
    o.emplace("pressure", number(p.pressure));
    o.emplace("pressure_z", optional_number(p.pressure_z));
    o.emplace("cumulative_delta", number(p.cumulative_delta));
    o.emplace("upticks", p.upticks);
    o.emplace("downticks", p.downticks);
    o.emplace("total_volume", number(p.total_volume));
    o.emplace("vwap", number(p.vwap));
    // Written in full and in order, so element i belongs to level i of `bids`; the same holds for
    // `ask_vap` and `asks`.
    o.emplace("bid_vap", json::value_from(p.bid_vap));
    o.emplace("ask_vap", json::value_from(p.ask_vap));
    return json::serialize(o);
}

std::string to_json(const TradeUpdatePayload& p) {
    json::object o;
    o.reserve(5);
    o.emplace("time", page_text(p.time, kMaxTradeTimeChars));
    o.emplace("price", number(p.price));
    o.emplace("size", p.size);
    o.emplace("exchange", page_text(p.exchange, kMaxExchangeChars));
    // Null when the side is not known, so the key is present for every trade.
    o.emplace("side", optional_text(p.side));
    return json::serialize(o);
}

std::string to_json(const LuldUpdatePayload& p) {
    json::object o;
    o.reserve(4);
    o.emplace("symbol", page_text(p.symbol, kMaxLuldTextChars));
    o.emplace("limit_up", number(p.limit_up));
    o.emplace("limit_down", number(p.limit_down));
    // Written out by hand because the indicator needs both the null case and the cut to
    // kMaxLuldTextChars.
    if (p.indicator) {
        o.emplace("indicator", page_text(*p.indicator, kMaxLuldTextChars));
    } else {
        o.emplace("indicator", nullptr);
    }
    return json::serialize(o);
}

std::string to_json(const LuldConnectionStatusPayload& p) {
    json::object o;
    o.emplace("connected", p.connected);
    return json::serialize(o);
}

std::string to_json(const FeedStatusPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("feed", p.feed);
    o.emplace("state", p.state);
    o.emplace("error", optional_text(p.error));
    return json::serialize(o);
}

std::string to_json(const RecordingStatusPayload& p) {
    json::object o;
    o.reserve(2);
    o.emplace("recording", p.recording);
    o.emplace("error", optional_text(p.error));
    return json::serialize(o);
}

std::string to_json(const ReplayStatusPayload& p) {
    json::object o;
    o.reserve(10);
    o.emplace("state", p.state);
    o.emplace("speed", optional_number(p.speed));
    o.emplace("position_ms", p.position_ms);
    o.emplace("span_ms", p.span_ms);
    // The wall-clock texts are not optional, so an unset one arrives as an empty string, unlike
    // `error` and `note`, which become null.
    o.emplace("position_wall", page_text(p.position_wall));
    o.emplace("start_wall", page_text(p.start_wall));
    o.emplace("end_wall", page_text(p.end_wall));
    o.emplace("error", optional_text(p.error));
    o.emplace("progress", optional_number(p.progress));
    o.emplace("note", optional_text(p.note));
    return json::serialize(o);
}

std::string to_json(const StatePayload& p) {
    json::object o;
    o.reserve(9);
    o.emplace("symbol", optional_text(p.symbol));
    o.emplace("connected", p.connected);
    // The cast fixes the number as an unsigned 64-bit one, whatever type std::size_t is on the
    // platform.
    o.emplace("depth", static_cast<std::uint64_t>(p.depth));
    o.emplace("ibkr_rows", p.ibkr_rows);
    if (p.company_info) {
        // The same object the company-info text holds, with the same cuts, so the page can read
        // both alike.
        o.emplace("company_info", company_info_value(*p.company_info));
    } else {
        o.emplace("company_info", nullptr);
    }
    o.emplace("stats_visible", p.stats_visible);
    o.emplace("always_on_top", p.always_on_top);
    o.emplace("luld_enabled", p.luld_enabled);
    o.emplace("startup_warning", optional_text(p.startup_warning));
    return json::serialize(o);
}

std::string to_json(const SettingsPayload& p) {
    json::object o;
    o.reserve(5);
    o.emplace("remote", p.remote);
    o.emplace("api_key", p.api_key);
    o.emplace("luld_ws_url", p.luld_ws_url);
    o.emplace("remote_source", p.remote_source);
    o.emplace("luld_ws_url_source", p.luld_ws_url_source);
    return json::serialize(o);
}

}  // namespace depthdeck
