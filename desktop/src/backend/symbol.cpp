#include "backend/symbol.hpp"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

namespace depthdeck {
namespace {

// Length of the white-space code point that starts at `s[i]`, or 0. The set is the one a script's
// trim() removes: tab, line feed, vertical tab, form feed, carriage return, the space separators
// (U+0020, U+00A0, U+1680, U+2000-200A, U+202F, U+205F, U+3000), U+2028, U+2029 and U+FEFF.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && left >= 2 && byte(1) == 0xA0) return 2;
    if (left >= 3) {
        const unsigned b1 = byte(1), b2 = byte(2);
        if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
        if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
            return 3;  // U+2000-200A, 2028/9, 202F
        }
        if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
        if (c == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
    }
    return 0;
}

// Start of the UTF-8 code point that ends right before `end`.
std::size_t last_code_point(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

std::string_view trim(std::string_view raw) {
    std::size_t begin = 0;
    while (begin < raw.size()) {
        const std::size_t n = space_at(raw, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = raw.size();
    while (end > begin) {
        const std::size_t start = last_code_point(raw, end);
        if (start < begin || space_at(raw, start) != end - start) break;
        end = start;
    }
    return raw.substr(begin, end - begin);
}

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Full Unicode upper-casing with the root locale (no language-specific rules), which is what a
// script's toUpperCase() does. The text is returned unchanged if the mapping fails.
std::string to_upper(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);
    const auto length = static_cast<int32_t>(text.size());
    // A code point grows at most threefold (e.g. U+0390 -> three code points).
    std::string out(text.size() * 3 + 4, '\0');
    const int32_t written = ucasemap_utf8ToUpper(map.get(), out.data(),
                                                 static_cast<int32_t>(out.size()), text.data(),
                                                 length, &status);
    if (U_FAILURE(status) || written < 0) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

std::string normalize_symbol(std::string_view symbol) { return to_upper(trim(symbol)); }

}  // namespace depthdeck
