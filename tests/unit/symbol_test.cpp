// The symbol clean-up rule shared by the command line and the page's connect command.
#include "backend/symbol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace depthdeck {
namespace {

struct SymbolCase {
    const char* name;
    std::string given;
    std::string expected;
};

class NormalizeSymbol : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(NormalizeSymbol, TrimsAndUpperCases) {
    EXPECT_EQ(normalize_symbol(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, NormalizeSymbol,
    ::testing::Values(
        SymbolCase{"Plain", "ABAT", "ABAT"},
        SymbolCase{"LowerWithBlanks", "  abat ", "ABAT"},
        SymbolCase{"TabsAndNewlines", "\tmsft\r\n", "MSFT"},
        SymbolCase{"InnerBlankKept", " brk b ", "BRK B"},
        SymbolCase{"Punctuation", "brk.b", "BRK.B"},
        SymbolCase{"OnlyBlanks", " \t  ", ""},
        SymbolCase{"Empty", "", ""},
        // Full Unicode mapping, as the page's toUpperCase(): sharp s becomes "SS".
        SymbolCase{"SharpSAndTilde", "stra\xC3\x9F" "e-\xC3\xB1", "STRASSE-\xC3\x91"},
        SymbolCase{"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},
        SymbolCase{"Ligature", "\xEF\xAC\x81" "x", "FIX"},  // U+FB01 "fi"
        SymbolCase{"DottedIRootLocale", "i\xC4\xB1", "II"},  // i and dotless i, no Turkish rule
        // The page's trim(): Unicode space separators, line separators and U+FEFF; not U+0085.
        SymbolCase{"UnicodeBlanks", "\xC2\xA0\xE3\x80\x80" "abat\xE2\x80\xA8\xEF\xBB\xBF",
                   "ABAT"},
        SymbolCase{"NextLineIsNoBlank", "\xC2\x85" "abat", "\xC2\x85" "ABAT"},
        SymbolCase{"OnlyUnicodeBlanks", "\xE2\x80\x83\xE2\x80\xAF", ""},
        SymbolCase{"InvalidBytesKept", "ab\xFF" "c", "AB\xFF" "C"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
