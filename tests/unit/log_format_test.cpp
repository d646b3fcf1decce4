// Tests of the standard-output log line: colour rule, line layout, UTC timestamps, level names.
#include "backend/log_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "depthdeck/log.hpp"

namespace depthdeck::logging {
namespace {

// Checks the lines written to standard output, from the choice of colours to the setup of the
// loggers. Most tests go through log_one, which writes a single record to a temporary file with
// the console sink and returns the text. They then compare its timestamp, level, target and
// message, with and without colour. The last test installs the real setup, which changes the
// logging state of the whole process and is not undone.
struct ColourCase {
    const char* name;
    const char* no_color;  // null: unset
    bool colours;
};

class ColourRule : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourRule, FollowsNoColor) {
    EXPECT_EQ(colours_wanted(GetParam().no_color), GetParam().colours);
}

// The content of the variable does not matter: "0" and "false" switch colours off just as "1"
// does.
INSTANTIATE_TEST_SUITE_P(NoColor, ColourRule,
                         ::testing::Values(ColourCase{"Unset", nullptr, true},
                                           ColourCase{"Empty", "", true},
                                           ColourCase{"One", "1", false},
                                           ColourCase{"Zero", "0", false},
                                           ColourCase{"Word", "false", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logs one record through a console sink on a temporary file and returns the file's text.
std::string log_one(bool colour, spdlog::level::level_enum level, const char* target,
                    const char* message) {
    // The system removes this file when it is closed, so no cleanup by name is needed.
    std::FILE* file = std::tmpfile();
    // Returned as text, so the caller's comparison fails and shows the reason.
    if (file == nullptr) return "tmpfile failed";
    {
        // The inner block ends the logger and its sink before the file is read back and closed, so
        // nothing can write to it afterwards.
        spdlog::logger logger(target, make_console_sink(file, colour));
        // An spdlog logger starts at info, which would swallow the debug record of LevelNames.
        logger.set_level(spdlog::level::trace);
        // The message goes in as an argument, so braces in it are not read as format fields.
        logger.log(level, "{}", message);
        logger.flush();
    }
    std::string text;
    std::rewind(file);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
    std::fclose(file);
    return text;
}

TEST(LogLine, PlainLineHasUtcTimestampLevelTargetAndMessage) {
    const std::string line = log_one(false, spdlog::level::info, "depthdeck_gui", "hello world");
    // The two spaces after the Z are one separator and one column of padding, as INFO is set
    // right-aligned in five columns.
    const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO depthdeck_gui: hello world\n$)");
    EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(LogLine, TimestampIsUtcWhateverTheLocalZone) {
    // A zone five and a half hours off UTC: a local-time stamp would miss by hours.
    const char* saved = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid once setenv has replaced the
    // variable.
    const std::string previous = saved != nullptr ? saved : "";
    // POSIX counts the offset westward, so -5:30 means local time runs ahead of UTC.
    setenv("TZ", "XYZ-5:30", 1);
    tzset();
    const std::time_t before = std::time(nullptr);
    const std::string line = log_one(false, spdlog::level::info, "t", "x");
    const std::time_t after = std::time(nullptr);
    // The zone is restored before the first check, since a failing ASSERT leaves the test and
    // would hand the changed zone to later tests.
    if (saved != nullptr) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
    tzset();

    std::tm parsed{};
    ASSERT_NE(strptime(line.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << line;
    // Reads the fields as UTC, where mktime would apply the local zone. The fraction and the Z
    // were not parsed, so the stamp is in whole seconds.
    const std::time_t stamped = timegm(&parsed);
    EXPECT_GE(stamped, before - 1) << line;
    EXPECT_LE(stamped, after + 1) << line;
}

struct LevelCase {
    const char* name;
    spdlog::level::level_enum level;
    const char* shown;   // five columns, right-aligned
    const char* colour;  // escape that starts the level
};

class LevelNames : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelNames, PlainAndColoured) {
    const auto& c = GetParam();
    const std::string plain = log_one(false, c.level, "depthdeck::ws_client", "m");
    // Starting at the Z that ends the timestamp puts the padding of the level under test as well.
    EXPECT_NE(plain.find(std::string("Z ") + c.shown + " depthdeck::ws_client: m\n"),
              std::string::npos)
        << plain;

    const std::string coloured = log_one(true, c.level, "depthdeck::ws_client", "m");
    EXPECT_NE(coloured.find(std::string(c.colour) + c.shown), std::string::npos) << coloured;
    // Without the escapes the coloured line reads like the plain one.
    const std::string stripped = std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), "");
    // The timestamp takes 27 characters: 19 up to the seconds, the point, six digits and the Z. It
    // is skipped because the two records were logged at different moments.
    EXPECT_EQ(stripped.substr(27), plain.substr(27));
}

// Critical has no name of its own and appears as ERROR in the same colour.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelNames,
    ::testing::Values(LevelCase{"Info", spdlog::level::info, " INFO", "\x1b[32m"},
                      LevelCase{"Warn", spdlog::level::warn, " WARN", "\x1b[33m"},
                      LevelCase{"Error", spdlog::level::err, "ERROR", "\x1b[31m"},
                      LevelCase{"Critical", spdlog::level::critical, "ERROR", "\x1b[31m"},
                      LevelCase{"Debug", spdlog::level::debug, "DEBUG", "\x1b[34m"}),
    [](const auto& info) { return std::string(info.param.name); });

// One record is one line: control characters in any logged field are escaped, so a CR/LF in a
// symbol or URL cannot forge a line and an escape sequence cannot drive the terminal.
struct EscapeCase {
    const char* name;
    std::string message;
    std::string shown;
};

class ControlCharacters : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ControlCharacters, AreEscapedInTheMessage) {
    for (const bool colour : {false, true}) {
        const std::string line =
            log_one(colour, spdlog::level::info, "depthdeck_gui", GetParam().message.c_str());
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        // In colour the reset escape stands between the colon after the target and the space
        // before the message, so the expected ending depends on the mode.
        const std::string ending = "depthdeck_gui:" + std::string(colour ? "\x1b[0m" : "") + " " +
                                   GetParam().shown + "\n";
        // Guards the subtraction below, which would wrap round for a line shorter than the ending.
        ASSERT_GE(line.size(), ending.size()) << line;
        EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ControlCharacters,
    ::testing::Values(
        EscapeCase{"Plain", "subscribed to ABAT", "subscribed to ABAT"},
        EscapeCase{"ForgedLine",
                   "connected to AB\r\n2026-01-01T00:00:00.000000Z ERROR depthdeck_gui: forged",
                   R"(connected to AB\r\n2026-01-01T00:00:00.000000Z ERROR depthdeck_gui: forged)"},
        EscapeCase{"TerminalEscape", "A\x1b[2J\x1b]0;title\x07" "B", R"(A\x1b[2J\x1b]0;title\x07B)"},
        EscapeCase{"TabAndDel", "a\tb\x01" "c\x7f", R"(a\tb\x01c\x7f)"},
        EscapeCase{"C1AndSeparators", "a\xC2\x85" "b\xC2\x9B" " c\xE2\x80\xA8" "d\xE2\x80\xA9",
                   R"(a\u0085b\u009b c\u2028d\u2029)"},
        EscapeCase{"OtherUtf8Kept", "stra\xC3\x9F" "e \xE2\x82\xAC \xC2\xA0 \xFF",
                   "stra\xC3\x9F" "e \xE2\x82\xAC \xC2\xA0 \xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLine, ControlCharactersInTheTargetAreEscaped) {
    const std::string line = log_one(false, spdlog::level::warn, "Gtk\nforged", "m");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_NE(line.find(" WARN Gtk\\nforged: m\n"), std::string::npos) << line;
}

TEST(InstallStdoutLog, EveryTargetAndTheDefaultLoggerAtInfo) {
    // Kept from before the installation to show that existing loggers are switched over too, not
    // just those created later.
    const auto early = target("depthdeck::ws_client");  // made before the installation
    install_stdout_log(false);
    const auto late = target("some-glib-domain");
    for (const auto& logger : {early, late, spdlog::default_logger()}) {
        EXPECT_TRUE(logger->should_log(spdlog::level::info)) << logger->name();
        EXPECT_FALSE(logger->should_log(spdlog::level::debug)) << logger->name();
        // Stops the test on an empty list, as front() below would then be undefined.
        ASSERT_EQ(logger->sinks().size(), 1u) << logger->name();
    }
    // Compares the pointers: both targets must share one sink object, not merely have equal ones.
    EXPECT_EQ(early->sinks().front(), late->sinks().front());
    EXPECT_EQ(spdlog::default_logger()->name(), kGui);
}

}  // namespace
}  // namespace depthdeck::logging
