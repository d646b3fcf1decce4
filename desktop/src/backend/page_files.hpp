// What the page's own origin serves: the page files compiled into the executable (every .html,
// .css and .js file of the page directory), under one content security policy. Addresses look
// like "depthdeck://app/index.html".
// Thread-safety: plain functions and constants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace depthdeck {

inline constexpr const char* kPageScheme = "depthdeck";
inline constexpr const char* kPageHost = "app";
inline constexpr const char* kPageUri = "depthdeck://app/index.html";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";
// Where the embedded files live in the executable's resource bundle.
inline constexpr const char* kResourcePrefix = "/com/korvane/depthdeck";

struct PageFile {
    std::string resource_path;  // e.g. "/com/korvane/depthdeck/page/index.html"
    std::string content_type;   // MIME type with charset for text
    bool operator==(const PageFile&) const = default;
};

// The embedded file behind `uri`: its resource path under the page prefix and its content type,
// from the name's extension (.html, .css, .js). Nothing for another scheme or host, a path with
// directories, or any other kind of file; whether the bundle holds the file is the server's
// lookup. The root path serves index.html; a query or fragment is ignored.
std::optional<PageFile> page_file_for_uri(std::string_view uri);

}  // namespace depthdeck
