#include "backend/payloads.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <algorithm>
#include <cmath>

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

json::value optional_number(const std::optional<double>& d) {
    if (d) return number(*d);
    return nullptr;
}

json::value optional_string(const std::optional<std::string>& s) {
    if (s) return json::value(*s);
    return nullptr;
}

json::value company_info_value(const CompanyInfoPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("long_name", cut_text(p.long_name, kMaxCompanyTextChars));
    o.emplace("industry", cut_text(p.industry, kMaxCompanyTextChars));
    o.emplace("category", cut_text(p.category, kMaxCompanyTextChars));
    return o;
}

// One level as the page draws it: its first pairs (the largest) with their codes cut; the
// total keeps counting every row.
json::value level_value(const AggregatedLevel& level) {
    AggregatedLevel drawn{level.price, level.total_size, {}};
    const std::size_t pairs = std::min(level.exchanges.size(), kMaxExchangePairsPerLevel);
    drawn.exchanges.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto& [code, size] = level.exchanges[i];
        drawn.exchanges.emplace_back(std::string(cut_text(code, kMaxExchangeChars)), size);
    }
    json::value v = level_to_json(drawn);
    if (!std::isfinite(level.price)) v.as_object()["price"] = nullptr;
    return v;
}

// The levels in their JSON form, with non-finite prices written as null.
json::value levels_value(const std::vector<AggregatedLevel>& levels) {
    json::array array;
    array.reserve(levels.size());
    for (const auto& level : levels) array.emplace_back(level_value(level));
    return array;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

std::string_view cut_text(std::string_view text, std::size_t max_chars) {
    std::size_t at = 0;
    for (std::size_t chars = 0; chars < max_chars && at < text.size(); ++chars) {
        const std::size_t length = sequence_length(text.substr(at));
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

std::string to_json(const CompanyInfoPayload& p) { return json::serialize(company_info_value(p)); }

std::string to_json(const ConnectionStatusPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("connected", p.connected);
    o.emplace("symbol", optional_string(p.symbol));
    o.emplace("ibkr_rows", p.ibkr_rows);
    return json::serialize(o);
}

std::string to_json(const DepthUpdatePayload& p) {
    json::object o;
    o.reserve(15);
    o.emplace("bids", levels_value(p.bids));
    o.emplace("asks", levels_value(p.asks));
    o.emplace("spread", optional_number(p.spread));
    o.emplace("best_bid", optional_number(p.best_bid));
    o.emplace("best_ask", optional_number(p.best_ask));
    o.emplace("update_count", p.update_count);
    o.emplace("pressure", number(p.pressure));
    o.emplace("pressure_z", optional_number(p.pressure_z));
    o.emplace("cumulative_delta", number(p.cumulative_delta));
    o.emplace("upticks", p.upticks);
    o.emplace("downticks", p.downticks);
    o.emplace("total_volume", number(p.total_volume));
    o.emplace("vwap", number(p.vwap));
    o.emplace("bid_vap", json::value_from(p.bid_vap));
    o.emplace("ask_vap", json::value_from(p.ask_vap));
    return json::serialize(o);
}

std::string to_json(const TradeUpdatePayload& p) {
    json::object o;
    o.reserve(5);
    o.emplace("time", cut_text(p.time, kMaxTradeTimeChars));
    o.emplace("price", number(p.price));
    o.emplace("size", p.size);
    o.emplace("exchange", cut_text(p.exchange, kMaxExchangeChars));
    o.emplace("side", optional_string(p.side));
    return json::serialize(o);
}

std::string to_json(const LuldUpdatePayload& p) {
    json::object o;
    o.reserve(4);
    o.emplace("symbol", cut_text(p.symbol, kMaxLuldTextChars));
    o.emplace("limit_up", number(p.limit_up));
    o.emplace("limit_down", number(p.limit_down));
    if (p.indicator) {
        o.emplace("indicator", cut_text(*p.indicator, kMaxLuldTextChars));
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
    o.emplace("error", optional_string(p.error));
    return json::serialize(o);
}

std::string to_json(const RecordingStatusPayload& p) {
    json::object o;
    o.reserve(2);
    o.emplace("recording", p.recording);
    o.emplace("error", optional_string(p.error));
    return json::serialize(o);
}

std::string to_json(const ReplayStatusPayload& p) {
    json::object o;
    o.reserve(10);
    o.emplace("state", p.state);
    o.emplace("speed", optional_number(p.speed));
    o.emplace("position_ms", p.position_ms);
    o.emplace("span_ms", p.span_ms);
    o.emplace("position_wall", p.position_wall);
    o.emplace("start_wall", p.start_wall);
    o.emplace("end_wall", p.end_wall);
    o.emplace("error", optional_string(p.error));
    o.emplace("progress", optional_number(p.progress));
    o.emplace("note", optional_string(p.note));
    return json::serialize(o);
}

std::string to_json(const StatePayload& p) {
    json::object o;
    o.reserve(9);
    o.emplace("symbol", optional_string(p.symbol));
    o.emplace("connected", p.connected);
    o.emplace("depth", static_cast<std::uint64_t>(p.depth));
    o.emplace("ibkr_rows", p.ibkr_rows);
    if (p.company_info) {
        o.emplace("company_info", company_info_value(*p.company_info));
    } else {
        o.emplace("company_info", nullptr);
    }
    o.emplace("stats_visible", p.stats_visible);
    o.emplace("always_on_top", p.always_on_top);
    o.emplace("luld_enabled", p.luld_enabled);
    o.emplace("startup_warning", optional_string(p.startup_warning));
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
