// Tests of the start-up decisions: settings precedence, automation arguments.
#include "backend/startup_config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace depthdeck {
namespace {

using Opt = std::optional<std::string>;

struct MergeCase {
    const char* name;
    SavedSettings file;
    Opt args_key;
    AppSettings expected;
};

class MergeSettings : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSettings, FileWinsCommandLineFills) {
    config::Args args;
    args.remote = "ws://cli/l2";
    args.luld_ws_url = "ws://cli/luld";
    args.api_key = GetParam().args_key;
    EXPECT_EQ(merge_settings(args, GetParam().file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, MergeSettings,
    ::testing::Values(
        MergeCase{"EmptyFileKeepsCommandLine", {}, Opt("k1"),
                  {"ws://cli/l2", Opt("k1"), "ws://cli/luld"}},
        MergeCase{"NoKeyAnywhere", {}, std::nullopt, {"ws://cli/l2", std::nullopt, "ws://cli/luld"}},
        MergeCase{"FileRemoteWins", {Opt("ws://file/l2"), std::nullopt, std::nullopt}, Opt("k1"),
                  {"ws://file/l2", Opt("k1"), "ws://cli/luld"}},
        MergeCase{"FileKeyWins", {std::nullopt, Opt("kf"), std::nullopt}, Opt("k1"),
                  {"ws://cli/l2", Opt("kf"), "ws://cli/luld"}},
        MergeCase{"FileKeyFillsMissing", {std::nullopt, Opt("kf"), std::nullopt}, std::nullopt,
                  {"ws://cli/l2", Opt("kf"), "ws://cli/luld"}},
        MergeCase{"FileLuldWins", {std::nullopt, std::nullopt, Opt("ws://file/luld")}, std::nullopt,
                  {"ws://cli/l2", std::nullopt, "ws://file/luld"}},
        MergeCase{"FileEmptyTextsStillWin", {Opt(""), Opt(""), Opt("")}, Opt("k1"),
                  {"", Opt(""), ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Automation, OnlyTheValueOneSwitchesItOn) {
    EXPECT_TRUE(automation_requested("1"));
    for (const char* off : {static_cast<const char*>(nullptr), "", "0", "true", "11", " 1"}) {
        EXPECT_FALSE(automation_requested(off)) << (off != nullptr ? off : "(unset)");
    }
}

TEST(Automation, StripsEveryAutomationFlagAndKeepsTheRestInOrder) {
    const std::vector<std::string> given{"depthdeck", "--automation", "abat",   "--remote",
                                         "ws://x",    "--automation", "--depth", "3"};
    const std::vector<std::string> expected{"depthdeck", "abat", "--remote", "ws://x", "--depth",
                                            "3"};
    EXPECT_EQ(strip_automation_flag(given), expected);
}

TEST(Automation, KeepsLookalikesAndTheProgramName) {
    const std::vector<std::string> given{"--automation", "--automation=1", "--automationx"};
    EXPECT_EQ(strip_automation_flag(given), given);
    EXPECT_TRUE(strip_automation_flag({}).empty());
}

TEST(StartupDepth, HeldToTheSliderRange) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 10}, {3, 10}, {10, 10}, {15, 15}, {50, 50}, {51, 50}, {99, 50},
        {std::numeric_limits<std::size_t>::max(), 50}};
    for (const auto& [given, held] : cases) EXPECT_EQ(startup_depth(given), held) << given;
}

TEST(CommandLineWarning, NamesTheProblemOnOneLine) {
    EXPECT_EQ(command_line_warning("unknown option --bogus"),
              "command line not used (unknown option --bogus); starting with the defaults");
}

}  // namespace
}  // namespace depthdeck
