// The one filter every text from outside (the relay, the LULD feed, a recording) passes on its
// way to the page and the window title: characters that are not shown as themselves are dropped.
// Thread-safety: a pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace depthdeck {

// Whether the code point `cp` reaches the page: not a control character (C0, DEL, C1) and not a
// bidirectional formatting character (the embeddings and overrides U+202A..U+202E, the isolates
// U+2066..U+2069, the marks U+200E, U+200F and U+061C), which would make a text read in another
// order than it is written, or the text beside it.
bool is_shown_character(char32_t cp);

// `text` without the characters above (nor bytes that are not well-formed UTF-8), cut after
// `max_chars` of the characters kept.
std::string page_text(std::string_view text, std::size_t max_chars = std::string_view::npos);

}  // namespace depthdeck
