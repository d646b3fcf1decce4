// Command line: every option and its defaults, value rules, help, and the silent fallback to
// defaults on any other failure.
#include "depthdeck/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace depthdeck::config {
namespace {

// Feeds whole command lines to parse_args and compares the returned ParseOutcome with what the
// line should give. The parse helper puts the program name in front and passes pointers into its
// own copy of the strings, which lives until parse_args has returned. Accepted and rejected lines
// share one parameterized body that starts from a default Args and applies the changes a case
// lists. Two further tables check the problem text, once in full and once by the words it
// contains. Separate tests cover help, version and the outcome's record of which options were
// named.
ParseOutcome parse(std::vector<std::string> args) {
    // The insertion comes before the pointers are collected, because it moves the strings and
    // could leave earlier c_str() results dangling.
    args.insert(args.begin(), "depthdeck");
    std::vector<const char*> argv;
    // Taken by reference on purpose: a copy would be destroyed after each round and leave its
    // pointer in argv dangling.
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    // The vector has no closing null pointer as main's argv has, so the count alone marks the end.
    // It includes the program name: parse({}) passes 1.
    return parse_args(static_cast<int>(argv.size()), argv.data());
}

// Pins the defaults to literal values. The tables below build their expected records from Args
// itself, so they would follow a changed default without failing.
TEST(ArgsTest, Defaults) {
    const Args a;
    EXPECT_FALSE(a.symbol.has_value());
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 30401);
    EXPECT_EQ(a.client_id, 1100);
    EXPECT_EQ(a.ibkr_rows, 10);
    // The depth field reaches up to the largest std::size_t (see DepthMachineWordMax), so the
    // literal is unsigned to keep the comparison free of mixed signs.
    EXPECT_EQ(a.depth, 15u);
    EXPECT_EQ(a.luld_ws_url, "ws://127.0.0.1:30083/api/ws/luld");
    EXPECT_FALSE(a.luld_enabled);
    EXPECT_FALSE(a.chart);
    EXPECT_EQ(a.remote, "ws://127.0.0.1:30083/api/ws/l2");
    EXPECT_FALSE(a.api_key.has_value());
    EXPECT_FALSE(a.direct);
    EXPECT_EQ(a.log_level, "info");
    EXPECT_EQ(a.log_file, "/tmp/depthdeck-tui.log");

    // An empty command line must give the same record as default construction, so parse_args
    // cannot bring in defaults of its own.
    const ParseOutcome none = parse({});
    EXPECT_FALSE(none.help_requested);
    EXPECT_EQ(none.args, a);
}

// A command line and the record it gives; `change` edits a default record into the expected one
// (no change: the whole line falls back to the defaults).
struct ArgsCase {
    // Becomes the last part of the test's name through the lambda at the end of each suite, so it
    // must be unique within its suite and hold only letters, digits and underscores, as GoogleTest
    // requires.
    const char* name;
    std::vector<std::string> argv;
    // Doubles as the switch between accepted and rejected: GivesRecord expects a problem exactly
    // when this is empty. An accepted line that leaves the defaults alone would therefore still
    // need a function, one that does nothing.
    std::function<void(Args&)> change;
};

class ParseArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgsTest, GivesRecord) {
    const ArgsCase& c = GetParam();
    Args expected;
    if (c.change) {
        c.change(expected);
    }
    // Both streams are captured around the parse alone. Reading them back ends the capture before
    // the first check, so GoogleTest's own failure messages still reach the terminal.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ParseOutcome outcome = parse(c.argv);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome.help_requested);
    // For a rejected line the expected record is still the untouched default, so this also catches
    // values applied before the error was met. With "ABAT --port 70000" the symbol must be gone as
    // well.
    EXPECT_EQ(outcome.args, expected);
    // A rejected line says why; an accepted one has nothing to say.
    EXPECT_EQ(outcome.problem.has_value(), !c.change) << outcome.problem.value_or("");
    // Parsing never prints, not even on failure.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// The cases sit on the edges of what is accepted: ports 0 and 65535, depths 0 and
// 18446744073709551615, speeds 0.25 and 100. A negative number after --ibkr-rows counts as its
// value although it starts with a dash, and after a bare -- even "-X" is taken as the symbol.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseArgsTest,
    testing::Values(
        ArgsCase{"SymbolOnly", {"abat"}, [](Args& a) { a.symbol = "abat"; }},
        ArgsCase{"BlankSymbolKeptAsGiven", {"  "}, [](Args& a) { a.symbol = "  "; }},
        ArgsCase{"EveryValueOption",
                 {"--host", "10.0.0.2", "--port", "4002", "--client-id", "7", "--ibkr-rows", "20",
                  "--depth", "3", "--luld-ws-url", "ws://h:1/api/ws/luld", "--remote",
                  "wss://h:2/api/ws/l2?x=1", "--api-key", "k3y", "--log-level", "debug",
                  "--log-file", "/tmp/x.log", "MSFT"},
                 [](Args& a) {
                     // Sets the symbol and the options that take a value, apart from record,
                     // replay and speed, which have cases of their own below. The symbol stands
                     // last on the line, so each option must consume exactly one argument for MSFT
                     // to be left over.
                     a.host = "10.0.0.2";
                     a.port = 4002;
                     a.client_id = 7;
                     a.ibkr_rows = 20;
                     a.depth = 3;
                     a.luld_ws_url = "ws://h:1/api/ws/luld";
                     // The URL has an equals sign in its query but comes as a separate argument,
                     // so it must be kept whole and not split there.
                     a.remote = "wss://h:2/api/ws/l2?x=1";
                     a.api_key = "k3y";
                     a.log_level = "debug";
                     a.log_file = "/tmp/x.log";
                     a.symbol = "MSFT";
                 }},
        ArgsCase{"Flags", {"--luld-enabled", "--chart", "--direct"},
                 [](Args& a) {
                     // Flags are set by being present and take no argument. Writing "--chart=true"
                     // is refused, as FlagWithValue below shows.
                     a.luld_enabled = true;
                     a.chart = true;
                     a.direct = true;
                 }},
        ArgsCase{"EqualsForm", {"--depth=0", "--port=65535", "--remote=ws://x/y"},
                 [](Args& a) {
                     // The equals form must fill the same fields as the form with two arguments.
                     // 65535 is the largest 16-bit port number, while 70000 is refused below.
                     a.depth = 0;
                     a.port = 65535;
                     a.remote = "ws://x/y";
                 }},
        ArgsCase{"PortZero", {"--port", "0"}, [](Args& a) { a.port = 0; }},
        ArgsCase{"NegativeIbkrRows", {"--ibkr-rows", "-5"}, [](Args& a) { a.ibkr_rows = -5; }},
        ArgsCase{"NegativeIbkrRowsEquals", {"--ibkr-rows=-5"}, [](Args& a) { a.ibkr_rows = -5; }},
        ArgsCase{"ClientIdLimits", {"--client-id", "-2147483648", "--ibkr-rows", "2147483647"},
                 [](Args& a) {
                     // Both fields take the full 32-bit signed range. One step outside it is
                     // refused: the rejected cases use 2147483648 and -2147483649 for the client
                     // ID.
                     a.client_id = std::numeric_limits<std::int32_t>::min();
                     a.ibkr_rows = std::numeric_limits<std::int32_t>::max();
                 }},
        ArgsCase{"DepthMachineWordMax", {"--depth", "18446744073709551615"},
                 [](Args& a) { a.depth = std::numeric_limits<std::size_t>::max(); }},
        ArgsCase{"EmptyApiKeyIsPresent", {"--api-key", ""}, [](Args& a) { a.api_key = ""; }},
        ArgsCase{"EmptyApiKeyEqualsForm", {"--api-key=", "ABAT"},
                 [](Args& a) {
                     // The equals form already carries its value, so the ABAT behind it must stay
                     // the symbol and not be consumed as the key.
                     a.api_key = "";
                     a.symbol = "ABAT";
                 }},
        ArgsCase{"SymbolAfterDoubleDash", {"--", "-X"}, [](Args& a) { a.symbol = "-X"; }},
        ArgsCase{"Record", {"ABAT", "--record", "/tmp/s.jsonl.zst"},
                 [](Args& a) {
                     // Recording needs no other option, and the symbol may stand before the
                     // options as well as after them.
                     a.symbol = "ABAT";
                     a.record = "/tmp/s.jsonl.zst";
                 }},
        ArgsCase{"ReplayAtDefaultSpeed", {"--replay=/tmp/s.jsonl"}, [](Args& a) { a.replay = "/tmp/s.jsonl"; }},
        ArgsCase{"ReplaySlowest", {"--replay", "r", "--speed", "0.25"},
                 [](Args& a) {
                     // 0.25 is the slowest speed these tables accept; 0.2 is refused below. Each
                     // speed case also names a replay, because a speed alone is a problem.
                     a.replay = "r";
                     a.speed = 0.25;
                 }},
        ArgsCase{"ReplayFastest", {"--replay", "r", "--speed=100"},
                 [](Args& a) {
                     a.replay = "r";
                     a.speed = 100.0;
                 }},
        ArgsCase{"ReplayAtMax", {"--replay", "r", "--speed", "max"},
                 [](Args& a) {
                     // The word "max" is accepted besides numbers and gives the constant
                     // kReplaySpeedMax, which the test names instead of assuming its value.
                     a.replay = "r";
                     a.speed = kReplaySpeedMax;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty last member marks a rejected line. Several lines also hold valid parts, such as the
// symbol and "--depth 3" before --bogus, which must be dropped too. 18446744073709551616 is one
// more than a 64-bit size can hold, so it must be noticed as too large and not wrap round to 0. In
// "--remote --depth 5" the second option must not be swallowed as the URL.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseArgsTest,
    testing::Values(ArgsCase{"PortOutOfRangeDropsSymbolToo", {"ABAT", "--port", "70000"}, {}},
                    ArgsCase{"PortNegative", {"--port", "-1"}, {}},
                    ArgsCase{"PortNotANumber", {"--port", "http"}, {}},
                    ArgsCase{"UnknownOption", {"ABAT", "--depth", "3", "--bogus"}, {}},
                    ArgsCase{"ShortFormsDoNotExist", {"-d", "3"}, {}},
                    ArgsCase{"MissingValueAtEnd", {"ABAT", "--depth"}, {}},
                    ArgsCase{"NextOptionIsNotAValue", {"--remote", "--depth", "5"}, {}},
                    ArgsCase{"ExtraPositional", {"ABAT", "MSFT"}, {}},
                    ArgsCase{"OptionGivenTwice", {"--depth", "3", "--depth", "4"}, {}},
                    ArgsCase{"FlagGivenTwice", {"--chart", "--chart"}, {}},
                    ArgsCase{"FlagWithValue", {"--chart=true"}, {}},
                    ArgsCase{"NegativeDepth", {"--depth", "-3"}, {}},
                    ArgsCase{"HexDepth", {"--depth", "0x10"}, {}},
                    ArgsCase{"DepthWithSpace", {"--depth", " 3"}, {}},
                    ArgsCase{"DepthTooLarge", {"--depth", "18446744073709551616"}, {}},
                    ArgsCase{"FractionalRows", {"--ibkr-rows", "1.5"}, {}},
                    ArgsCase{"ClientIdTooLarge", {"--client-id", "2147483648"}, {}},
                    ArgsCase{"ClientIdTooSmall", {"--client-id", "-2147483649"}, {}},
                    ArgsCase{"SpeedTooSlow", {"--replay", "r", "--speed", "0.2"}, {}},
                    ArgsCase{"SpeedTooFast", {"--replay", "r", "--speed", "101"}, {}},
                    ArgsCase{"SpeedNotANumber", {"--replay", "r", "--speed", "fast"}, {}},
                    ArgsCase{"SpeedWithoutReplay", {"--speed", "2"}, {}},
                    ArgsCase{"RecordWhileReplaying", {"--replay", "r", "--record", "w"}, {}},
                    ArgsCase{"RecordNeedsPath", {"--record"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the long and the short spelling through the same checks. The symbol in front is valid, so
// the final comparison with Args{} shows that a help request discards what was already read.
TEST(ParseArgsHelpTest, HelpListsEverything) {
    for (const char* flag : {"--help", "-h"}) {
        testing::internal::CaptureStdout();
        const ParseOutcome outcome = parse({"ABAT", flag});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the caller prints the help";
        EXPECT_TRUE(outcome.help_requested) << flag;
        const std::string& help = outcome.help_text;
        // With a start position of 0, rfind can only match at the very beginning, which makes this
        // a test for a prefix.
        EXPECT_EQ(help.rfind("Level II market depth viewer", 0), 0u) << help;
        EXPECT_NE(help.find("Usage: depthdeck"), std::string::npos) << help;
        // Each text is searched for on its own, so the order and the columns of the help may
        // change without failing here. Adjacent literals are joined by the compiler into one text,
        // so a long description has to appear unbroken, without a line break in it.
        for (const char* text :
             {"SYMBOL", "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted",
              "--host", "HOST", "IBKR host", "--port", "PORT", "IBKR port", "--client-id",
              "CLIENT_ID", "IBKR client ID", "--ibkr-rows", "IBKR_ROWS",
              "Number of depth rows to request from IBKR", "--depth", "DEPTH",
              "Initial display depth (runtime-adjustable with +/- keys)", "--luld-ws-url",
              "LULD_WS_URL", "Korvane API LULD WebSocket URL (ws://host:port/api/ws/luld)",
              "--luld-enabled", "Enable LULD price band display on startup", "--chart",
              "Enable price chart on startup", "--remote", "REMOTE",
              "Remote WebSocket URL for L2 relay", "--api-key", "API_KEY",
              "API key for korvane-api WebSocket endpoints (LULD and remote L2) Can also embed "
              "in the URL as ?api_key=<key>",
              "--direct",
              "Connect directly to IBKR TWS/Gateway instead of via the korvane-api relay. Use "
              "this when the relay is unavailable",
              "--log-level", "LOG_LEVEL", "Log level (trace, debug, info, warn, error)",
              "--log-file", "LOG_FILE", "Log file path"}) {
            EXPECT_NE(help.find(text), std::string::npos) << "missing: " << text;
        }
        EXPECT_EQ(outcome.args, Args{});
    }
}

// The options other front ends act on keep their help texts, each followed by the note that it
// does nothing here; the log file's default is shown as unused.
TEST(ParseArgsHelpTest, OptionsWithoutEffectSaySo) {
    const std::string help = parse({"--help"}).help_text;
    // An option's entry: its line, and the next one when the description is moved there.
    const auto line_of = [&](const std::string& option) {
        // The two spaces before and the one after the name tie the match to the option's own
        // entry, so a mention inside another description or a longer option name does not match.
        const std::size_t at = help.find("  " + option + " ");
        // An absent option gives an empty string, in which the searches for the note fail and
        // which the loop over the working options checks for explicitly.
        if (at == std::string::npos) return std::string();
        // The entry ends where the next line starts with two spaces and a dash, or at the end of
        // the text for the last option. A description line indented further does not match this
        // and so stays part of the entry.
        const std::size_t next = help.find("\n  -", at);
        return help.substr(at, next == std::string::npos ? std::string::npos : next - at);
    };
    // Holds the descriptions without the note. The loop below appends it, so the note must follow
    // the description directly, after one space.
    const std::pair<const char*, const char*> no_effect[] = {
        {"--host", "IBKR host"},
        {"--port", "IBKR port"},
        {"--client-id", "IBKR client ID"},
        {"--direct",
         "Connect directly to IBKR TWS/Gateway instead of via the korvane-api relay. "
         "Use this when the relay is unavailable"},
        {"--chart", "Enable price chart on startup"},
        {"--log-level", "Log level (trace, debug, info, warn, error)"},
        {"--log-file", "Log file path"},
    };
    for (const auto& [option, text] : no_effect) {
        EXPECT_NE(line_of(option).find(std::string(text) + " (accepted, no effect here)"),
                  std::string::npos)
            << option << ": " << line_of(option);
    }
    EXPECT_NE(line_of("--log-file").find("LOG_FILE=/tmp/depthdeck-tui.log (unused)"),
              std::string::npos)
        << line_of("--log-file");
    // The options this program acts on carry no such note.
    for (const char* option : {"--remote", "--luld-ws-url", "--luld-enabled", "--api-key",
                               "--depth", "--ibkr-rows", "--record", "--replay", "--speed"}) {
        const std::string line = line_of(option);
        // Without this check an option missing from the help would pass, since an empty line does
        // not contain "no effect" either.
        EXPECT_FALSE(line.empty()) << option;
        EXPECT_EQ(line.find("no effect"), std::string::npos) << line;
    }
    // Parsing is unchanged: the values are still read and checked.
    EXPECT_EQ(parse({"--log-file", "/tmp/x.log", "--port", "4002"}).args.log_file, "/tmp/x.log");
    EXPECT_TRUE(parse({"--port", "70000"}).problem);
}

// A version request overrides the rest of the line. In the second command line the symbol before
// it is not kept and the unknown option after it is not reported as a problem.
TEST(ParseArgsHelpTest, VersionOption) {
    for (std::vector<std::string> argv : {std::vector<std::string>{"--version"},
                                          std::vector<std::string>{"ABAT", "--version", "--bogus"}}) {
        const ParseOutcome outcome = parse(argv);
        EXPECT_TRUE(outcome.version_requested);
        EXPECT_FALSE(outcome.help_requested);
        EXPECT_FALSE(outcome.problem);
        EXPECT_EQ(outcome.args, Args{});
    }
    // The text is fixed here, so a new version number means changing this line too.
    EXPECT_EQ(version_line(), "depthdeck 0.1.0");
    EXPECT_NE(parse({"--help"}).help_text.find("--version"), std::string::npos);
}

TEST(ParseArgsTest, DepthGivenOnlyWhenNamedOnACommandLineThatParses) {
    EXPECT_FALSE(parse({"ABAT"}).depth_given);
    // 15 is also the default depth, so the flag must come from the option being named and cannot
    // be worked out by comparing the value with the default.
    EXPECT_TRUE(parse({"--depth", "15"}).depth_given);
    EXPECT_TRUE(parse({"--depth=3"}).depth_given);
    // The depth is valid by itself, but the bad port rejects the line, and the flag has to fall
    // back together with the values.
    EXPECT_FALSE(parse({"--depth", "20", "--port", "70000"}).depth_given);
}

// The two URL flags are independent: naming one must not set the other, whether the value is a
// separate argument or follows an equals sign.
TEST(ParseArgsTest, UrlsGivenOnlyWhenNamedOnACommandLineThatParses) {
    const ParseOutcome none = parse({"ABAT"});
    EXPECT_FALSE(none.remote_given);
    EXPECT_FALSE(none.luld_ws_url_given);
    const ParseOutcome remote = parse({"--remote", "ws://h/l2"});
    EXPECT_TRUE(remote.remote_given);
    EXPECT_FALSE(remote.luld_ws_url_given);
    const ParseOutcome luld = parse({"--luld-ws-url=ws://h/luld"});
    EXPECT_FALSE(luld.remote_given);
    EXPECT_TRUE(luld.luld_ws_url_given);
    // Both URLs are valid and stand before the unknown option, so flags set while reading them
    // must not survive the rejection.
    const ParseOutcome rejected =
        parse({"--remote", "ws://h/l2", "--luld-ws-url", "ws://h/luld", "--bogus"});
    EXPECT_FALSE(rejected.remote_given);
    EXPECT_FALSE(rejected.luld_ws_url_given);
}

// A command line and the whole problem text it gives: an unknown option is named as such (with
// the option it most likely misspells), also when a surplus argument stands before or after it.
struct NamingCase {
    const char* name;
    std::vector<std::string> argv;
    // Compared as a whole, so any change to the wording of these messages has to be made here too.
    const char* problem;
};

class ParseNamingTest : public testing::TestWithParam<NamingCase> {};

TEST_P(ParseNamingTest, NamesTheOffendingOption) {
    const ParseOutcome outcome = parse(GetParam().argv);
    EXPECT_EQ(outcome.args, Args{});
    // A line that was accepted by mistake shows up as "(none)" in the failure message, and no
    // empty optional is dereferenced.
    EXPECT_EQ(outcome.problem.value_or("(none)"), GetParam().problem);
}

// An unknown option is reported ahead of a surplus argument. In "ABAT --depht 20" the 20 would be
// a second positional, yet the message names --depht. With surplus arguments only, the first is
// named: MSFT, not GOOG. The name is cut at the equals sign, so "--depht=20" gives the same text,
// and the suggestion is left out when nothing is close, as for --bogus.
INSTANTIATE_TEST_SUITE_P(
    Naming, ParseNamingTest,
    testing::Values(
        NamingCase{"MisspeltWithValue",
                   {"--depht", "20"},
                   "unknown option --depht (did you mean --depth?)"},
        NamingCase{"MisspeltAfterSymbol",
                   {"ABAT", "--depht", "20"},
                   "unknown option --depht (did you mean --depth?)"},
        NamingCase{"MisspeltEqualsForm",
                   {"--depht=20", "ABAT"},
                   "unknown option --depht (did you mean --depth?)"},
        NamingCase{"SurplusBeforeUnknown",
                   {"ABAT", "MSFT", "--remot", "ws://h/l2"},
                   "unknown option --remot (did you mean --remote?)"},
        NamingCase{
            "MissingDash", {"-depth", "20"}, "unknown option -depth (did you mean --depth?)"},
        NamingCase{"FlagMisspelt",
                   {"--luld-enable"},
                   "unknown option --luld-enable (did you mean --luld-enabled?)"},
        NamingCase{"NothingClose", {"ABAT", "--bogus"}, "unknown option --bogus"},
        NamingCase{"ShortForm", {"-d", "3"}, "unknown option -d"},
        NamingCase{"SurplusPositional", {"ABAT", "MSFT"}, "unexpected argument MSFT"},
        NamingCase{"FirstSurplusPositional", {"ABAT", "MSFT", "GOOG"}, "unexpected argument MSFT"}),
    [](const auto& info) { return std::string(info.param.name); });

// A rejected command line and the words its problem must contain.
struct ProblemCase {
    const char* name;
    std::vector<std::string> argv;
    // Only has to occur somewhere in the problem, unlike the full text in NamingCase, so the rest
    // of the message may vary.
    const char* names;
};

class ParseProblemTest : public testing::TestWithParam<ProblemCase> {};

TEST_P(ParseProblemTest, NamesTheOffendingArgumentButNeverTheKey) {
    const ParseOutcome outcome = parse(GetParam().argv);
    EXPECT_EQ(outcome.args, Args{});
    // Must stop the test here, because the lines below dereference the optional.
    ASSERT_TRUE(outcome.problem);
    EXPECT_NE(outcome.problem->find(GetParam().names), std::string::npos) << *outcome.problem;
    // Several cases place this marker where a key could leak: as the key itself, behind a misspelt
    // option, on a flag or as a surplus argument. For the others the check holds trivially.
    EXPECT_EQ(outcome.problem->find("s3cret"), std::string::npos) << *outcome.problem;
    EXPECT_EQ(outcome.problem->find('\n'), std::string::npos) << "one line";
}

// A surplus argument equal to the given key is shown as ***. In "--apikey=s3cret" the option is
// unknown, so the value cannot be recognized as a key and is kept out by naming only the part
// before the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Problems, ParseProblemTest,
    testing::Values(
        ProblemCase{"UnknownOption", {"ABAT", "--bogus"}, "unknown option --bogus"},
        ProblemCase{"UnknownOptionValueLeftOut", {"--apikey=s3cret"}, "unknown option --apikey"},
        ProblemCase{"ExtraPositional", {"ABAT", "MSFT"}, "unexpected argument MSFT"},
        ProblemCase{"ExtraPositionalThatIsTheKey", {"ABAT", "--api-key", "s3cret", "s3cret"},
                    "unexpected argument ***"},
        ProblemCase{"PortOutOfRange", {"--api-key=s3cret", "--port", "70000"}, "--port"},
        ProblemCase{"MissingValue", {"ABAT", "--depth"}, "option --depth needs a value"},
        ProblemCase{"GivenTwice", {"--api-key", "s3cret", "--api-key", "s3cret"},
                    "option --api-key given more than once"},
        ProblemCase{"FlagWithValue", {"--chart=s3cret"}, "flag --chart takes no value"},
        ProblemCase{"ShortForm", {"-d", "3"}, "unknown option -d"},
        ProblemCase{"SpeedWithoutReplay", {"--speed", "2"}, "--speed needs --replay"},
        ProblemCase{"RecordAndReplay", {"--record", "a", "--replay", "b"},
                    "--record and --replay cannot be combined"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck::config
