// The viewer's own small files in the user's configuration directory: reading one whole, and
// replacing one atomically so that it is readable by its owner only.
// Thread-safety: plain functions; two writers of the same path must not overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

// Written here because neither library in the build offers it: Boost.JSON checks UTF-8 only while
// parsing strings, and GLib's validator (which also refuses NUL) is not linked into the backend.
// Length of the well-formed UTF-8 sequence at the start of non-empty `s`, or 0 when it is not
// one (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
std::size_t utf8_sequence_length(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The whole content of the regular file at `path`; nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the file's directory (and those above it), writes `text` to a temporary file of mode
// 0600 beside `path`, syncs it and renames it over `path`: the file on disk is always either the
// old content or the new one. Nothing on success, else the operating system's error text.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& path,
                                                   std::string_view text);

}  // namespace depthdeck
