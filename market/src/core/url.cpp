#include "depthdeck/url.hpp"

namespace depthdeck {
namespace {

constexpr std::string_view kParam = "api_key=";
constexpr std::string_view kMask = "***";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

void append_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// Position of the next "api_key=" at or after `from`, any letter case. A name that merely
// ends in it ("my_api_key=") is masked too: over-masking a log line is harmless.
std::size_t find_param(std::string_view url, std::size_t from) {
    for (std::size_t i = from; i + kParam.size() <= url.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < kParam.size() && match; ++j) {
            char c = url[i + j];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            match = c == kParam[j];
        }
        if (match) {
            return i;
        }
    }
    return std::string_view::npos;
}

// End of the key value that starts at `from`. A key may hold raw '#', '&' or '?' when a URL
// was written by hand, so the value runs to the end of the text unless an '&' is followed by
// something shaped like another parameter ("name=..."); what is ambiguous is hidden.
std::size_t value_end(std::string_view url, std::size_t from) {
    std::size_t amp = url.find('&', from);
    while (amp != std::string_view::npos) {
        const std::size_t next = amp + 1;
        std::size_t segment_end = url.find('&', next);
        if (segment_end == std::string_view::npos) {
            segment_end = url.size();
        }
        const std::string_view segment = url.substr(next, segment_end - next);
        const std::size_t eq = segment.find('=');
        if (eq != std::string_view::npos && eq > 0 &&
            segment.substr(0, eq).find_first_of("#?") == std::string_view::npos) {
            return amp;
        }
        amp = url.find('&', next);
    }
    return url.size();
}

}  // namespace

std::string append_api_key(std::string_view url, const std::optional<std::string>& api_key) {
    std::string out(url);
    if (!api_key) {
        return out;
    }
    out.reserve(url.size() + 1 + kParam.size() + api_key->size() * 3);
    out += url.find('?') != std::string_view::npos ? '&' : '?';
    out += kParam;
    append_percent_encoded(out, *api_key);
    return out;
}

std::string redact_api_key(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    std::size_t pos = 0;
    while (pos < url.size()) {
        const std::size_t hit = find_param(url, pos);
        if (hit == std::string_view::npos) {
            out.append(url.substr(pos));
            break;
        }
        const std::size_t value_start = hit + kParam.size();
        out.append(url.substr(pos, value_start - pos));
        out.append(kMask);
        pos = value_end(url, value_start);
    }
    return out;
}

}  // namespace depthdeck
