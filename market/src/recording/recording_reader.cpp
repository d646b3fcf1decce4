// Reading recordings line by line, plain or through a zstd decompression stream.
#include "depthdeck/recording_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

namespace depthdeck {
namespace {

constexpr unsigned char kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::size_t kChunk = 64 * 1024;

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
    ZSTD_inBuffer in_buffer{nullptr, 0, 0};
    std::vector<char> decoded = std::vector<char>(ZSTD_DStreamOutSize());
    bool ended = false;

    // Appends up to a chunk of data to `out`; false at the end of the data.
    bool read(std::string& out) {
        if (ended) return false;
        if (!zstd) {
            const std::size_t n = std::fread(in.data(), 1, in.size(), file.get());
            if (n == 0) ended = true;
            out.append(in.data(), n);
            return n > 0;
        }
        for (;;) {
            if (in_buffer.pos == in_buffer.size) {
                const std::size_t n = std::fread(in.data(), 1, in.size(), file.get());
                if (n == 0) {
                    ended = true;  // a truncated stream gives what it held
                    return false;
                }
                in_buffer = ZSTD_inBuffer{in.data(), n, 0};
            }
            ZSTD_outBuffer out_buffer{decoded.data(), decoded.size(), 0};
            const std::size_t result = ZSTD_decompressStream(zstd.get(), &out_buffer, &in_buffer);
            if (ZSTD_isError(result)) {
                ended = true;  // damaged: the data so far stands
                return false;
            }
            if (out_buffer.pos > 0) {
                out.append(decoded.data(), out_buffer.pos);
                return true;
            }
        }
    }
};

RecordingReader::RecordingReader(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_ = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    source_ = std::make_unique<Source>();
    unsigned char head[sizeof kZstdMagic] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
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

RecordingReader::~RecordingReader() = default;

void RecordingReader::count_bad() {
    if (bad_lines_++ == 0) first_bad_line_ = line_number_;
}

std::optional<std::string> RecordingReader::next_line() {
    if (!source_) return std::nullopt;
    bool too_long = false;
    for (;;) {
        const std::size_t end = buffer_.find('\n', std::max(begin_, scanned_));
        if (end != std::string::npos) {
            ++line_number_;
            const std::size_t begin = std::exchange(begin_, end + 1);
            if (too_long) {
                count_bad();
                too_long = false;
                continue;
            }
            return buffer_.substr(begin, end - begin);
        }
        scanned_ = buffer_.size();
        if (buffer_.size() - begin_ > kMaxRecordLineBytes) {
            // Reads on to the line's end without keeping the line.
            too_long = true;
            begin_ = scanned_;
        }
        // Drops the lines already handed out before reading more.
        buffer_.erase(0, begin_);
        scanned_ -= begin_;
        begin_ = 0;
        if (!source_->read(buffer_)) {
            if (too_long) {
                ++line_number_;
                count_bad();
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
    }
}

std::optional<RecordEntry> RecordingReader::next() {
    while (std::optional<std::string> line = next_line()) {
        if (line->empty() || *line == "\r") continue;
        std::optional<RecordEntry> entry = decode_record_line(*line);
        if (!entry || entry->t_ns < last_t_) {
            count_bad();
            continue;
        }
        last_t_ = entry->t_ns;
        return entry;
    }
    return std::nullopt;
}

RecordingSummary scan_recording(const std::string& path) {
    RecordingSummary summary;
    RecordingReader reader(path);
    if (reader.error()) {
        summary.error = reader.error();
        return summary;
    }
    while (std::optional<RecordEntry> entry = reader.next()) {
        if (summary.entries++ == 0) {
            summary.first_t_ns = entry->t_ns;
            summary.first_wall = entry->wall;
        }
        summary.last_t_ns = entry->t_ns;
        summary.last_wall = std::move(entry->wall);
        if (std::find(summary.symbols.begin(), summary.symbols.end(), entry->symbol) ==
            summary.symbols.end()) {
            summary.symbols.push_back(std::move(entry->symbol));
        }
    }
    summary.bad_lines = reader.bad_lines();
    summary.first_bad_line = reader.first_bad_line();
    if (summary.entries == 0) {
        summary.error = path + " is not a Depthdeck recording (no usable entry in it)";
    }
    return summary;
}

std::optional<std::string> skipped_lines_note(const std::string& path, const RecordingSummary& summary) {
    if (summary.bad_lines == 0) return std::nullopt;
    return fmt::format("Recording {}: skipped {} bad line{} (first at line {})", path,
                       summary.bad_lines, summary.bad_lines == 1 ? "" : "s",
                       summary.first_bad_line);
}

}  // namespace depthdeck
