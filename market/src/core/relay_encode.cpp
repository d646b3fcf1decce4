// Encoding of the relay's messages, the mirror of the decoder in relay_protocol.cpp.
#include "depthdeck/relay_protocol.hpp"

#include <cmath>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace depthdeck {
namespace {

namespace json = boost::json;

// The decoder picks its branch by the exact, case-sensitive type text, so the spellings passed
// here are part of the wire format.
json::object message(std::string_view type, std::string_view symbol) {
    json::object m;
    m["type"] = type;
    m["symbol"] = symbol;
    return m;
}

std::string_view side_name(BookSide side) { return side == BookSide::Bid ? "bid" : "ask"; }

// Whole numbers are written as integers, as the relay does for its volume figures.
json::value number(double value) {
    constexpr double kLimit = 9.2e18;  // inside the int64 range
    // The range test comes before the cast because converting an out-of-range double to an integer
    // is undefined. 1500.0 becomes the integer 1500, while 1500.5 stays a double.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kLimit) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

// No operation is written, since the decoder treats every snapshot row as an insert.
json::object row_members(const DepthUpdate& row) {
    json::object r;
    r["position"] = row.position;
    r["side"] = side_name(row.side);
    r["price"] = row.price;
    r["size"] = row.size;
    r["exchange"] = row.exchange;
    return r;
}

}  // namespace

std::string encode_depth(std::string_view symbol, const DepthUpdate& update) {
    json::object m = message("depth", symbol);
    m["position"] = update.position;
    // The decoder reads 0 as insert, 2 as delete and other values as update, so the enumerator
    // values are wire format.
    m["operation"] = static_cast<int>(update.operation);
    m["side"] = side_name(update.side);
    m["price"] = update.price;
    m["size"] = update.size;
    m["exchange"] = update.exchange;
    return json::serialize(m);
}

std::string encode_snapshot(std::string_view symbol, const SnapshotRows& snapshot) {
    json::object m = message("snapshot", symbol);
    json::array bids;
    json::array asks;
    // Order is kept within each side but not between them: rows bid A, ask B, bid C decode as A,
    // C, B.
    for (const DepthUpdate& row : snapshot.rows) {
        (row.side == BookSide::Bid ? bids : asks).push_back(row_members(row));
    }
    m["bids"] = std::move(bids);
    m["asks"] = std::move(asks);
    return json::serialize(m);
}

// The decoder drops a trade without time, price or size, but accepts one without an exchange.
std::string encode_trade(std::string_view symbol, const TradeUpdate& trade) {
    json::object m = message("trade", symbol);
    m["time"] = trade.time;
    m["price"] = trade.price;
    m["size"] = trade.size;
    m["exchange"] = trade.exchange;
    return json::serialize(m);
}

std::string encode_rt_volume(std::string_view symbol, const RtVolumeUpdate& volume) {
    json::object m = message("rt_volume", symbol);
    m["total_volume"] = number(volume.total_volume);
    m["vwap"] = volume.vwap;
    return json::serialize(m);
}

std::string encode_contract_info(std::string_view symbol, const CompanyInfo& info) {
    json::object m = message("contract_info", symbol);
    m["long_name"] = info.long_name;
    m["industry"] = info.industry;
    m["category"] = info.category;
    return json::serialize(m);
}

// The symbol sits inside data, not beside the type, so message() is not used. Absent optionals are
// left out instead of written as null. The decoder drops a band unless both limits are finite and
// above zero.
std::string encode_luld_band(const LuldBand& band) {
    json::object data;
    if (band.symbol) data["symbol"] = *band.symbol;
    data["limit_up"] = band.limit_up;
    data["limit_down"] = band.limit_down;
    if (band.indicator) data["indicator"] = *band.indicator;
    json::object m;
    m["type"] = "Luld";
    m["data"] = std::move(data);
    return json::serialize(m);
}

std::string encode_heartbeat() { return R"({"type":"Ping"})"; }

// The decoder only logs this type at debug level and yields no update from it.
std::string encode_status(std::string_view symbol, std::string_view source,
                          std::uint64_t messages) {
    json::object m = message("Status", symbol);
    m["status"] = "streaming";
    m["source"] = source;
    m["messages"] = messages;
    return json::serialize(m);
}

}  // namespace depthdeck
