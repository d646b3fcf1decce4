/*
 * Reads and replaces small files whole, and checks UTF-8 one sequence at a time. Replacement goes
 * through a temporary file in the target's directory: write, sync, close, rename, then sync the
 * directory. Two scope guards close the descriptor and remove the temporary file on each early
 * return or exception. Mind the results: an empty optional means failure from the read but success
 * from the replacement.
 */
#include "backend/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace depthdeck {
// `s` must not be empty, as the first byte is read unchecked. The lead byte picks the length; 0x80
// to 0xC1 match no branch and give 0, being continuation bytes or leads of overlong forms.
std::size_t utf8_sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    auto cont = [&](std::size_t i) {
        // The bounds test comes first, so a sequence cut off by the end of `s` counts as
        // ill-formed and is not read past.
        return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[1]);
        // E0 9F BF would decode to 0x7FF, which fits in two bytes.
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        // ED A0 80 would decode to 0xD800, the first surrogate.
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
        // F4 90 80 80 would decode to 0x110000, one past the last code point.
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

namespace {

std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes the descriptor; returns the errno of a failed close, else 0.
    int reset() noexcept {
        int err = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
        // Cleared even when close fails: Linux has released the number by then, and closing it
        // again could hit a descriptor opened since.
        fd_ = -1;
        return err;
    }

private:
    int fd_;
};

// Removes the temporary file on scope exit unless it was renamed into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!committed_) ::unlink(path_.c_str());
    }
    void commit() noexcept { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

// Writes all of `data`, retrying short writes and interruptions; the errno on failure, else 0.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write only the rest is sent: with 4 of 10 bytes taken, the next call
        // offers 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Syncs a directory so that a rename inside it is durable; best effort.
void sync_directory(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = utf8_sequence_length(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    // Asking the open descriptor, not the path, means the check covers the very file that is read.
    // A directory can be opened read-only, and is turned away here.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    try {
        // The size is only a hint for the reservation. The loop reads until end of file, so a file
        // that changes length meanwhile is still read to its end.
        text.reserve(static_cast<std::size_t>(st.st_size));
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
    } catch (const std::exception&) {
        return std::nullopt;  // too large to hold
    }
    return text;
}

std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   std::string_view text) {
    try {
        const std::filesystem::path dir = path.parent_path();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return ec.message();

        // A private temporary file beside the target, renamed over it once complete.
        std::string temp_name = ".";
        temp_name.append(path.filename().string()).append(".XXXXXX");
        // Staying in the target's directory keeps both names on one file system, which rename
        // needs. A target named a.json gets a name like .a.json.Xy12Zq.
        std::string temp_path = (dir / temp_name).string();
        Fd fd(::mkostemp(temp_path.data(), O_CLOEXEC));  // O_EXCL, mode 0600
        if (!fd.valid()) return os_error_text(errno);
        // Built after mkostemp, which writes the final name into temp_path; an earlier guard would
        // hold the unfilled template.
        TempFileGuard guard(temp_path);

        ::fchmod(fd.get(), 0600);  // independent of the umask; a failure here is harmless
        if (const int err = write_all(fd.get(), text)) return os_error_text(err);
        // Must come before the rename, or a crash could leave the target's name on data that never
        // reached the disk.
        if (::fsync(fd.get()) != 0) return os_error_text(errno);
        // Closed explicitly because some write errors are reported only by close, and the
        // destructor would discard them.
        if (const int err = fd.reset()) return os_error_text(err);
        if (::rename(temp_path.c_str(), path.c_str()) != 0) return os_error_text(errno);
        // From here the temporary name no longer exists, so the guard has nothing to remove.
        guard.commit();

        // The new content is already in place, so a failed directory sync is not reported.
        sync_directory(dir);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace depthdeck
