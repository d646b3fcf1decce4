#include "backend/payloads.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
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
    o.emplace("long_name", p.long_name);
    o.emplace("industry", p.industry);
    o.emplace("category", p.category);
    return o;
}

// The levels in their JSON form, with non-finite prices written as null.
json::value levels_value(const std::vector<AggregatedLevel>& levels) {
    json::value v = levels_to_json(levels);
    if (auto* array = v.if_array()) {
        for (auto& level : *array) {
            auto* object = level.if_object();
            if (object == nullptr) continue;
            auto it = object->find("price");
            if (it != object->end() && it->value().is_double() &&
                !std::isfinite(it->value().get_double())) {
                it->value() = nullptr;
            }
        }
    }
    return v;
}

}  // namespace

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
    o.reserve(13);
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
    return json::serialize(o);
}

std::string to_json(const TradeUpdatePayload& p) {
    json::object o;
    o.reserve(4);
    o.emplace("time", p.time);
    o.emplace("price", number(p.price));
    o.emplace("size", p.size);
    o.emplace("exchange", p.exchange);
    return json::serialize(o);
}

std::string to_json(const LuldUpdatePayload& p) {
    json::object o;
    o.reserve(4);
    o.emplace("symbol", p.symbol);
    o.emplace("limit_up", number(p.limit_up));
    o.emplace("limit_down", number(p.limit_down));
    o.emplace("indicator", optional_string(p.indicator));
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

std::string to_json(const StatePayload& p) {
    json::object o;
    o.reserve(8);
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
    return json::serialize(o);
}

std::string to_json(const SettingsPayload& p) {
    json::object o;
    o.reserve(3);
    o.emplace("remote", p.remote);
    o.emplace("api_key", p.api_key);
    o.emplace("luld_ws_url", p.luld_ws_url);
    return json::serialize(o);
}

}  // namespace depthdeck
