// Reading recordings line by line, plain or through a zstd decompression stream.
#include "depthdeck/recording_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <zstd.h>

namespace depthdeck {
namespace {

// Reads a recording, plain or zstd-compressed, and hands out entries whose times do not go back.
// Source appends decoded bytes to a buffer, next_line() cuts lines from it, and
// next_within_budget() decodes them, counting the ones it cannot use. RecordingScan runs the same
// reader over a whole file to build a summary. Byte budgets let long work be done in steps: a
// result without an entry but with more set means call again, and without more it means the end.
constexpr unsigned char kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kFeed = 256;  // compressed bytes handed to the decompressor per call

struct FileCloser {
    void operator()(std::FILE* f) const { (void)std::fclose(f); }
};
struct DStreamFree {
    void operator()(ZSTD_DStream* z) const { (void)ZSTD_freeDStream(z); }
};

}  // namespace

// The bytes of the file, decompressed when it starts with the zstd magic number.
struct RecordingReader::Source {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::unique_ptr<ZSTD_DStream, DStreamFree> zstd;
    std::vector<char> in = std::vector<char>(kChunk);
    // Its source pointer refers into `in`, so `in` must not be resized while input is waiting.
    ZSTD_inBuffer in_buffer{nullptr, 0, 0};
    // This size has room for at least one complete decompressed block.
    std::vector<char> decoded = std::vector<char>(ZSTD_DStreamOutSize());
    bool ended = false;
    std::uint64_t file_bytes = 0;  // read from the file so far

    // A read error also gives 0 and so ends the data just as the end of the file does.
    std::size_t read_file() {
        const std::size_t n = std::fread(in.data(), 1, in.size(), file.get());
        file_bytes += n;
        return n;
    }

    // Appends up to a chunk of data to `out`; false at the end of the data.
    bool read(std::string& out) {
        if (ended) return false;
        if (!zstd) {
            const std::size_t n = read_file();
            if (n == 0) ended = true;
            out.append(in.data(), n);
            return n > 0;
        }
        for (;;) {
            // Refills only when the last chunk is used up, since reading overwrites the bytes
            // in_buffer points to.
            if (in_buffer.pos == in_buffer.size) {
                const std::size_t n = read_file();
                if (n == 0) {
                    ended = true;  // a truncated stream gives what it held
                    return false;
                }
                in_buffer = ZSTD_inBuffer{in.data(), n, 0};
            }
            ZSTD_outBuffer out_buffer{decoded.data(), decoded.size(), 0};
            // The input a little at a time, so that how much of it was taken says how far
            // through the file the reader is, even when it expands a thousandfold.
            ZSTD_inBuffer part{in_buffer.src, std::min(in_buffer.size, in_buffer.pos + kFeed), in_buffer.pos};
            const std::size_t result = ZSTD_decompressStream(zstd.get(), &out_buffer, &part);
            // The decompressor advanced the copy; without this the same bytes would be fed to it
            // again.
            in_buffer.pos = part.pos;
            if (ZSTD_isError(result)) {
                ended = true;  // damaged: the data so far stands
                return false;
            }
            // No output yet is normal, for example after a frame header alone, so the loop feeds
            // more.
            if (out_buffer.pos > 0) {
                out.append(decoded.data(), out_buffer.pos);
                return true;
            }
        }
    }
};

// On failure error_ is set and source_ stays null, which makes later reads return nothing.
RecordingReader::RecordingReader(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_ = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    source_ = std::make_unique<Source>();
    struct stat info {};
    // Only a regular file has a meaningful size; for a pipe file_size_ is left as it was.
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode)) {
        file_size_ = static_cast<std::uint64_t>(info.st_size);
    }
    // These bytes are passed on below instead of being sought back to, so input that cannot seek
    // works too. A file of 3 bytes cannot match and is read as plain text.
    unsigned char head[sizeof kZstdMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    source_->file_bytes = got;
    if (got == sizeof head && std::equal(head, head + sizeof head, kZstdMagic)) {
        source_->zstd.reset(ZSTD_createDStream());
        if (!source_->zstd) {
            error_ = "cannot start the zstd decompression of " + path;
            source_.reset();
            return;
        }
        std::memcpy(source_->in.data(), head, got);
        source_->in_buffer = ZSTD_inBuffer{source_->in.data(), got, 0};
    } else {
        buffer_.assign(reinterpret_cast<const char*>(head), got);
    }
    source_->file = std::move(file);
}

// Defined here because Source is a complete type only in this file.
RecordingReader::~RecordingReader() = default;

void RecordingReader::count_bad() {
    if (bad_lines_++ == 0) first_bad_line_ = line_number_;
}

// With the 4 leading bytes and a 65536-byte chunk read, 65540 in all, and 256 of the chunk taken,
// 65280 are waiting and the result is 260.
std::uint64_t RecordingReader::file_bytes_read() const {
    if (!source_) return 0;
    // Compressed input read but not yet decompressed does not count.
    const std::size_t waiting = source_->zstd ? source_->in_buffer.size - source_->in_buffer.pos : 0;
    return source_->file_bytes - std::min<std::uint64_t>(source_->file_bytes, waiting);
}

// Returns the next line without its newline. begin_ is where that line starts and scanned_ is how
// far the search for a newline has got, so a long line arriving in chunks is not searched again
// from its start.
std::optional<std::string> RecordingReader::next_line(std::size_t& budget, bool& more) {
    if (!source_) return std::nullopt;
    for (;;) {
        const std::size_t end = buffer_.find('\n', std::max(begin_, scanned_));
        if (end != std::string::npos) {
            ++line_number_;
            // With "ab\ncd\n" and begin_ at 0, end is 2: begin_ moves to 3, the budget drops by 3
            // and "ab" is returned.
            const std::size_t begin = std::exchange(begin_, end + 1);
            // Stops at 0 instead of wrapping round; a line larger than the budget is still
            // returned whole.
            budget -= std::min(budget, end + 1 - begin);
            if (too_long_) {
                count_bad();
                too_long_ = false;
                if (budget == 0) {
                    more = true;
                    return std::nullopt;
                }
                continue;
            }
            return buffer_.substr(begin, end - begin);
        }
        scanned_ = buffer_.size();
        if (buffer_.size() - begin_ > kMaxRecordLineBytes) {
            // Reads on to the line's end without keeping the line.
            too_long_ = true;
            // Makes the erase below empty the buffer, which bounds memory for input without
            // newlines.
            begin_ = scanned_;
        }
        // Drops the lines already handed out before reading more.
        buffer_.erase(0, begin_);
        // Both positions move back by what was erased: begin_ 3 and scanned_ 10 become 0 and 7.
        scanned_ -= begin_;
        begin_ = 0;
        // Checked before reading, with the positions already settled, so the next call resumes in
        // the middle of a line.
        if (budget == 0) {
            more = true;
            return std::nullopt;
        }
        const std::size_t before = buffer_.size();
        if (!source_->read(buffer_)) {
            // The data ended inside an overlong line, which still counts as one bad line.
            if (too_long_) {
                too_long_ = false;
                ++line_number_;
                count_bad();
                buffer_.clear();
                scanned_ = 0;
                return std::nullopt;
            }
            if (buffer_.empty()) return std::nullopt;
            // The last line has no end: its text is all there is.
            ++line_number_;
            std::string line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            return line;
        }
        // The bytes of an overlong line are dropped without forming a line: they count here.
        if (too_long_) budget -= std::min(budget, buffer_.size() - before);
    }
}

RecordingReader::Step RecordingReader::next_within(std::size_t byte_budget) {
    // At least one byte, so that every call makes progress.
    std::size_t budget = std::max<std::size_t>(byte_budget, 1);
    return next_within_budget(budget);
}

// The budget belongs to the caller and is carried from call to call, so RecordingScan::step() can
// spread one budget over many entries.
RecordingReader::Step RecordingReader::next_within_budget(std::size_t& budget) {
    if (budget == 0) return Step{.entry = std::nullopt, .more = true};
    for (;;) {
        bool more = false;
        std::optional<std::string> line = next_line(budget, more);
        if (!line) return Step{.entry = std::nullopt, .more = more};
        // Blank lines, also those with a Windows line end, are skipped without counting as bad,
        // but they do count in the line numbers.
        if (line->empty() || *line == "\r") {
            if (budget == 0) return Step{.entry = std::nullopt, .more = true};
            continue;
        }
        std::optional<RecordEntry> entry = decode_record_line(*line);
        // Equal times pass. For times 100, 50, 120 the 50 is counted as bad, last_t_ stays 100 and
        // 120 is accepted.
        if (!entry || entry->t_ns < last_t_) {
            count_bad();
            // Without this check a long run of bad lines would be read through in one call, past
            // the budget.
            if (budget == 0) return Step{.entry = std::nullopt, .more = true};
            continue;
        }
        last_t_ = entry->t_ns;
        return Step{.entry = std::move(entry), .more = false};
    }
}

std::optional<RecordEntry> RecordingReader::next() {
    for (;;) {
        Step step = next_within(std::numeric_limits<std::size_t>::max());
        if (step.entry || !step.more) return std::move(step.entry);
    }
}

// A file that cannot be opened starts out done, so step() returns false at once and finish()
// reports the error.
RecordingScan::RecordingScan(const std::string& path) : path_(path), reader_(path) {
    if (reader_.error()) {
        summary_.error = reader_.error();
        done_ = true;
    }
}

// Returns true while there is more to read, having used up the budget, and false at the end.
bool RecordingScan::step(std::size_t byte_budget) {
    std::size_t budget = std::max<std::size_t>(byte_budget, 1);
    while (!done_) {
        RecordingReader::Step read = reader_.next_within_budget(budget);
        if (!read.entry) {
            if (read.more) return true;
            done_ = true;
            break;
        }
        RecordEntry& entry = *read.entry;
        if (summary_.entries++ == 0) {
            summary_.first_t_ns = entry.t_ns;
            // Copied, because the same string is moved into last_wall below.
            summary_.first_wall = entry.wall;
        }
        summary_.last_t_ns = entry.t_ns;
        summary_.last_wall = std::move(entry.wall);
        if (entry.event == RecordEvent::Tick) summary_.has_ticks = true;
        // Keeps symbols in order of first appearance; past kMaxSymbols new ones are left out,
        // which also bounds the search.
        if (summary_.symbols.size() < kMaxSymbols &&
            std::find(summary_.symbols.begin(), summary_.symbols.end(), entry.symbol) == summary_.symbols.end()) {
            summary_.symbols.push_back(std::move(entry.symbol));
        }
    }
    return false;
}

// An unknown size gives 0 until the scan is done. The cap at 1.0 covers a file that grows while it
// is read.
double RecordingScan::progress() const {
    if (done_) return 1.0;
    const std::uint64_t size = reader_.file_size();
    if (size == 0) return 0.0;
    return std::min(1.0, static_cast<double>(reader_.file_bytes_read()) / static_cast<double>(size));
}

// Call once, after step() has returned false: it moves the summary out. A file without a usable
// entry becomes an error, with its bad-line count still filled in.
RecordingSummary RecordingScan::finish() {
    RecordingSummary summary = std::move(summary_);
    if (summary.error) return summary;
    summary.bad_lines = reader_.bad_lines();
    summary.first_bad_line = reader_.first_bad_line();
    if (summary.entries == 0) {
        summary.error = path_ + " is not a Depthdeck recording (no usable entry in it)";
    }
    return summary;
}

RecordingSummary scan_recording(const std::string& path) {
    RecordingScan scan(path);
    while (scan.step(std::numeric_limits<std::size_t>::max())) {
    }
    return scan.finish();
}

std::optional<std::string> skipped_lines_note(const std::string& path, const RecordingSummary& summary) {
    if (summary.bad_lines == 0) return std::nullopt;
    return fmt::format("Recording {}: skipped {} bad line{} (first at line {})", path,
                       summary.bad_lines, summary.bad_lines == 1 ? "" : "s",
                       summary.first_bad_line);
}

}  // namespace depthdeck
