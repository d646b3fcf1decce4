/*
 * Filters text one UTF-8 sequence at a time: the length is found first, then the code point, then
 * whether it may be shown. Bytes are copied through unchanged or dropped, never replaced.
 */
#include "backend/page_text.hpp"

#include <algorithm>

#include "backend/private_file.hpp"

namespace depthdeck {
namespace {

// The code point of the well-formed sequence `s` of `length` bytes.
char32_t decode(std::string_view s, std::size_t length) {
    // The step through unsigned char keeps a byte above 0x7F from being sign-extended where char
    // is signed.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    if (length == 1) return byte(0);
    constexpr char32_t kLeadMasks[] = {0, 0, 0x1F, 0x0F, 0x07};
    // The mask strips the length bits from the lead byte, and each later byte adds six bits. E2 80
    // AE gives 2, then 0x80, then 0x202E.
    char32_t cp = byte(0) & kLeadMasks[length];
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
}

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

}  // namespace

bool is_shown_character(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return false;
    if (cp >= 0x202A && cp <= 0x202E) return false;
    if (cp >= 0x2066 && cp <= 0x2069) return false;
    return true;
}

std::string page_text(std::string_view text, std::size_t max_chars) {
    // The common case (exchange codes, times, names in ASCII) is kept as it is.
    if (text.size() <= max_chars && printable_ascii(text)) return std::string(text);
    std::string out;
    std::size_t chars = 0;
    while (!text.empty() && chars < max_chars) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0) {
            // Only one byte is dropped, so a valid character right after a broken lead byte is
            // still found.
            text.remove_prefix(1);
            continue;
        }
        if (is_shown_character(decode(text, length))) {
            out.append(text.substr(0, length));
            // Dropped characters do not use up the limit.
            ++chars;
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace depthdeck
