#include "depthdeck/relay_protocol.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "depthdeck/log.hpp"

namespace depthdeck {
namespace {

namespace json = boost::json;

// Nesting deeper than any relay message is rejected by the parser instead of recursing on.
constexpr std::size_t kMaxDepth = 64;
// Bytes of the per-thread parse arena; a 100-row snapshot fits, larger frames spill to the heap.
constexpr std::size_t kArenaBytes = 64 * 1024;

// Per-thread parser with an arena: each frame's parsed value is built in the arena and thrown
// away at once, so decoding does not pay one heap allocation per JSON node.
class FrameParser {
public:
    FrameParser()
        : arena_(std::make_unique<unsigned char[]>(kArenaBytes)),
          parser_(json::storage_ptr(), options()) {}

    FrameParser(const FrameParser&) = delete;
    FrameParser& operator=(const FrameParser&) = delete;

    // Parses `text`; on success `visit` sees the value. The value lives only during `visit`.
    template <typename Visit>
    DecodedFrame parse(std::string_view text, Visit&& visit) {
        return parse_as<DecodedFrame>(text, std::forward<Visit>(visit));
    }
    // The same for any result type; a text that is not JSON gives an empty Result.
    template <typename Result, typename Visit>
    Result parse_as(std::string_view text, Visit&& visit) {
        // A fresh resource per frame over the same arena: its spill blocks are freed when it
        // goes, and their sizes start small again for the next frame.
        json::monotonic_resource resource(arena_.get(), kArenaBytes);
        struct DetachParser {
            json::parser& parser;
            ~DetachParser() { parser.reset(); }
        } detach{parser_};

        parser_.reset(json::storage_ptr(&resource));
        json::error_code ec;
        parser_.write(text.data(), text.size(), ec);
        if (ec) {
            return Result{};
        }
        const json::value value = parser_.release();
        return visit(value);
    }

private:
    static json::parse_options options() {
        json::parse_options opts;
        opts.max_depth = kMaxDepth;
        return opts;
    }

    std::unique_ptr<unsigned char[]> arena_;
    json::parser parser_;
};

FrameParser& thread_parser() {
    thread_local FrameParser parser;
    return parser;
}

// A member of one JSON object, typed by the protocol's rules. Each accessor answers "absent"
// both for a missing member and for one of the wrong kind.
class Members {
public:
    explicit Members(const json::object& object) : object_(object) {}

    const json::value* find(std::string_view key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &it->value();
    }

    // A number written without fraction or exponent that fits a signed 64-bit integer.
    std::optional<std::int64_t> integer(std::string_view key) const {
        const json::value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (v->is_int64()) {
            return v->get_int64();
        }
        if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(v->get_uint64());
        }
        return std::nullopt;
    }

    // Any number, as a double; a value that is not a finite double counts as the wrong kind.
    std::optional<double> number(std::string_view key) const {
        const json::value* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        double d = 0.0;
        switch (v->kind()) {
            case json::kind::int64:
                d = static_cast<double>(v->get_int64());
                break;
            case json::kind::uint64:
                d = static_cast<double>(v->get_uint64());
                break;
            case json::kind::double_:
                d = v->get_double();
                break;
            default:
                return std::nullopt;
        }
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        return d;
    }

    std::optional<std::string_view> string(std::string_view key) const {
        const json::value* v = find(key);
        if (v == nullptr || !v->is_string()) {
            return std::nullopt;
        }
        const json::string& s = v->get_string();
        return std::string_view(s.data(), s.size());
    }

private:
    const json::object& object_;
};

// Low 32 bits of the relay's integer, read as signed.
std::int32_t low_32_bits(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

DepthOperation operation_from(std::int64_t value) {
    switch (low_32_bits(value)) {
        case 0:
            return DepthOperation::Insert;
        case 2:
            return DepthOperation::Delete;
        default:
            return DepthOperation::Update;
    }
}

BookSide side_from(std::string_view text) {
    return text == "bid" ? BookSide::Bid : BookSide::Ask;
}

DecodedFrame decode_depth(const Members& m) {
    const auto position = m.integer("position");
    const auto operation = m.integer("operation");
    const auto side = m.string("side");
    const auto price = m.number("price");
    const auto size = m.integer("size");
    if (!position || !operation || !side || !price || !size) {
        return std::monostate{};
    }
    DepthUpdate update;
    update.position = low_32_bits(*position);
    update.operation = operation_from(*operation);
    update.side = side_from(*side);
    update.price = *price;
    update.size = *size;
    update.exchange = m.string("exchange").value_or(std::string_view{});
    return update;
}

DecodedFrame decode_trade(const Members& m) {
    const auto time = m.string("time");
    const auto price = m.number("price");
    const auto size = m.integer("size");
    if (!time || !price || !size) {
        return std::monostate{};
    }
    TradeUpdate trade;
    trade.time = *time;
    trade.price = *price;
    trade.size = *size;
    trade.exchange = m.string("exchange").value_or(std::string_view{});
    return trade;
}

DecodedFrame decode_rt_volume(const Members& m) {
    const auto total_volume = m.number("total_volume");
    const auto vwap = m.number("vwap");
    if (!total_volume || !vwap) {
        return std::monostate{};
    }
    return RtVolumeUpdate{*total_volume, *vwap};
}

DecodedFrame decode_contract_info(const Members& m) {
    const auto long_name = m.string("long_name");
    const auto industry = m.string("industry");
    const auto category = m.string("category");
    if (!long_name || !industry || !category) {
        return std::monostate{};
    }
    return CompanyInfo{std::string(*long_name), std::string(*industry), std::string(*category)};
}

// One snapshot row; every member is optional and the list name supplies the default side.
DepthUpdate snapshot_row(const json::value& element, std::string_view default_side) {
    DepthUpdate row;
    row.operation = DepthOperation::Insert;
    const json::object* object = element.if_object();
    if (object == nullptr) {
        row.side = side_from(default_side);
        return row;
    }
    const Members m(*object);
    row.position = low_32_bits(m.integer("position").value_or(0));
    row.side = side_from(m.string("side").value_or(default_side));
    row.price = m.number("price").value_or(0.0);
    row.size = m.integer("size").value_or(0);
    row.exchange = m.string("exchange").value_or(std::string_view{});
    return row;
}

DecodedFrame decode_snapshot(const Members& m) {
    // The list name without its trailing "s" characters is the rows' default side.
    static constexpr std::pair<std::string_view, std::string_view> kLists[] = {
        {"bids", "bid"}, {"asks", "ask"}};
    SnapshotRows snapshot;
    std::size_t total = 0;
    for (const auto& [name, side] : kLists) {
        if (const json::value* list = m.find(name); list != nullptr && list->is_array()) {
            total += list->get_array().size();
        }
    }
    snapshot.rows.reserve(total);
    for (const auto& [name, side] : kLists) {
        const json::value* list = m.find(name);
        if (list == nullptr || !list->is_array()) {
            continue;
        }
        for (const json::value& element : list->get_array()) {
            snapshot.rows.push_back(snapshot_row(element, side));
        }
    }
    return snapshot;
}

void log_unknown(std::string_view text) {
    logging::target(logging::kWsClient)->debug("L2 WS unknown message type: {}", text);
}

DecodedFrame decode_value(std::string_view text, const json::value& value) {
    const json::object* object = value.if_object();
    const json::value* type_value = nullptr;
    if (object != nullptr) {
        const auto it = object->find("type");
        if (it != object->end()) {
            type_value = &it->value();
        }
    }
    if (type_value == nullptr || !type_value->is_string()) {
        log_unknown(text);
        return std::monostate{};
    }
    const json::string& type_string = type_value->get_string();
    const std::string_view type(type_string.data(), type_string.size());
    const Members members(*object);

    if (type == "depth") {
        return decode_depth(members);
    }
    if (type == "trade") {
        return decode_trade(members);
    }
    if (type == "rt_volume") {
        return decode_rt_volume(members);
    }
    if (type == "contract_info") {
        return decode_contract_info(members);
    }
    if (type == "depth_status") {
        return std::monostate{};
    }
    if (type == "snapshot") {
        return decode_snapshot(members);
    }
    if (type == "Ping") {
        return HeartbeatReply{};
    }
    if (type == "Status") {
        logging::target(logging::kWsClient)->debug("L2 WS status message: {}", text);
        return std::monostate{};
    }
    log_unknown(text);
    return std::monostate{};
}

}  // namespace

DecodedFrame decode_relay_frame(std::string_view text) {
    try {
        return thread_parser().parse(
            text, [text](const json::value& value) { return decode_value(text, value); });
    } catch (...) {
        // Out of memory or a logging failure: the frame is dropped, never the connection.
        return std::monostate{};
    }
}

namespace {

// A limit as the LULD endpoint writes it; a member that is missing or not a number reads as 0.
double limit_or_zero(const Members& data, std::string_view key) {
    const json::value* v = data.find(key);
    if (v == nullptr) return 0.0;
    switch (v->kind()) {
        case json::kind::int64:
            return static_cast<double>(v->get_int64());
        case json::kind::uint64:
            return static_cast<double>(v->get_uint64());
        case json::kind::double_:
            return v->get_double();
        default:
            return 0.0;
    }
}

bool usable_limit(double limit) { return std::isfinite(limit) && limit > 0.0; }

DecodedLuldFrame decode_luld_value(std::string_view text, const json::value& value) {
    const json::object* object = value.if_object();
    if (object == nullptr) return std::monostate{};
    const Members message(*object);
    const auto type = message.string("type");
    if (type == "Ping") return HeartbeatReply{};
    if (type != "Luld") return std::monostate{};
    const json::value* data = message.find("data");
    if (data == nullptr) return std::monostate{};
    LuldBand band;
    if (const json::object* fields = data->if_object()) {
        const Members m(*fields);
        if (const auto symbol = m.string("symbol")) band.symbol = std::string(*symbol);
        band.limit_up = limit_or_zero(m, "limit_up");
        band.limit_down = limit_or_zero(m, "limit_down");
        if (const auto indicator = m.string("indicator")) band.indicator = std::string(*indicator);
    }
    if (!usable_limit(band.limit_up) || !usable_limit(band.limit_down)) {
        logging::target(logging::kGui)->debug("LULD WS band without usable limits dropped: {}", text);
        return std::monostate{};
    }
    return band;
}

}  // namespace

DecodedLuldFrame decode_luld_frame(std::string_view text) {
    try {
        return thread_parser().parse_as<DecodedLuldFrame>(
            text, [text](const json::value& value) { return decode_luld_value(text, value); });
    } catch (...) {
        return std::monostate{};
    }
}

std::string subscribe_message(std::string_view symbol) {
    std::string message = R"({"action":"subscribe","symbol":)";
    message += json::serialize(json::string_view(symbol.data(), symbol.size()));
    message += '}';
    return message;
}

std::string heartbeat_reply_message() {
    return R"({"action":"pong"})";
}

}  // namespace depthdeck
