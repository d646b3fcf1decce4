// The file sink of a recording: plain, or one zstd stream when the path ends in ".zst".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zstd.h>

#include "depthdeck/recording_writer.hpp"

namespace depthdeck {
namespace {

struct CStreamFree {
    void operator()(ZSTD_CStream* z) const { (void)ZSTD_freeCStream(z); }
};

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { (void)close(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes the descriptor; false when the close failed.
    bool close() noexcept {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The last block of a zstd frame, empty: a raw block of size 0 with the last-block bit set. The
// frames written here carry no checksum, so this ends a frame at any block boundary.
constexpr char kEmptyLastBlock[] = {0x01, 0x00, 0x00};

// Owns the open file and, for a compressed recording, the compression stream. Bytes gather in
// a buffer and reach the file at each flush (or when the buffer grows large). The file always
// ends at a line boundary once a write fails: it is cut back to the last one that was whole (for
// a compressed file the last flush, where the stream's blocks end, and the frame is ended there).
class RecordFile {
public:
    RecordFile(Fd fd, std::unique_ptr<ZSTD_CStream, CStreamFree> zstd)
        : fd_(std::move(fd)), zstd_(std::move(zstd)) {
        if (zstd_) out_.resize(ZSTD_CStreamOutSize());
    }

    bool write(std::string_view bytes) {
        if (failed_ || !fd_.valid()) return false;
        if (!zstd_) {
            pending_.append(bytes);
        } else {
            ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
            while (in.pos < in.size) {
                if (!compress(in, ZSTD_e_continue)) return fail();
            }
        }
        if (pending_.size() >= kWriteOutBytes && !write_out()) return fail();
        return true;
    }

    // Ends the current compressed block (a reader can decompress everything written so far) and
    // hands the bytes to the file.
    bool flush() {
        if (failed_ || !fd_.valid()) return false;
        if (zstd_ && !drain(ZSTD_e_flush)) return fail();
        if (!write_out()) return fail();
        boundary_ = written_;
        return true;
    }

    bool finish() {
        if (failed_ || !fd_.valid()) return false;
        if (zstd_ && !drain(ZSTD_e_end)) return fail();
        if (!write_out()) return fail();
        return fd_.close();
    }

private:
    // Past this many buffered bytes they are written without waiting for the next flush.
    static constexpr std::size_t kWriteOutBytes = 256 * 1024;

    // Writes the buffered bytes to the file. A plain file's line boundary moves to the last line
    // end that reached it, even when the write stopped part way.
    bool write_out() {
        std::string_view left(pending_);
        const std::size_t start = written_;
        bool ok = true;
        while (!left.empty()) {
            const ssize_t n = ::write(fd_.get(), left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::size_t>(n);
        }
        if (!zstd_) {
            const std::size_t line_end = std::string_view(pending_).substr(0, written_ - start).rfind('\n');
            if (line_end != std::string_view::npos) boundary_ = start + line_end + 1;
        }
        pending_.clear();
        return ok;
    }

    // Gives up after a failed write: the file is cut back to its last line boundary (a
    // compressed one gets its frame's end there, when the disk takes those three bytes), so it
    // never ends inside a line. Later calls fail.
    bool fail() {
        failed_ = true;
        pending_.clear();
        if (!fd_.valid()) return false;
        if (::ftruncate(fd_.get(), static_cast<off_t>(boundary_)) == 0 && zstd_ && boundary_ > 0 &&
            ::lseek(fd_.get(), static_cast<off_t>(boundary_), SEEK_SET) >= 0) {
            (void)!::write(fd_.get(), kEmptyLastBlock, sizeof kEmptyLastBlock);
        }
        return false;
    }

    // Moves everything the compression stream holds into the buffer, ending a block or the
    // frame.
    bool drain(ZSTD_EndDirective mode) {
        ZSTD_inBuffer empty{nullptr, 0, 0};
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            const std::size_t left = ZSTD_compressStream2(zstd_.get(), &out, &empty, mode);
            if (ZSTD_isError(left)) return false;
            pending_.append(out_.data(), out.pos);
            if (left == 0) return true;
        }
    }

    bool compress(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        const std::size_t result = ZSTD_compressStream2(zstd_.get(), &out, &in, mode);
        if (ZSTD_isError(result)) return false;
        pending_.append(out_.data(), out.pos);
        return true;
    }

    Fd fd_;
    std::unique_ptr<ZSTD_CStream, CStreamFree> zstd_;
    std::vector<char> out_;
    std::string pending_;      // bytes not yet handed to the file
    std::size_t written_ = 0;  // bytes in the file
    std::size_t boundary_ = 0;  // the file's size at its last line boundary
    bool failed_ = false;
};

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string os_error(int error) { return std::strerror(error); }

// Creates `path` as a new regular file of mode 0600: never an existing one, never through a
// symbolic link, never blocking (on a FIFO, say). The descriptor, or -1 with errno set.
int create_new_file(const std::string& path) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        const int error = examined ? EINVAL : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Regular files do not block; the flag only guarded the open. The mode is exact whatever
    // the umask.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    (void)::fchmod(fd, 0600);
    return fd;
}

// What stands at `path` when it is not a regular file, in words; empty for a regular file.
std::string not_a_regular_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "cannot be examined: " + os_error(errno);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    return "is not a regular file";
}

}  // namespace

std::string numbered_record_path(const std::string& path, unsigned number) {
    const std::size_t name_at = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    // The first dot after the name's first character starts its extensions (".jsonl.zst").
    std::size_t dot = path.find('.', name_at + 1);
    if (dot == std::string::npos) dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

OpenedSink open_record_file(const std::string& path) {
    std::string chosen = path;
    int fd = create_new_file(chosen);
    if (fd < 0 && errno == EEXIST) {
        // An existing regular file is kept: the recording goes beside it under a new name.
        // Anything else standing there is refused.
        if (std::string what = not_a_regular_file(path); !what.empty()) {
            return {std::nullopt, path + " " + what, {}};
        }
        for (unsigned number = 1; fd < 0 && errno == EEXIST && number <= kMaxRecordPathNumber;
             ++number) {
            chosen = numbered_record_path(path, number);
            fd = create_new_file(chosen);
        }
    }
    if (fd < 0) return {std::nullopt, "cannot create " + chosen + ": " + os_error(errno), {}};
    Fd file(fd);
    std::unique_ptr<ZSTD_CStream, CStreamFree> zstd;
    if (ends_with(path, ".zst")) {
        zstd.reset(ZSTD_createCStream());
        // No checksum: a failed write ends the frame at the last flush (see RecordFile).
        if (!zstd || ZSTD_isError(ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_compressionLevel, 3)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_checksumFlag, 0))) {
            (void)::unlink(chosen.c_str());
            return {std::nullopt, "cannot start the zstd compression of " + chosen, {}};
        }
    }
    auto shared = std::make_shared<RecordFile>(std::move(file), std::move(zstd));
    return {RecordSink{[shared](std::string_view bytes) { return shared->write(bytes); },
                       [shared] { return shared->flush(); }, [shared] { return shared->finish(); }},
            {},
            chosen};
}

}  // namespace depthdeck
