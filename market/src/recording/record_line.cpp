// The recording's line format (see recording.hpp).
#include "depthdeck/recording.hpp"

#include <ctime>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

namespace depthdeck {
namespace {

namespace json = boost::json;

// Turns one recording entry into a line of JSON and back. The encoder writes the fields of an
// entry in a fixed order, with the feed and event as names from these tables. The decoder is
// strict: a line that is not a JSON object, lacks a needed field or has one of the wrong type
// gives no entry, not a partial one. Both directions share the tables, so a name's position must
// equal its enumerator's numeric value.
constexpr std::string_view kFeedNames[] = {"l2", "luld"};
constexpr std::string_view kEventNames[] = {"frame", "open", "close", "tick"};

// Compares exactly, case included, and turns the matching index into the enumerator: "close" sits
// at index 2 of kEventNames and so becomes the RecordEvent with value 2.
template <class Enum, std::size_t N>
std::optional<Enum> from_name(std::string_view name, const std::string_view (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Null covers both a missing key and a value that is not a string. The pointer refers into the
// object and is good only while that lives.
const json::string* string_member(const json::object& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->value().if_string();
}

}  // namespace

std::string_view record_feed_name(RecordFeed feed) { return kFeedNames[static_cast<int>(feed)]; }
std::string_view record_event_name(RecordEvent event) { return kEventNames[static_cast<int>(event)]; }

std::string utc_iso8601(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(at.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For
    // micros = -1, seconds 0 and fraction -1 become -1 and 999999, printed as
    // 1969-12-31T23:59:59.999999Z.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

// Serializing escapes line breaks inside strings, so the result stays on one line and the caller
// can end it with a newline.
std::string encode_record_line(const RecordEntry& entry) {
    json::object line;
    line["t"] = entry.t_ns;
    line["wall"] = entry.wall;
    line["feed"] = record_feed_name(entry.feed);
    line["symbol"] = entry.symbol;
    line["event"] = record_event_name(entry.event);
    line["text"] = entry.text;
    // Written for ticks alone; other events decode with applied = 0.
    if (entry.event == RecordEvent::Tick) line["applied"] = entry.applied;
    return json::serialize(line);
}

std::optional<RecordEntry> decode_record_line(std::string_view line) {
    boost::system::error_code ec;
    const json::value value = json::parse(line, ec);
    if (ec) return std::nullopt;
    const json::object* object = value.if_object();
    if (object == nullptr) return std::nullopt;
    const auto t = object->find("t");
    // A number with a fraction or exponent parses as a double, so 5.0 is refused here even though
    // it is whole.
    if (t == object->end() || !t->value().is_int64() || t->value().get_int64() < 0) return std::nullopt;
    const json::string* wall = string_member(*object, "wall");
    const json::string* feed = string_member(*object, "feed");
    const json::string* symbol = string_member(*object, "symbol");
    const json::string* event = string_member(*object, "event");
    const json::string* text = string_member(*object, "text");
    if (!wall || !feed || !symbol || !event || !text) return std::nullopt;
    const auto feed_value = from_name<RecordFeed>(*feed, kFeedNames);
    const auto event_value = from_name<RecordEvent>(*event, kEventNames);
    if (!feed_value || !event_value) return std::nullopt;
    std::uint64_t applied = 0;
    if (*event_value == RecordEvent::Tick) {
        const auto count = object->find("applied");
        if (count == object->end()) return std::nullopt;
        // The parser yields int64 where the number fits and uint64 above that, so the full
        // unsigned range needs both branches.
        if (count->value().is_int64() && count->value().get_int64() >= 0) {
            applied = static_cast<std::uint64_t>(count->value().get_int64());
        } else if (count->value().is_uint64()) {
            applied = count->value().get_uint64();
        } else {
            return std::nullopt;
        }
    }
    return RecordEntry{.t_ns = t->value().get_int64(),
                       .wall = std::string(*wall),
                       .feed = *feed_value,
                       .symbol = std::string(*symbol),
                       .event = *event_value,
                       .text = std::string(*text),
                       .applied = applied};
}

}  // namespace depthdeck
