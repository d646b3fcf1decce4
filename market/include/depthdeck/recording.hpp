// A recorded session, one JSON object per line (JSON Lines):
//   {"t": <ns since the recording started>, "wall": "<UTC ISO-8601 receive time>",
//    "feed": "l2" | "luld", "symbol": "...", "event": "frame" | "open" | "close" | "tick",
//    "text": "<the frame as received, the subscribe sent, or why the connection ended>"}
// A "tick" line (feed "l2", text "") notes one emission of the depth pump and carries one more
// member, "applied": the depth records the pump had applied since its connection began (the
// session's start, or the empty-book record a reconnect begins with). A replay emits at exactly
// those points of the recorded stream, whatever its speed; a recording without tick lines is
// replayed on a 100-ms grid of its recorded time.
// This file is the one home of that line format; the writer and the reader use it.
// Thread-safety: plain functions without shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

enum class RecordFeed { L2, Luld };
enum class RecordEvent { Frame, Open, Close, Tick };

struct RecordEntry {
    std::int64_t t_ns = 0;  // receive time, nanoseconds since the recording started
    std::string wall;       // receive time, UTC ISO-8601 with microseconds
    RecordFeed feed = RecordFeed::L2;
    std::string symbol;
    RecordEvent event = RecordEvent::Frame;
    std::string text;
    std::uint64_t applied = 0;  // Tick: depth records applied since the connection began
    bool operator==(const RecordEntry&) const = default;
};

// What a feed's task tells a recorder: each text frame received, each connection opened (the
// subscribe it sent) and each one closed or failed (why). It must not block.
using RecordTap = std::function<void(RecordEvent event, std::string_view text)>;

// Tells the recorder behind `tap` (none: nobody records) about a frame or a connection event.
inline void note(const RecordTap& tap, RecordEvent event, std::string_view text) {
    if (tap) tap(event, text);
}

// The reason of a close event when the session was stopped on purpose (not a feed failure).
inline constexpr std::string_view kRecordedShutdown = "shutdown";

// What the depth pump tells a recorder at each emission: the depth records it has applied since
// its connection began. It must not block.
using TickTap = std::function<void(std::uint64_t applied)>;

// "l2"/"luld" and "frame"/"open"/"close"/"tick".
std::string_view record_feed_name(RecordFeed feed);
std::string_view record_event_name(RecordEvent event);

// `at` as "YYYY-MM-DDTHH:MM:SS.uuuuuuZ".
std::string utc_iso8601(std::chrono::system_clock::time_point at);

// The entry as one line of JSON, without the line end.
std::string encode_record_line(const RecordEntry& entry);
// The entry of one line, or nothing when the line is not a whole, valid entry (not JSON, a
// member missing or of the wrong type, an unknown feed or event, a negative time).
std::optional<RecordEntry> decode_record_line(std::string_view line);

// Longest line the reader accepts (a relay frame is at most 4 MiB, and JSON escaping makes a
// byte at most six); a longer line is a bad line.
inline constexpr std::size_t kMaxRecordLineBytes = 32 * 1024 * 1024;

}  // namespace depthdeck
