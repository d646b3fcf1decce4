// Fuzzes the recording reader (recordings are shared between users): any bytes, plain or
// zstd-compressed, must be read or refused without crashing; the entries read never go back in
// time and each survives being written as a line and read again unchanged. The same bytes are
// also read as one line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "depthdeck/recording.hpp"
#include "depthdeck/recording_reader.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// One in-memory file for the whole run, rewritten with every input; the reader opens it by path.
struct InputFile {
    int fd = ::memfd_create("recording", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void hold(std::string_view bytes) const {
        require(fd >= 0 && ::ftruncate(fd, 0) == 0);
        require(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace depthdeck;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto entry = decode_record_line(bytes)) {
        require(entry->t_ns >= 0);
        require(decode_record_line(encode_record_line(*entry)) == *entry);
    }

    static const InputFile file;
    file.hold(bytes);
    RecordingReader reader(file.path);
    std::size_t entries = 0;
    std::int64_t last_t = 0;
    while (const auto entry = reader.next()) {
        require(entry->t_ns >= last_t);
        last_t = entry->t_ns;
        require(decode_record_line(encode_record_line(*entry)) == *entry);
        ++entries;
    }
    const RecordingSummary summary = scan_recording(file.path);
    require(summary.entries == entries);
    require(summary.bad_lines == reader.bad_lines());
    require(summary.error.has_value() == (entries == 0));
    return 0;
}
