#include "backend/page_files.hpp"

#include <array>
#include <utility>

namespace depthdeck {
namespace {

// The content type of each kind of page file, by the name's extension. A file of any other kind
// is not served, whatever the bundle holds.
struct Kind {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array<Kind, 3> kKinds{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
}};

// A page file's name: letters, digits, '_', '-' and '.', not starting with '.'. No directories.
bool plain_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<PageFile> page_file_for_uri(std::string_view uri) {
    std::string origin(kPageScheme);
    origin.append("://").append(kPageHost);
    if (uri.substr(0, origin.size()) != origin) return std::nullopt;
    std::string_view path = uri.substr(origin.size());
    if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
        path = path.substr(0, cut);
    }
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') return std::nullopt;
    const std::string_view name = path.substr(1);
    if (!plain_name(name)) return std::nullopt;
    for (const auto& kind : kKinds) {
        if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) {
            std::string resource(kResourcePrefix);
            resource.append("/page").append(path);
            return PageFile{std::move(resource), std::string(kind.content_type)};
        }
    }
    return std::nullopt;
}

}  // namespace depthdeck
