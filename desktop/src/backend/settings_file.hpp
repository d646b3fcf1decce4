// The persisted connection settings: HOME/.config/korvane/depthdeck-gui.json.
//
// Reading rules: the text must be well-formed UTF-8 holding one JSON value and nothing after it
// but whitespace, nested at most 128 deep. That value is either an object, whose "remote",
// "api_key" and "luld_ws_url" members are read (each a string or null, each at most once; other
// members of any kind are ignored), or an array of exactly three elements, each a string or null,
// read in that order. Anything else is rejected as a whole: every field is then absent.
// The reader is a SAX handler of Boost.JSON's parser, because a parsed DOM cannot tell a key
// given twice from one given once.
// Thread-safety: plain functions; two savers of the file must not overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

struct SavedSettings {
    std::optional<std::string> remote;
    std::optional<std::string> api_key;
    std::optional<std::string> luld_ws_url;

    bool operator==(const SavedSettings&) const = default;

    // The file's location, or nothing when HOME is unset, empty, relative or not valid UTF-8.
    static std::optional<std::filesystem::path> config_path();
    // Reads the file; every field absent when it is missing, unreadable or malformed.
    static SavedSettings load();
    // Writes the file atomically with mode 0600; nothing on success, else the error text.
    // Succeeds without writing when there is no location.
    static std::optional<std::string> save(const std::string& remote,
                                           const std::optional<std::string>& api_key,
                                           const std::string& luld_ws_url);

    // The file's text for these values (two-space pretty JSON, no trailing newline).
    static std::string render(const std::string& remote, const std::optional<std::string>& api_key,
                              const std::string& luld_ws_url);
    // Parses file text by the reading rules; nothing when the text is rejected.
    static std::optional<SavedSettings> parse(std::string_view text);
};

}  // namespace depthdeck
