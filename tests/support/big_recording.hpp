// Writing large recordings cheaply in tests: many copies of one line through the recording's
// own file sink, zstd-compressed when the path ends in ".zst", so that a file of a few kilobytes
// reads as hundreds of megabytes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "depthdeck/recording_writer.hpp"

namespace depthdeck::testing {

// Appends `count` copies of `line` (given with its line end) to the sink, a chunk at a time.
inline void write_repeated(RecordSink& sink, std::string_view line, std::size_t count) {
    constexpr std::size_t kChunkLines = 4096;
    std::string chunk;
    for (std::size_t i = 0; i < kChunkLines; ++i) chunk += line;
    for (std::size_t done = 0; done < count; done += kChunkLines) {
        const std::size_t lines = std::min(kChunkLines, count - done);
        if (!sink.write(std::string_view(chunk).substr(0, lines * line.size()))) {
            throw std::runtime_error("cannot write the test recording");
        }
    }
}

// A sink for `path`; throws when it cannot be created.
inline RecordSink open_test_sink(const std::string& path) {
    OpenedSink opened = open_record_file(path);
    if (!opened.sink) throw std::runtime_error(opened.error);
    return std::move(*opened.sink);
}

}  // namespace depthdeck::testing
