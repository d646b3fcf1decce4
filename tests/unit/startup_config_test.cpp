// Tests of the start-up decisions: settings precedence and where each URL came from, automation
// arguments.
#include "backend/startup_config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/settings_origin.hpp"

namespace depthdeck {
namespace {

using Opt = std::optional<std::string>;

struct MergeCase {
    const char* name;
    SavedSettings file;
    // std::nullopt means that no key was given on the command line, which differs from a key that
    // is the empty text.
    Opt args_key;
    AppSettings expected;
};

class MergeSettings : public ::testing::TestWithParam<MergeCase> {};

// Whole AppSettings values are compared, so a row also fails when a setting it does not target
// changes.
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

// Whether the command line named each URL, what the file holds, and where each URL in use
// came from.
struct OriginCase {
    const char* name;
    // The function is told only whether the option was given, not its text.
    bool remote_given;
    bool luld_given;
    SavedSettings file;
    // In order: the source of the relay URL, the source of the LULD URL, then for each of them
    // whether the file's value replaced one from the command line.
    SettingsOrigin expected;
};

class StartupOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(StartupOrigin, NamesTheSourceOfEachUrl) {
    const OriginCase& c = GetParam();
    EXPECT_EQ(startup_settings_origin(c.remote_given, c.luld_given, c.file), c.expected);
}

using S = SettingSource;
// An override flag needs both sides. FileOverCommandLine gives the relay URL on the command line
// and in the file, so it is SettingsFile with true, while the LULD URL, given in neither, stays
// Default with false. FileOnly overrides nothing, so both flags are false. An empty LULD text in
// the file still counts as the file's value, and a saved key affects no source.
INSTANTIATE_TEST_SUITE_P(
    Sources, StartupOrigin,
    ::testing::Values(
        OriginCase{"NothingGiven", false, false, {}, {S::Default, S::Default, false, false}},
        OriginCase{"CommandLine", true, true, {}, {S::CommandLine, S::CommandLine, false, false}},
        OriginCase{"FileOnly",
                   false,
                   false,
                   {Opt("ws://f/l2"), std::nullopt, Opt("ws://f/luld")},
                   {S::SettingsFile, S::SettingsFile, false, false}},
        OriginCase{"FileOverCommandLine",
                   true,
                   false,
                   {Opt("ws://f/l2"), std::nullopt, std::nullopt},
                   {S::SettingsFile, S::Default, true, false}},
        OriginCase{"FileLuldOverCommandLine",
                   true,
                   true,
                   {std::nullopt, Opt("k"), Opt("")},
                   {S::CommandLine, S::SettingsFile, false, true}},
        OriginCase{"KeyAloneChangesNoSource",
                   false,
                   true,
                   {std::nullopt, Opt("k"), std::nullopt},
                   {S::Default, S::CommandLine, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// saved_settings_origin gives both URLs one source: the settings file for true, the dialog for
// false.
TEST(SettingsOriginText, SourceNamesAndTheSavedOrigin) {
    EXPECT_EQ(setting_source_name(S::Default), "default");
    EXPECT_EQ(setting_source_name(S::CommandLine), "command line");
    EXPECT_EQ(setting_source_name(S::SettingsFile), "settings file");
    EXPECT_EQ(setting_source_name(S::Dialog), "settings dialog");
    EXPECT_EQ(saved_settings_origin(true), (SettingsOrigin{S::SettingsFile, S::SettingsFile}));
    EXPECT_EQ(saved_settings_origin(false), (SettingsOrigin{S::Dialog, S::Dialog}));
}

// The "over --remote" and "over --luld-ws-url" notes appear only when the matching flag is set. In
// the second line the user name "u" and the parameter name stay readable, while the password and
// the key value each become "***".
TEST(SettingsOriginText, LogLineNamesUrlsAndSourcesWithoutSecrets) {
    EXPECT_EQ(settings_in_use_line("ws://h:30083/api/ws/l2", "ws://h:30083/api/ws/luld",
                                   SettingsOrigin{S::CommandLine, S::Default}),
              "Relay URL ws://h:30083/api/ws/l2 (command line); "
              "LULD URL ws://h:30083/api/ws/luld (default)");
    EXPECT_EQ(settings_in_use_line("wss://u:pw-secret@h/l2?api_key=k-secret", "ws://h/luld",
                                   SettingsOrigin{S::SettingsFile, S::SettingsFile, true, true}),
              "Relay URL wss://u:***@h/l2?api_key=*** (settings file, over --remote); "
              "LULD URL ws://h/luld (settings file, over --luld-ws-url)");
}

TEST(Automation, OnlyTheValueOneSwitchesItOn) {
    EXPECT_TRUE(automation_requested("1"));
    // The cast gives the list one element type, since a bare nullptr beside string literals would
    // not deduce. "11" and " 1" rule out prefix matching and trimming.
    for (const char* off : {static_cast<const char*>(nullptr), "", "0", "true", "11", " 1"}) {
        EXPECT_FALSE(automation_requested(off)) << (off != nullptr ? off : "(unset)");
    }
}

// The flag takes no value: "abat" after the first one stays, and the eight words shrink to six.
TEST(Automation, StripsEveryAutomationFlagAndKeepsTheRestInOrder) {
    const std::vector<std::string> given{"depthdeck", "--automation", "abat",   "--remote",
                                         "ws://x",    "--automation", "--depth", "3"};
    const std::vector<std::string> expected{"depthdeck", "abat", "--remote", "ws://x", "--depth",
                                            "3"};
    EXPECT_EQ(strip_automation_flag(given), expected);
}

// The first word is the program name and is kept even when it equals the flag. Later words must
// match exactly, so "--automation=1" stays. An empty list has no first word and must give an empty
// list.
TEST(Automation, KeepsLookalikesAndTheProgramName) {
    const std::vector<std::string> given{"--automation", "--automation=1", "--automationx"};
    EXPECT_EQ(strip_automation_flag(given), given);
    EXPECT_TRUE(strip_automation_flag({}).empty());
}

// Values are clamped to 10 through 50, so 3 becomes 10 and 51 becomes 50. The largest std::size_t
// must also give 50; narrowed to a signed type before the clamp, it could turn negative and end at
// 10.
TEST(StartupDepth, HeldToTheSliderRange) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 10}, {3, 10}, {10, 10}, {15, 15}, {50, 50}, {51, 50}, {99, 50},
        {std::numeric_limits<std::size_t>::max(), 50}};
    for (const auto& [given, held] : cases) EXPECT_EQ(startup_depth(given), held) << given;
}

// The parser's message goes unchanged between the parentheses.
TEST(CommandLineWarning, NamesTheProblemOnOneLine) {
    EXPECT_EQ(command_line_warning("unknown option --bogus"),
              "command line not used (unknown option --bogus); starting with the defaults");
}

}  // namespace
}  // namespace depthdeck
