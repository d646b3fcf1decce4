// Reading a recording (see recording.hpp), plain or zstd-compressed (told by its first bytes,
// not its name). Bad lines are skipped and counted: a line that is not a whole, valid entry (a
// truncated last line, text that is not JSON, an unknown feed or event, a line too long) and an
// entry whose time runs backwards. Empty lines are ignored.
// Thread-safety: a reader belongs to one thread; scan_recording has no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "depthdeck/recording.hpp"

namespace depthdeck {

class RecordingReader {
public:
    // Opens `path`; error() says why when it cannot be read.
    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    // The next usable entry; nothing at the end (or after a damaged compressed stream).
    std::optional<RecordEntry> next();

    // The next usable entry, reading at most about `byte_budget` bytes of data first, so that
    // a caller on a shared thread can let others run between calls whatever the file holds
    // (long runs of bad, empty or overlong lines): `more` is true when the budget ran out first
    // (call again), false with no entry at the end.
    struct Step {
        std::optional<RecordEntry> entry;
        bool more = false;
    };
    Step next_within(std::size_t byte_budget);
    // The same, spending from `budget` (what is left stays in it), for a caller that reads
    // several entries within one budget; nothing is read once it is spent.
    Step next_within_budget(std::size_t& budget);

    // Bytes of the file read so far, and its size (0 when unknown): how far through it the
    // reader is, whatever the compression.
    std::uint64_t file_bytes_read() const;
    std::uint64_t file_size() const { return file_size_; }
    // Bad lines met so far, and the number (from 1) of the first one, 0 when none.
    std::size_t bad_lines() const { return bad_lines_; }
    std::size_t first_bad_line() const { return first_bad_line_; }

private:
    struct Source;
    // The next line without its end; nothing at the end of the data, or (with `more` set) when
    // `budget` bytes were read first.
    std::optional<std::string> next_line(std::size_t& budget, bool& more);
    void count_bad();

    std::unique_ptr<Source> source_;
    std::optional<std::string> error_;
    std::string buffer_;
    std::size_t begin_ = 0;    // where the next line starts in `buffer_`
    std::size_t scanned_ = 0;  // bytes of `buffer_` known to hold no line end
    std::size_t line_number_ = 0;
    std::size_t bad_lines_ = 0;
    std::size_t first_bad_line_ = 0;
    std::int64_t last_t_ = 0;
    bool too_long_ = false;  // the line being read is over the limit and is dropped
    std::uint64_t file_size_ = 0;
};

// What a whole recording holds.
struct RecordingSummary {
    std::size_t entries = 0;
    std::size_t bad_lines = 0;
    std::size_t first_bad_line = 0;  // 0 when none
    std::int64_t first_t_ns = 0;
    std::int64_t last_t_ns = 0;
    std::string first_wall;
    std::string last_wall;
    std::vector<std::string> symbols;  // in order of first appearance, the first kMaxSymbols
    bool has_ticks = false;            // it notes the depth pump's ticks (see recording.hpp)
    // Set when the file cannot be read or holds no usable entry; nothing can be replayed then.
    std::optional<std::string> error;
};
// Symbols a summary keeps (a hostile file could name millions).
inline constexpr std::size_t kMaxSymbols = 64;

RecordingSummary scan_recording(const std::string& path);

// A scan done a slice at a time (see RecordingReader::next_within), for a caller that must stay
// responsive whatever the file holds; memory stays bounded (a line, the summary).
class RecordingScan {
public:
    explicit RecordingScan(const std::string& path);
    // Reads about `byte_budget` more bytes; false once the whole file is read.
    bool step(std::size_t byte_budget);
    // How much of the file is read, from 0 to 1.
    double progress() const;
    // The summary, once step returned false.
    RecordingSummary finish();

private:
    std::string path_;
    RecordingReader reader_;
    RecordingSummary summary_;
    bool done_ = false;
};

// The one log line about skipped lines, e.g. "Recording x.jsonl: skipped 3 bad lines (first at
// line 7)"; nothing when no line was skipped.
std::optional<std::string> skipped_lines_note(const std::string& path, const RecordingSummary& summary);

}  // namespace depthdeck
