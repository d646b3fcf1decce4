// Tests of the view file: reading and clamping its values, writing it (unknown keys kept,
// atomic replacement, owner-only mode), fitting the window to the monitors, the zoom steps, and
// the store that writes changes at most once per interval and once more at close.
#include "backend/view_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/view_store.hpp"
#include "log_capture.hpp"
#include "runtime_pool.hpp"

namespace depthdeck {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Checks the view functions on plain strings and values where it can, mostly through tables whose
// rows become named test cases, and on real files where the disk matters. A test that needs files
// works in its own TempDir, a new directory that is removed with its contents when the object goes
// out of scope. Tests of loading write the file first and only then start a LogCapture, so the
// lines they count come from the load alone. What was written is read back either as raw text or
// through parse_view. The store tests share a fixture with a directory and an executor, and count
// writes.
class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "depthdeck-view-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer of our
        // own, which templ.data() gives.
        dir_ = fs::path(::mkdtemp(templ.data()));
    }
    ~TempDir() {
        // The overload with an error code does not throw on a file system error; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

std::string slurp(const fs::path& path) {
    // Binary mode and raw stream iterators keep every byte, blanks and newlines included, so
    // results can be compared with exact text. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // text is in the file when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> dir_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order; sorting makes the list comparable. Names starting
    // with a dot are listed too.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(ViewParse, EmptyObjectGivesTheDefaults) {
    const auto read = parse_view("{}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state, ViewState{});
    EXPECT_TRUE(read->adjusted.empty());
}

TEST(ViewParse, ReadsEveryKnownKey) {
    // The values lie inside their ranges and differ from the defaults, so a key that was ignored
    // would show up below. A negative window_y is legal, since a monitor can lie above the origin.
    const auto read = parse_view(R"({"window_width": 900, "window_height": 600,
        "window_x": 40, "window_y": -20, "depth": 22, "stats_visible": false,
        "always_on_top": true, "luld_enabled": true, "zoom_percent": 130,
        "last_symbol": "ABAT", "options": {"chart": {"visible": true}}})");
    ASSERT_TRUE(read);
    const ViewState& v = read->state;
    EXPECT_EQ(v.width, 900);
    EXPECT_EQ(v.height, 600);
    EXPECT_EQ(v.x, 40);
    EXPECT_EQ(v.y, -20);
    EXPECT_EQ(v.depth, 22u);
    EXPECT_FALSE(v.stats_visible);
    EXPECT_TRUE(v.always_on_top);
    EXPECT_TRUE(v.luld_enabled);
    EXPECT_EQ(v.zoom_percent, 130);
    EXPECT_EQ(v.last_symbol, "ABAT");
    // The object is wrapped in a json::value so that both sides have the same type; the comparison
    // does not depend on the order of keys.
    EXPECT_EQ(json::value(v.options), json::parse(R"({"chart": {"visible": true}})"));
    EXPECT_TRUE(read->adjusted.empty());
}

struct ClampCase {
    const char* name;
    std::string text;
    std::function<void(ViewState&)> expected_change;  // applied to the defaults
    // Names of the keys expected to be reported, in any order; empty when the input counts as
    // usable although it sets nothing.
    std::vector<std::string> adjusted;
};

// Each row gives a text, the change it should make to a default ViewState and the keys to be
// reported. Ranges pull a value to the nearest end: depth 3 gives 10 and 500 gives 50, zoom 5
// gives 50 and 1000 gives 300. Zoom also snaps to steps of ten, so 124 gives 120, and a snapped or
// rounded value is reported just like a clamped one.
std::vector<ClampCase> clamp_cases() {
    // Width and height, like x and y, count only as pairs: with one of them missing neither is
    // set, and the missing key is the one reported. A value of the wrong type leaves the default
    // in place. Null is a wrong type for zoom_percent but a proper "no symbol" for last_symbol, so
    // only the former is reported. The width 1e12 does not fit in a 32-bit int, so that row also
    // covers bounding a number before it is narrowed.
    return {
        {"depth_3_becomes_10", R"({"depth": 3})", [](ViewState& v) { v.depth = 10; }, {"depth"}},
        {"depth_500_becomes_50", R"({"depth": 500})", [](ViewState& v) { v.depth = 50; }, {"depth"}},
        {"negative_depth_becomes_10", R"({"depth": -4})", [](ViewState& v) { v.depth = 10; }, {"depth"}},
        {"zoom_1000_becomes_300", R"({"zoom_percent": 1000})",
         [](ViewState& v) { v.zoom_percent = 300; }, {"zoom_percent"}},
        {"zoom_5_becomes_50", R"({"zoom_percent": 5})",
         [](ViewState& v) { v.zoom_percent = 50; }, {"zoom_percent"}},
        {"zoom_off_step_is_rounded", R"({"zoom_percent": 124})",
         [](ViewState& v) { v.zoom_percent = 120; }, {"zoom_percent"}},
        {"fraction_is_rounded", R"({"depth": 20.4})", [](ViewState& v) { v.depth = 20; }, {"depth"}},
        {"tiny_window_becomes_minimum", R"({"window_width": 10, "window_height": 20})",
         [](ViewState& v) { v.width = 500; v.height = 300; }, {"window_width", "window_height"}},
        {"huge_window_is_bounded", R"({"window_width": 1e12, "window_height": 800})",
         [](ViewState& v) { v.width = 32767; v.height = 800; }, {"window_width"}},
        {"width_without_height_is_dropped", R"({"window_width": 900})",
         [](ViewState&) {}, {"window_height"}},
        {"x_without_y_is_dropped", R"({"window_x": 5})", [](ViewState&) {}, {"window_y"}},
        {"wrong_types_give_defaults",
         R"({"depth": "20", "stats_visible": 0, "always_on_top": "yes", "zoom_percent": null,
             "options": [1], "last_symbol": 7})",
         [](ViewState&) {},
         {"depth", "stats_visible", "always_on_top", "zoom_percent", "last_symbol", "options"}},
        {"symbol_with_blank_is_dropped", R"({"last_symbol": "AB AT"})", [](ViewState&) {},
         {"last_symbol"}},
        {"overlong_symbol_is_dropped", R"({"last_symbol": ")" + std::string(33, 'A') + R"("})",
         [](ViewState&) {}, {"last_symbol"}},
        {"null_symbol_is_no_symbol", R"({"last_symbol": null})", [](ViewState&) {}, {}},
    };
}

class ViewClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ViewClamp, ReplacesUnusableValuesAndNamesThem) {
    const ClampCase& c = GetParam();
    const auto read = parse_view(c.text);
    ASSERT_TRUE(read) << c.text;
    // Starting from the defaults and applying one change means the comparison also fails if
    // parse_view touched a field the row does not mention.
    ViewState expected;
    c.expected_change(expected);
    EXPECT_EQ(read->state, expected);
    // Both lists are copied and sorted, as the order in which keys are reported is not part of
    // this check.
    auto adjusted = read->adjusted;
    auto wanted = c.adjusted;
    std::sort(adjusted.begin(), adjusted.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(adjusted, wanted);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ViewClamp, ::testing::ValuesIn(clamp_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewParse, RejectsWhatIsNotAJsonObject) {
    // Arrays, a number and a string are valid JSON but not objects. The others break the syntax:
    // cut off, a trailing comma, text after the object, or the byte 0xff, which cannot occur in
    // UTF-8.
    for (const std::string& text : std::vector<std::string>{"", "   ", "nope", "[]", "[1,2,3]", "42", "\"x\"", "{", "{\"depth\": 20,}",
          "{} trailing", std::string("{\"last_symbol\": \"A\xff\"}")}) {
        EXPECT_FALSE(parse_view(text)) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(ViewRender, RoundTripsEveryValueAndKeepsUnknownKeys) {
    // The sizes and positions come in full pairs and the zoom is on a step, so parsing changes
    // none of them and a difference after the round trip must come from writing or rereading.
    const auto read = parse_view(R"({"depth": 31, "future_panel": {"width": 3, "tabs": ["a"]},
        "theme": "light", "options": {"tape": {"rows": 50}}, "window_x": 1, "window_y": 2,
        "window_width": 801, "window_height": 402, "zoom_percent": 90, "last_symbol": "XYZ"})");
    ASSERT_TRUE(read);
    const std::string text = render_view(read->state);
    const auto again = parse_view(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, read->state);
    // Equal states would also result if parse_view had dropped the unknown keys both times, so the
    // written text is examined directly as well.
    const json::value written = json::parse(text);
    EXPECT_EQ(written.at("future_panel"), json::parse(R"({"width": 3, "tabs": ["a"]})"));
    EXPECT_EQ(written.at("theme"), "light");
    EXPECT_EQ(written.at("options"), json::parse(R"({"tape": {"rows": 50}})"));
}

TEST(ViewRender, DefaultsAreWrittenOneKeyPerLine) {
    // This pins the default values, the order of keys and the final newline. Size and position are
    // unset by default and their keys are left out, while a missing symbol is written as null,
    // which parse_view accepts without reporting it.
    EXPECT_EQ(render_view(ViewState{}),
              "{\n"
              "  \"depth\": 15,\n"
              "  \"stats_visible\": true,\n"
              "  \"always_on_top\": false,\n"
              "  \"luld_enabled\": false,\n"
              "  \"zoom_percent\": 100,\n"
              "  \"last_symbol\": null,\n"
              "  \"options\": {}\n"
              "}\n");
}

TEST(ViewSave, ReplacesTheFileAtomicallyWithOwnerOnlyMode) {
    TempDir tmp;
    const fs::path path = tmp.dir() / ".config" / "korvane" / "depthdeck-view.json";
    // The old file gets mode 0644 next, so the 0600 found after the save cannot have been
    // inherited from it.
    write_text(path, "{\"depth\": 20}");
    ::chmod(path.c_str(), 0644);
    // A second name for the old file: an in-place rewrite would change it too, a rename
    // leaves it as it was.
    const fs::path old_link = tmp.dir() / "old-view.json";
    ASSERT_EQ(::link(path.c_str(), old_link.c_str()), 0);

    ViewState view;
    view.depth = 40;
    // An empty optional means success; on failure it holds the message.
    ASSERT_EQ(save_view_file(path, view), std::nullopt);

    EXPECT_EQ(slurp(path), render_view(view));
    EXPECT_EQ(slurp(old_link), "{\"depth\": 20}");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits together with
    // setuid, setgid and sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir_entries(path.parent_path()), std::vector<std::string>{"depthdeck-view.json"})
        << "no temporary file is left behind";
}

TEST(ViewSave, ReportsTheFailureWhenTheDirectoryCannotBeMade) {
    TempDir tmp;
    // A regular file in the middle of the path makes creating the directory fail for every user.
    // Taking away permissions instead would not stop root.
    write_text(tmp.dir() / "blocker", "a file where the directory should be");
    const auto failure = save_view_file(tmp.dir() / "blocker" / "depthdeck-view.json", ViewState{});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
}

// ---------------------------------------------------------------------------------------------
// Loading with its log lines

struct LoadCase {
    const char* name;
    std::optional<std::string> content;  // none: no file
    // Permissions set after the file is written; unused when there is no content. Mode 0 makes the
    // file exist but unreadable.
    int mode;
    const char* warning;  // part of the one WARN line
};

class ViewLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ViewLoad, FallsBackToTheDefaultsWithOneWarning) {
    const LoadCase& c = GetParam();
    // Root bypasses the permission bits: the load would succeed without a warning and the case
    // would fail for no fault of the code.
    if (c.mode == 0 && ::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDir tmp;
    const fs::path path = tmp.dir() / "depthdeck-view.json";
    if (c.content) {
        // The content has to be written before the mode is changed, because a file with mode 0
        // could not be opened for writing afterwards.
        write_text(path, *c.content);
        ::chmod(path.c_str(), static_cast<mode_t>(c.mode));
    }
    testing::LogCapture logs;
    EXPECT_EQ(load_view_file(path), ViewState{});
    const auto lines = logs.lines();
    // ASSERT stops the test here if the count is wrong, so lines[0] below is never read from an
    // empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_NE(lines[0].text.find(c.warning), std::string::npos) << lines[0].text;
}

// A cut-off text and a well-formed array are both reported as malformed; a missing file and an
// unreadable one each have their own wording.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLoad,
    ::testing::Values(LoadCase{"missing", std::nullopt, 0600, "not found"},
                      LoadCase{"unreadable", std::string("{}"), 0, "cannot be read"},
                      LoadCase{"malformed", std::string("{\"depth\": "), 0600, "malformed"},
                      LoadCase{"not_an_object", std::string("[15]"), 0600, "malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewLoadTest, NamesTheAdjustedValuesInOneWarning) {
    TempDir tmp;
    const fs::path path = tmp.dir() / "depthdeck-view.json";
    // Two values out of range and one good one: the good one must survive, so a bad value costs
    // only itself and not the whole file.
    write_text(path, R"({"depth": 3, "zoom_percent": 1000, "stats_visible": false})");
    testing::LogCapture logs;
    const ViewState view = load_view_file(path);
    EXPECT_EQ(view.depth, 10u);
    EXPECT_EQ(view.zoom_percent, 300);
    EXPECT_FALSE(view.stats_visible);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    // Both keys appear in a single line, joined by a comma and a blank, rather than in one warning
    // each.
    EXPECT_NE(lines[0].text.find("depth, zoom_percent"), std::string::npos) << lines[0].text;
}

// A view file larger than the bound is not read: it is set aside as ".bad" (so that no save
// replaces it), the defaults are used, and one WARN line says so.
TEST(ViewLoadTest, AFileOverTheBoundIsSetAsideAndTheDefaultsUsed) {
    TempDir tmp;
    const fs::path path = tmp.dir() / "depthdeck-view.json";
    // The padding alone is as long as the bound, and the 24 characters around it push the text
    // over. Depth 30 differs from the default 15, so a file that was parsed after all would fail
    // the comparison below.
    const std::string huge = R"({"depth": 30, "pad": ")" + std::string(kMaxViewFileBytes, 'x') + "\"}";
    write_text(path, huge);
    testing::LogCapture logs;
    EXPECT_EQ(load_view_file(path), ViewState{});
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_NE(lines[0].text.find("kept aside as " + path.string() + ".bad"), std::string::npos) << lines[0].text;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slurp(path.string() + ".bad"), huge);

    // Just under the bound it is read as usual.
    const std::string fits = R"({"depth": 30, "p": ")" + std::string(kMaxViewFileBytes - 40, 'x') + "\"}";
    // The text around the padding takes 22 characters, so the whole is kMaxViewFileBytes - 40 +
    // 22, which is 18 below the bound. The assertion guards this sum should the text be edited.
    ASSERT_LE(fits.size(), kMaxViewFileBytes);
    write_text(path, fits);
    EXPECT_EQ(load_view_file(path).depth, 30u);
}

// Keys of other versions are kept only within a small budget (count and bytes), in file order;
// the rest are dropped and counted in the one WARN line. Options are bounded as the page's
// command bounds them.
TEST(ViewLoadTest, UnknownKeysAndOptionsAreKeptWithinTheirBudget) {
    TempDir tmp;
    const fs::path path = tmp.dir() / "depthdeck-view.json";
    json::object file{{"depth", 20}};
    // json::object keeps insertion order and serialize follows it, so the file lists future_0 to
    // future_99 in sequence. That lets the checks below name the first and the last key that must
    // be kept.
    for (int i = 0; i < 100; ++i) file["future_" + std::to_string(i)] = i;
    write_text(path, json::serialize(file));
    testing::LogCapture logs;
    ViewState view = load_view_file(path);
    EXPECT_EQ(view.depth, 20u);
    ASSERT_EQ(view.unknown.size(), kMaxUnknownViewKeys);
    EXPECT_TRUE(view.unknown.contains("future_0"));
    EXPECT_TRUE(view.unknown.contains("future_" + std::to_string(kMaxUnknownViewKeys - 1)));
    ASSERT_EQ(logs.lines().size(), 1u);
    // The known key depth does not count against the budget: the number dropped is taken from the
    // 100 unknown keys alone.
    EXPECT_NE(logs.lines()[0].text.find(std::to_string(100 - kMaxUnknownViewKeys) + " unknown keys dropped"),
              std::string::npos)
        << logs.lines()[0].text;

    // A few large values: the byte budget holds.
    json::object large;
    // Ten values of 6000 characters come to about 60000 bytes, of which only the first two
    // entries, some 12000 bytes, are kept.
    for (int i = 0; i < 10; ++i) large["big_" + std::to_string(i)] = std::string(6000, 'y');
    // The blob by itself is as long as the limit, so with its key and braces the options exceed
    // it. They are then dropped as a whole, not shortened, and reported.
    large["options"] = json::object{{"blob", std::string(kMaxViewOptionsBytes, 'z')}};
    auto read = parse_view(json::serialize(large));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state.unknown.size(), 2u);
    EXPECT_TRUE(read->state.options.empty());
    EXPECT_NE(std::find(read->adjusted.begin(), read->adjusted.end(), "options"), read->adjusted.end());
    // The extra 1024 bytes leave room for the known keys and the layout of the text.
    EXPECT_LE(render_view(read->state).size(), kMaxUnknownViewBytes + kMaxViewOptionsBytes + 1024);
}

// A number too large for a double reads as an infinity, which JSON cannot write back: an unknown
// key or options holding one are dropped, so the next save stays readable.
TEST(ViewParse, ValuesThatCannotBeWrittenBackAreDropped) {
    // One infinity deep inside a value is enough to lose the whole top-level key: "nested" goes
    // although its array also holds a good number. The finite "kept" stays.
    const auto read = parse_view(R"({"depth": 20, "future": 2e308, "nested": {"a": [1, -1e999]},)"
                                 R"( "kept": 1.5, "options": {"block_size": 1e400}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->state.depth, 20u);
    EXPECT_EQ(read->state.unknown, json::object({{"kept", 1.5}}));
    EXPECT_TRUE(read->state.options.empty());
    const auto reread = parse_view(render_view(read->state));
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->state, read->state);
    EXPECT_TRUE(reread->adjusted.empty());
}

TEST(ViewLoadTest, AGoodFileLogsNothing) {
    TempDir tmp;
    const fs::path path = tmp.dir() / "depthdeck-view.json";
    // Keys that are absent are not worth a warning: only depth is given here, and the rest take
    // their defaults silently.
    write_text(path, R"({"depth": 30})");
    testing::LogCapture logs;
    EXPECT_EQ(load_view_file(path).depth, 30u);
    EXPECT_TRUE(logs.lines().empty());
}

TEST(ViewPath, BesideTheSettingsFileOnlyForAnAbsoluteHome) {
    const char* old = std::getenv("HOME");
    // The value is copied because the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", "/home/trader", 1);
    EXPECT_EQ(view_file_path(), fs::path("/home/trader/.config/korvane/depthdeck-view.json"));
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(view_file_path(), std::nullopt);
    ::unsetenv("HOME");
    EXPECT_EQ(view_file_path(), std::nullopt);
    // The environment belongs to the whole process, so later tests need the old value back. If
    // HOME was not set at the start, it stays unset.
    if (saved) ::setenv("HOME", saved->c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Window placement and zoom

struct PlaceCase {
    const char* name;
    // Unset values are written as {} in the table; the four stand in the same order as in the
    // expected placement.
    std::optional<int> width, height, x, y;
    std::vector<ScreenRect> monitors;
    WindowPlacement expected;
};

// Position first, then size. The two screens touch without overlapping: the laptop covers x from 0
// to 1279 and the right screen begins at 1280.
const ScreenRect kLaptop{0, 0, 1280, 800};
const ScreenRect kRightScreen{1280, 0, 1920, 1080};

class PlaceWindow : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceWindow, FitsTheWindowOnAMonitor) {
    const PlaceCase& c = GetParam();
    ViewState view;
    view.width = c.width;
    view.height = c.height;
    view.x = c.x;
    view.y = c.y;
    EXPECT_EQ(place_window(view, c.monitors), c.expected);
}

// partly_off: 1000 + 900 passes the right edge at 1280, so x becomes 1280 - 900 = 380, and
// likewise y becomes 800 - 600 = 200. mostly_on_the_second: from x 1200 only 80 of the 1900
// columns are on the laptop, so the window is moved to 1280. A window that touches no monitor
// keeps its size and loses its position. The minimum of 500 x 300 wins even over a screen of 400 x
// 240.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceWindow,
    ::testing::Values(
        PlaceCase{"nothing_remembered", {}, {}, {}, {}, {kLaptop}, {760, 450, {}, {}}},
        PlaceCase{"fits_as_remembered", 900, 600, 100, 50, {kLaptop}, {900, 600, 100, 50}},
        PlaceCase{"larger_than_the_screen", 5000, 4000, 0, 0, {kLaptop}, {1280, 800, 0, 0}},
        PlaceCase{"off_every_monitor_loses_its_position", 900, 600, 9000, 9000,
                  {kLaptop, kRightScreen}, {900, 600, {}, {}}},
        PlaceCase{"left_of_the_screen_loses_its_position", 900, 600, -2000, 10, {kLaptop},
                  {900, 600, {}, {}}},
        PlaceCase{"partly_off_is_moved_on", 900, 600, 1000, 500, {kLaptop},
                  {900, 600, 380, 200}},
        PlaceCase{"on_the_second_monitor", 1500, 900, 1400, 100, {kLaptop, kRightScreen},
                  {1500, 900, 1400, 100}},
        PlaceCase{"mostly_on_the_second_monitor_fits_there", 1900, 1000, 1200, 0,
                  {kLaptop, kRightScreen}, {1900, 1000, 1280, 0}},
        PlaceCase{"screen_smaller_than_the_minimum", 900, 600, {}, {},
                  {ScreenRect{0, 0, 400, 240}}, {500, 300, {}, {}}},
        PlaceCase{"no_monitor_known_keeps_the_size_not_the_position", 2000, 1500, 5, 5, {},
                  {2000, 1500, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StepZoom, TenPercentStepsBetweenFiftyAndThreeHundred) {
    struct Case {
        int from, direction, to;
    };
    // Steps at either end stay there, 290 and 60 land exactly on the ends, and direction 0 goes
    // back to 100 from any zoom, here from 170.
    for (const Case c : {Case{100, 1, 110}, Case{100, -1, 90}, Case{300, 1, 300}, Case{50, -1, 50},
                         Case{290, 1, 300}, Case{60, -1, 50}, Case{170, 0, 100}}) {
        EXPECT_EQ(step_zoom(c.from, c.direction), c.to) << c.from << " " << c.direction;
    }
}

// ---------------------------------------------------------------------------------------------
// The store

class ViewStoreTest : public ::testing::Test {
protected:
    fs::path path() const { return tmp.dir() / "depthdeck-view.json"; }

    // Declared before the pool and therefore destroyed after it, so the directory is still there
    // while the pool shuts down.
    TempDir tmp;
    testing::RuntimePool pool{2};
};

TEST_F(ViewStoreTest, ManyChangesInOneIntervalGiveOneWrite) {
    auto store = ViewStore::create(pool.executor(), path(), ViewState{}, 1000ms);
    // Twenty updates, ending at 30. They must finish within the 1000 ms interval for the two
    // checks after the loop to hold.
    for (std::size_t depth = 11; depth <= 30; ++depth) {
        store->update([&](ViewState& v) { v.depth = depth; });
    }
    EXPECT_EQ(store->writes(), 0u) << "the first change waits for the interval";
    EXPECT_FALSE(fs::exists(path()));
    // Polling with a generous limit lets the test go on soon after the write, yet does not fail on
    // a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (store->writes() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // Longer than the interval, so a second timed write would have happened by the end of the
    // sleep.
    std::this_thread::sleep_for(1200ms);  // no second write follows
    EXPECT_EQ(store->writes(), 1u);
    const auto read = parse_view(slurp(path()));
    ASSERT_TRUE(read);
    // The file holds the last value, not the one that started the interval.
    EXPECT_EQ(read->state.depth, 30u);
}

TEST_F(ViewStoreTest, FlushWritesAtOnceAndOnlyWhenSomethingChanged) {
    ViewState initial = parse_view(R"({"kept_from_a_newer_version": [1, 2]})")->state;
    // With an interval of one hour no timed write can fall into the test, so each counted write
    // comes from a flush.
    auto store = ViewStore::create(pool.executor(), path(), initial, 1h);
    store->flush();
    EXPECT_EQ(store->writes(), 0u) << "nothing changed";
    store->update([](ViewState& v) { v.depth = 15; });  // the value it already has
    store->flush();
    EXPECT_EQ(store->writes(), 0u);

    store->update([](ViewState& v) { v.zoom_percent = 120; });
    store->flush();
    EXPECT_EQ(store->writes(), 1u);
    const auto written = json::parse(slurp(path()));
    EXPECT_EQ(written.at("zoom_percent"), 120);
    EXPECT_EQ(written.at("kept_from_a_newer_version"), json::parse("[1, 2]"));
    // The previous flush left nothing pending, so this one must not write again.
    store->flush();
    EXPECT_EQ(store->writes(), 1u);
}

TEST_F(ViewStoreTest, WithoutALocationNothingIsWritten) {
    // Without a path the store still keeps changes in memory, as get() shows below, but has
    // nowhere to write them.
    auto store = ViewStore::create(pool.executor(), std::nullopt, ViewState{}, 10ms);
    store->update([](ViewState& v) { v.always_on_top = true; });
    store->flush();
    EXPECT_TRUE(store->get().always_on_top);
    EXPECT_EQ(store->writes(), 0u);
    EXPECT_TRUE(dir_entries(tmp.dir()).empty());
}

}  // namespace
}  // namespace depthdeck
