#include "backend/page_files.hpp"

#include <array>
#include <utility>

namespace depthdeck {
namespace {

struct Entry {
    std::string_view path;
    std::string_view content_type;
};

constexpr std::array<Entry, 3> kFiles{{
    {"/index.html", "text/html; charset=utf-8"},
    {"/styles.css", "text/css; charset=utf-8"},
    {"/main.js", "text/javascript; charset=utf-8"},
}};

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
    for (const auto& file : kFiles) {
        if (path == file.path) {
            std::string resource(kResourcePrefix);
            resource.append("/page").append(file.path);
            return PageFile{std::move(resource), std::string(file.content_type)};
        }
    }
    return std::nullopt;
}

}  // namespace depthdeck
