// The file sink of a recording: plain, or one zstd stream when the path ends in ".zst".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zstd.h>

#include "depthdeck/recording_writer.hpp"

namespace depthdeck {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { (void)std::fclose(f); }
};
struct CStreamFree {
    void operator()(ZSTD_CStream* z) const { (void)ZSTD_freeCStream(z); }
};

// Owns the open file and, for a compressed recording, the compression stream.
class RecordFile {
public:
    RecordFile(std::unique_ptr<std::FILE, FileCloser> file, std::unique_ptr<ZSTD_CStream, CStreamFree> zstd)
        : file_(std::move(file)), zstd_(std::move(zstd)) {
        if (zstd_) out_.resize(ZSTD_CStreamOutSize());
    }

    bool write(std::string_view bytes) {
        if (!file_) return false;
        if (!zstd_) return std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
        ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
        while (in.pos < in.size) {
            if (!compress(in, ZSTD_e_continue)) return false;
        }
        return true;
    }

    // Ends the current compressed block (a reader can decompress everything written so far) and
    // flushes the file.
    bool flush() {
        if (!file_) return false;
        if (zstd_ && !drain(ZSTD_e_flush)) return false;
        return std::fflush(file_.get()) == 0;
    }

    bool finish() {
        if (!file_) return false;
        const bool ok = !zstd_ || drain(ZSTD_e_end);
        std::FILE* f = file_.release();
        const bool flushed = std::fflush(f) == 0;
        const bool closed = std::fclose(f) == 0;
        return ok && flushed && closed;
    }

private:
    // Writes out everything the compression stream holds, ending a block or the frame.
    bool drain(ZSTD_EndDirective mode) {
        ZSTD_inBuffer empty{nullptr, 0, 0};
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(zstd_.get(), &out, &empty, mode);
            if (ZSTD_isError(left) || std::fwrite(out_.data(), 1, out.pos, file_.get()) != out.pos) return false;
            if (left == 0) return true;
        }
    }

    bool compress(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        const std::size_t result = ZSTD_compressStream2(zstd_.get(), &out, &in, mode);
        if (ZSTD_isError(result)) return false;
        return std::fwrite(out_.data(), 1, out.pos, file_.get()) == out.pos;
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<ZSTD_CStream, CStreamFree> zstd_;
    std::vector<char> out_;
};

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

OpenedSink open_record_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {std::nullopt, "cannot create " + path + ": " + std::strerror(errno)};
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        return {std::nullopt, "cannot open " + path + ": " + std::strerror(error)};
    }
    std::unique_ptr<ZSTD_CStream, CStreamFree> zstd;
    if (ends_with(path, ".zst")) {
        zstd.reset(ZSTD_createCStream());
        if (!zstd || ZSTD_isError(ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_compressionLevel, 3))) {
            return {std::nullopt, "cannot start the zstd compression of " + path};
        }
    }
    auto shared = std::make_shared<RecordFile>(std::move(file), std::move(zstd));
    return {RecordSink{[shared](std::string_view bytes) { return shared->write(bytes); },
                       [shared] { return shared->flush(); }, [shared] { return shared->finish(); }},
            {}};
}

}  // namespace depthdeck
