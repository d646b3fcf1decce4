// Tests of the settings file: reading rules, exact written bytes, and save/load under a
// temporary HOME.
#include "backend/settings_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "temp_dir.hpp"

namespace depthdeck {
namespace {

namespace fs = std::filesystem;

using Opt = std::optional<std::string>;

// Builds an expected value in the order remote, key, luld. The Opt parameters let a call mix
// string literals with std::nullopt, which stands for an absent value.
SavedSettings settings(Opt remote, Opt api_key, Opt luld) {
    return SavedSettings{std::move(remote), std::move(api_key), std::move(luld)};
}

// ---------------------------------------------------------------------------------------------
// Reading rules

struct AcceptCase {
    // Becomes part of the generated test name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    SavedSettings expected;
};

// Gives balanced brackets, so nested(2) is "[[]]": well-formed JSON whose only difficulty is its
// depth.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::vector<AcceptCase> accept_cases() {
    return {
        {"written_form",
         "{\n  \"remote\": \"wss://r/api/ws/l2\",\n  \"api_key\": null,\n  \"luld_ws_url\": "
         "\"wss://r/api/ws/luld\"\n}",
         settings("wss://r/api/ws/l2", std::nullopt, "wss://r/api/ws/luld")},
        {"empty_object", "{}", settings(std::nullopt, std::nullopt, std::nullopt)},
        {"only_remote_with_surrounding_whitespace", " \r\n\t{\"remote\":\"ws://a\"} \n\r\t",
         settings("ws://a", std::nullopt, std::nullopt)},
        {"all_three_any_order",
         R"({"luld_ws_url":"l","api_key":"k","remote":"r"})", settings("r", "k", "l")},
        {"nulls_are_absent", R"({"remote":null,"api_key":null,"luld_ws_url":null})",
         settings(std::nullopt, std::nullopt, std::nullopt)},
        {"empty_strings_are_present", R"({"remote":"","api_key":"","luld_ws_url":""})",
         settings("", "", "")},
        {"extra_keys_ignored",
         R"({"comment":"hi","remote":"r","n":1.5e3,"b":true,"x":null,"o":{"remote":1,"k":[1,{}]}})",
         settings("r", std::nullopt, std::nullopt)},
        {"extra_key_given_twice", R"({"x":1,"x":"two","api_key":"k"})",
         settings(std::nullopt, "k", std::nullopt)},
        {"nested_key_named_like_ours_not_a_duplicate", R"({"o":{"remote":"in"},"remote":"out"})",
         settings("out", std::nullopt, std::nullopt)},
        {"escaped_key_names_one_of_ours", R"({"re\u006dote":"r"})",
         settings("r", std::nullopt, std::nullopt)},
        {"key_that_only_starts_like_ours", R"({"remote_url":"x","api_keys":1})",
         settings(std::nullopt, std::nullopt, std::nullopt)},
        {"string_escapes_decoded", R"({"remote":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00"})",
         settings("a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80", std::nullopt, std::nullopt)},
        {"raw_utf8", "{\"api_key\":\"\xE2\x82\xAC\xF0\x9F\x98\x80 k\"}",
         settings(std::nullopt, "\xE2\x82\xAC\xF0\x9F\x98\x80 k", std::nullopt)},
        {"array_of_three", R"(["r",null,"l"])", settings("r", std::nullopt, "l")},
        {"array_of_three_nulls", " [null, null, null] ",
         settings(std::nullopt, std::nullopt, std::nullopt)},
        {"array_order_is_remote_key_luld", R"(["a","b","c"])", settings("a", "b", "c")},
        {"moderate_nesting_in_extra_key", "{\"x\":" + nested(100) + ",\"remote\":\"r\"}",
         settings("r", std::nullopt, std::nullopt)},
        {"long_strings", "{\"remote\":\"" + std::string(100000, 'a') + "\"}",
         settings(std::string(100000, 'a'), std::nullopt, std::nullopt)},
    };
}

class SettingsAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(SettingsAccepts, ReadsTheValues) {
    const auto& c = GetParam();
    const auto parsed = SavedSettings::parse(c.text);
    // The assertion must stop the test here, since the next line dereferences the optional.
    // Cutting the message to 200 bytes keeps the 100000-character case from flooding the output.
    ASSERT_TRUE(parsed.has_value()) << c.text.substr(0, 200);
    EXPECT_EQ(*parsed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsAccepts, ::testing::ValuesIn(accept_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    std::string text;
};

// One bad known key discards the whole text, so {"remote":1,"api_key":"k"} does not keep its valid
// api_key. Known keys may appear once only, compared after escapes are decoded, and equal or null
// duplicates are refused too. The NUL case passes an explicit length of 3, because a plain literal
// would end at the NUL and become the acceptable "{}". Nesting 100 deep is accepted in the other
// table and 100000 deep is refused here, so any depth limit must lie between them.
std::vector<RejectCase> reject_cases() {
    return {
        {"empty_text", ""},
        {"only_whitespace", "  \n "},
        {"duplicate_remote", R"({"remote":"a","remote":"b"})"},
        {"duplicate_api_key_both_null", R"({"api_key":null,"api_key":null})"},
        {"duplicate_luld_apart", R"({"luld_ws_url":"a","x":1,"luld_ws_url":"a"})"},
        {"duplicate_through_escape", R"({"remote":"a","re\u006dote":"b"})"},
        {"trailing_character", R"({"remote":"a"}x)"},
        {"trailing_second_value", R"({"remote":"a"} {})"},
        {"trailing_nul", std::string("{}\0", 3)},
        {"remote_number", R"({"remote":1,"api_key":"k"})"},
        {"remote_float", R"({"remote":1.5})"},
        {"api_key_boolean", R"({"api_key":true})"},
        {"luld_array", R"({"luld_ws_url":["x"]})"},
        {"remote_object", R"({"remote":{}})"},
        {"array_of_two", R"(["a","b"])"},
        {"array_of_four", R"(["a","b","c","d"])"},
        {"empty_array", "[]"},
        {"array_with_number", R"(["a",1,"c"])"},
        {"array_with_array", R"(["a",["b"],"c"])"},
        {"array_with_object", R"(["a",{},"c"])"},
        {"array_with_bool", R"([true,"b","c"])"},
        {"top_level_string", R"("remote")"},
        {"top_level_number", "42"},
        {"top_level_null", "null"},
        {"top_level_bool", "true"},
        {"invalid_json", R"({remote:"a"})"},
        {"truncated", R"({"remote":"a")"},
        {"trailing_comma", R"({"remote":"a",})"},
        {"comment", "// settings\n{}"},
        {"byte_order_mark", "\xEF\xBB\xBF{}"},
        {"invalid_utf8_in_value", "{\"remote\":\"\xFF\"}"},
        {"invalid_utf8_in_extra_value", "{\"x\":\"\xC3\"}"},
        {"invalid_utf8_in_key", "{\"\xC0\xAF\":1}"},
        {"utf8_encoded_surrogate", "{\"remote\":\"\xED\xA0\x80\"}"},
        {"lone_surrogate_escape", R"({"remote":"\ud800"})"},
        {"control_character_unescaped", "{\"remote\":\"a\nb\"}"},
        {"deep_nesting", "{\"x\":" + nested(100000) + "}"},
        {"deep_unclosed_nesting", std::string(1000000, '[')},
    };
}

class SettingsRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(SettingsRejects, WholeFileIsAbsent) {
    // A refused text gives std::nullopt, which differs from the engaged result with three absent
    // fields that "{}" produces.
    EXPECT_EQ(SavedSettings::parse(GetParam().text), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsRejects, ::testing::ValuesIn(reject_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Written form

TEST(SettingsRender, NoKeyIsFiveLinesWithNull) {
    // The exact bytes matter: two-space indent, fixed key order, an absent key written as null
    // rather than left out, and no newline after the closing brace.
    EXPECT_EQ(SavedSettings::render("wss://relay/api/ws/l2", std::nullopt,
                                    "wss://relay/api/ws/luld"),
              "{\n"
              "  \"remote\": \"wss://relay/api/ws/l2\",\n"
              "  \"api_key\": null,\n"
              "  \"luld_ws_url\": \"wss://relay/api/ws/luld\"\n"
              "}");
}

TEST(SettingsRender, KeyAndEmptyStrings) {
    EXPECT_EQ(SavedSettings::render("", "secret", ""),
              "{\n  \"remote\": \"\",\n  \"api_key\": \"secret\",\n  \"luld_ws_url\": \"\"\n}");
}

TEST(SettingsRender, EscapesAndRawUtf8) {
    const std::string tricky =
        "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(SavedSettings::render(tricky, tricky, "x"),
              "{\n"
              "  \"remote\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f "
              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\n"
              "  \"api_key\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f "
              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\n"
              "  \"luld_ws_url\": \"x\"\n"
              "}");
}

TEST(SettingsRender, IllFormedUtf8BecomesReplacementCharacter) {
    // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
    // of the escape.
    const std::string text = SavedSettings::render("a\xFF" "b\xC3", std::nullopt, "\xED\xA0\x80");
    const auto parsed = SavedSettings::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // EF BF BD is U+FFFD. The stray FF and the lead byte C3 cut off by the end of the string each
    // turn into one replacement.
    EXPECT_EQ(parsed->remote, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    // ED A0 80 would encode the surrogate U+D800. ED may not be followed by A0 in well-formed
    // UTF-8, so no two of the bytes belong together and each is replaced separately, giving three
    // replacements.
    EXPECT_EQ(parsed->luld_ws_url, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Random well-formed UTF-8 text drawn from code points that stress the escaper.
std::string random_text(std::mt19937& rng) {
    // Besides characters with their own escapes, the list holds both sides of each change in UTF-8
    // length (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000), the neighbours of the surrogate range and
    // the highest code point. U+0000 is included, so the texts can contain embedded NULs.
    static const std::vector<char32_t> specials = {0x00, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F,
                                                   '"', '\\', '/', 0x7F, 0x80, 0xE9,
                                                   0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000,
                                                   0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    // Counts code points, not bytes; zero is possible, so empty strings are tested too.
    std::uniform_int_distribution<int> len(0, 24);
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<std::size_t> pick(0, specials.size() - 1);
    std::uniform_int_distribution<std::uint32_t> ascii(0x20, 0x7E);
    // Only about one in seventeen of these values lies below 0x10000, so this draw alone would
    // seldom yield short encodings.
    std::uniform_int_distribution<std::uint32_t> any(0, 0x10FFFF);
    std::string out;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) {
        char32_t cp = 0;
        switch (kind(rng)) {
            case 0: cp = specials[pick(rng)]; break;
            case 1: cp = ascii(rng); break;
            default:
                // Surrogates are drawn again because they have no well-formed UTF-8 encoding;
                // render would replace them and the round trip could not compare equal.
                do cp = any(rng);
                while (cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 gives C0|03 = C3, then 80|29 = A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC gives E0|2 = E2, then 80|02 = 82, then
            // 80|2C = AC.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 gives F0|0 = F0, then 80|1F = 9F, 80|18
            // = 98 and 80|00 = 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

TEST(SettingsRender, RoundTripsArbitraryText) {
    // The fixed seed makes a failing iteration come back on the next run with the same standard
    // library.
    std::mt19937 rng(20240611);
    std::bernoulli_distribution has_key(0.7);
    for (int i = 0; i < 2000; ++i) {
        const std::string remote = random_text(rng);
        // About three in ten rounds have no key, which covers the null form. A drawn key may still
        // be empty, and that must come back as present.
        const Opt key = has_key(rng) ? Opt(random_text(rng)) : std::nullopt;
        const std::string luld = random_text(rng);
        const std::string text = SavedSettings::render(remote, key, luld);
        const auto parsed = SavedSettings::parse(text);
        // Stops at the first failure, both to protect the dereference below and to avoid up to
        // 2000 similar reports.
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_EQ(*parsed, settings(remote, key, luld)) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Location, save and load under a temporary HOME

// Points HOME at a fresh temporary directory for the test and restores it afterwards.
class SettingsFileTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so it is pinned for predictable directory modes
    // (0777 less 022 is 0755) and put back in TearDown.
    void SetUp() override { saved_umask_ = ::umask(022); }
    void TearDown() override { ::umask(saved_umask_); }

    fs::path dir() const { return home_ / ".config" / "korvane"; }
    fs::path file() const { return dir() / "depthdeck-gui.json"; }

    // Reads in binary for byte-exact comparison. A file that cannot be opened yields an empty
    // string, not an error.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces earlier content but does not create parent directories, so tests create those
    // first. The stream closes on return, before the code under test opens the file.
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // The mask drops the file-type bits but keeps setuid, setgid and sticky, so a comparison with
    // 0600 also shows that none of those is set.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Names in the settings directory: the saved file and nothing else (no temporary files).
    std::vector<std::string> dir_entries() const {
        // The iterator leaves out "." and "..", and throws if the directory does not exist, so
        // call this only once the directory has been created.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
        return names;
    }

    testing::TempHome temp_home_;
    // Must stay declared after temp_home_, because members are initialized in declaration order
    // and this one is bound from it.
    const fs::path& home_ = temp_home_.dir();
    mode_t saved_umask_ = 022;
};

TEST_F(SettingsFileTest, LocationIsUnderHome) {
    EXPECT_EQ(SavedSettings::config_path(), home_ / ".config/korvane/depthdeck-gui.json");
}

TEST_F(SettingsFileTest, NoLocationWithoutHomeOrWithNonUtf8Home) {
    ::unsetenv("HOME");
    EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
    // With no location, load falls back to the all-absent value instead of reporting an error.
    EXPECT_EQ(SavedSettings::load(), SavedSettings{});
    ::setenv("HOME", (home_.string() + "/\xFF").c_str(), 1);
    EXPECT_EQ(SavedSettings::config_path(), std::nullopt);
}

// An empty or relative HOME is no location: nothing is read from or written under the current
// directory, also when a file is planted there.
TEST_F(SettingsFileTest, NoLocationWithEmptyOrRelativeHome) {
    const fs::path cwd = fs::current_path();
    // Relative paths resolve against the current directory, so moving there makes the planted
    // files reachable for an implementation that accepts such a HOME.
    fs::current_path(home_);
    const fs::path planted = home_ / "relative" / ".config" / "korvane";
    fs::create_directories(planted);
    write(planted / "depthdeck-gui.json", SavedSettings::render("ws://planted", "k", "ws://l"));
    // This second plant covers the empty HOME, where a plain join could end up at .config/korvane
    // under the current directory; the first one covers the three spellings of "relative".
    fs::create_directories(home_ / ".config" / "korvane");
    write(file(), SavedSettings::render("ws://planted", "k", "ws://l"));
    for (const char* home : {"", "relative", "./relative", "relative/"}) {
        ::setenv("HOME", home, 1);
        EXPECT_EQ(SavedSettings::config_path(), std::nullopt) << '"' << home << '"';
        EXPECT_EQ(SavedSettings::load(), SavedSettings{}) << '"' << home << '"';
        // For save, std::nullopt means no error. Having nowhere to write counts as success, so
        // only the file checks after the loop show that nothing was written.
        EXPECT_EQ(SavedSettings::save("ws://r", "secret", "ws://l"), std::nullopt);
    }
    // The current directory is shared by the whole process and must be restored for later tests.
    fs::current_path(cwd);
    EXPECT_EQ(read(file()), SavedSettings::render("ws://planted", "k", "ws://l"));
    EXPECT_EQ(read(planted / "depthdeck-gui.json"),
              SavedSettings::render("ws://planted", "k", "ws://l"));
}

TEST_F(SettingsFileTest, SaveWithoutHomeSucceedsAndWritesNothing) {
    ::unsetenv("HOME");
    EXPECT_EQ(SavedSettings::save("ws://r", "k", "ws://l"), std::nullopt);
    // The return value alone cannot tell a skipped save from a completed one, so the directory is
    // inspected.
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SettingsFileTest, SaveCreatesDirectoriesAndPrivateFile) {
    ASSERT_EQ(SavedSettings::save("wss://r/l2", std::nullopt, "wss://r/luld"), std::nullopt);
    EXPECT_EQ(read(file()), SavedSettings::render("wss://r/l2", std::nullopt, "wss://r/luld"));
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_EQ(mode(dir()), 0755u);  // 0777 less the umask
    EXPECT_EQ(mode(home_ / ".config"), 0755u);
    // Any temporary file left behind by the save would show up as a second entry.
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"depthdeck-gui.json"});
    EXPECT_EQ(SavedSettings::load(), settings("wss://r/l2", std::nullopt, "wss://r/luld"));
}

TEST_F(SettingsFileTest, FileIsPrivateWhateverTheUmask) {
    // The order matters: the first save creates the directories under mask 0000. Had 0277 come
    // first, new directories would get 0777 less 0277 = 0500, without the owner write permission
    // needed to create files in them. That mask would also strip owner write from a new file, yet
    // 0600 is still expected.
    for (mode_t mask : {0000, 0077, 0277}) {
        ::umask(mask);
        ASSERT_EQ(SavedSettings::save("r", "k", "l"), std::nullopt);
        EXPECT_EQ(mode(file()), 0600u) << "umask " << mask;
    }
}

TEST_F(SettingsFileTest, SavingTwiceWritesTheSameBytesWithoutNewline) {
    ASSERT_EQ(SavedSettings::save("r", "k\xC3\xA9y", "l"), std::nullopt);
    const std::string first = read(file());
    ASSERT_EQ(SavedSettings::save("r", "k\xC3\xA9y", "l"), std::nullopt);
    EXPECT_EQ(read(file()), first);
    // Calling back() on an empty string is undefined, so this has to stop the test first.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), '}');
    EXPECT_EQ(SavedSettings::load(), settings("r", "k\xC3\xA9y", "l"));
}

TEST_F(SettingsFileTest, ExistingWideFileIsReplacedAndNarrowed) {
    fs::create_directories(dir());
    write(file(), "not json at all");
    // Sets the wide mode explicitly, so the 0600 check after the save proves that the old file's
    // permissions are not carried over.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    EXPECT_EQ(SavedSettings::load(), SavedSettings{});

    ASSERT_EQ(SavedSettings::save("r2", "k2", "l2"), std::nullopt);
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_EQ(SavedSettings::load(), settings("r2", "k2", "l2"));
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"depthdeck-gui.json"});
}

TEST_F(SettingsFileTest, LoadReadsPartialFileAndIgnoresBadOnes) {
    fs::create_directories(dir());
    // The last case puts a stray brace after a complete object; the readable remote in front of it
    // must not survive. Likewise, a wrongly typed remote takes the valid api_key down with it.
    struct Case {
        std::string text;
        SavedSettings expected;
    };
    const std::vector<Case> cases = {
        {R"({"remote":"ws://only"})", settings("ws://only", std::nullopt, std::nullopt)},
        {R"({"remote":"ws://x","api_key":null,"note":"hi"})",
         settings("ws://x", std::nullopt, std::nullopt)},
        {R"({"remote":5,"api_key":"k"})", SavedSettings{}},
        {R"({"remote":"ws://x"})" "\n}", SavedSettings{}},
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        EXPECT_EQ(SavedSettings::load(), c.expected) << c.text;
    }
}

TEST_F(SettingsFileTest, LoadOfMissingOrUnreadableFileIsAbsent) {
    EXPECT_EQ(SavedSettings::load(), SavedSettings{});  // nothing there at all
    fs::create_directories(file());                     // a directory where the file belongs
    EXPECT_EQ(SavedSettings::load(), SavedSettings{});
}

TEST_F(SettingsFileTest, DirectoryCreationFailureReturnsOsText) {
    // A regular file in the middle of the path makes creating the directory below it fail with
    // ENOTDIR.
    write(home_ / ".config", "a regular file where a directory belongs");
    const auto error = SavedSettings::save("r", std::nullopt, "l");
    ASSERT_TRUE(error.has_value());
    // The returned error is exactly the system's message text, with no path or prefix added.
    EXPECT_EQ(*error, std::generic_category().message(ENOTDIR));
    EXPECT_EQ(read(home_ / ".config"), "a regular file where a directory belongs");
}

TEST_F(SettingsFileTest, RenameFailureReturnsOsTextAndRemovesTemporaryFile) {
    // The parent directory exists and is writable, so the save gets as far as renaming its
    // temporary file. Renaming a file onto a directory fails with EISDIR.
    fs::create_directories(file());  // the target name is taken by a directory
    const auto error = SavedSettings::save("r", std::nullopt, "l");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, std::generic_category().message(EISDIR));
    // The one remaining entry is the blocking directory itself, which shows the temporary file was
    // removed after the failure.
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"depthdeck-gui.json"});
}

// A write that fails part-way (here: the file-size limit) leaves the previous file untouched.
TEST_F(SettingsFileTest, FailedWriteKeepsPreviousFile) {
    ASSERT_EQ(SavedSettings::save("old", "k", "l"), std::nullopt);
    const std::string before = read(file());

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ terminates the process. While it is ignored, a write beyond the limit
    // fails with EFBIG, which save can then report.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, because an unprivileged process may raise that again up to
    // the unchanged hard limit. The text to be saved is over 1000 bytes, far beyond 16.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto error = SavedSettings::save(std::string(1000, 'n'), std::nullopt, "l");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    // Checked only after the limit and signal handler are restored, since a failed ASSERT returns
    // at once and would leave both changed for the rest of the process.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, std::generic_category().message(EFBIG));
    EXPECT_EQ(read(file()), before);
    EXPECT_EQ(dir_entries(), std::vector<std::string>{"depthdeck-gui.json"});
}

}  // namespace
}  // namespace depthdeck
