// The one clean-up rule for a stock symbol, used wherever a symbol enters the viewer (the command
// line and the page's connect command): white space trimmed at both ends and every letter in
// upper case by the full Unicode mapping, as a script's `trim().toUpperCase()` does
// ("  straße-ñ " -> "STRASSE-Ñ").
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace depthdeck {

// `symbol` (UTF-8) without leading and trailing white space, upper-cased; empty when only blanks.
// Bytes that are not valid UTF-8 are kept as they are.
std::string normalize_symbol(std::string_view symbol);

}  // namespace depthdeck
