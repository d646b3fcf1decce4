// What the viewer remembers about its own window between runs, in the view file
// HOME/.config/korvane/depthdeck-view.json beside the settings file: window size and position,
// display depth, the Stats, AOT and LULD switches, the font zoom, the last symbol and the view
// options of the page's features. Keys this version does not know are kept and written back,
// within a small budget. The file is bounded: one larger than kMaxViewFileBytes is not read.
// Thread-safety: plain records and functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace depthdeck {

inline constexpr int kDefaultWindowWidth = 760;
inline constexpr int kDefaultWindowHeight = 450;
inline constexpr int kMinWindowWidth = 500;
inline constexpr int kMinWindowHeight = 300;
inline constexpr std::size_t kMinViewDepth = 10;
inline constexpr std::size_t kMaxViewDepth = 50;
inline constexpr std::size_t kDefaultViewDepth = 15;
inline constexpr int kMinZoomPercent = 50;
inline constexpr int kMaxZoomPercent = 300;
inline constexpr int kZoomStepPercent = 10;
// A view file is a few hundred bytes; a larger one than this is set aside as "<name>.bad".
inline constexpr std::size_t kMaxViewFileBytes = 1024 * 1024;
// The page's view options, as compact JSON, are at most this large.
inline constexpr std::size_t kMaxViewOptionsBytes = 16 * 1024;
// Keys of other versions kept: at most this many, of at most this many bytes together (as
// compact JSON, key and value); the rest are dropped, in file order.
inline constexpr std::size_t kMaxUnknownViewKeys = 32;
inline constexpr std::size_t kMaxUnknownViewBytes = 16 * 1024;

struct ViewState {
    std::optional<int> width;   // the window's inner size; none: the default size
    std::optional<int> height;
    std::optional<int> x;       // the window's position (X11 only); none: the window manager's
    std::optional<int> y;
    std::size_t depth = kDefaultViewDepth;
    bool stats_visible = true;
    bool always_on_top = false;
    bool luld_enabled = false;
    int zoom_percent = 100;
    std::optional<std::string> last_symbol;
    boost::json::object options;  // view options of the page's features, stored as given
    boost::json::object unknown;  // keys of other versions, written back unchanged

    bool operator==(const ViewState&) const = default;
};

// The result of reading view-file text: the state, with every value in its usable range, and
// the keys whose value had the wrong type or was out of range.
struct ViewRead {
    ViewState state;
    std::vector<std::string> adjusted;
};

// The file's location beside the settings file; none unless HOME is an absolute UTF-8 path.
std::optional<std::filesystem::path> view_file_path();

// Parses file text; nothing when it is not UTF-8, not JSON or not a JSON object.
std::optional<ViewRead> parse_view(std::string_view text);

// The file's text: two-space indented, one key per line, unknown keys last.
std::string render_view(const ViewState& view);

// Reads the file at `path` (none: no location). A missing, unreadable or malformed file gives
// the defaults and one WARN line, and so does one larger than kMaxViewFileBytes, which is renamed
// to "<name>.bad" (replacing an older one) so that it is neither read nor rewritten; adjusted
// values (and dropped keys) one WARN line naming them.
ViewState load_view_file(const std::optional<std::filesystem::path>& path);

// Replaces the file atomically (mode 0600); nothing on success, else the error text.
std::optional<std::string> save_view_file(const std::filesystem::path& path, const ViewState& view);

// Whether `symbol` can be remembered as the last symbol: 1 to 32 printable ASCII characters
// without blanks.
bool is_usable_symbol(std::string_view symbol);

// The zoom one step in `direction` (+1 larger, -1 smaller) within 50-300 %; 0 resets to 100 %.
int step_zoom(int percent, int direction);

// A rectangle of the screen in logical pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where and how large the window opens.
struct WindowPlacement {
    int width = kDefaultWindowWidth;
    int height = kDefaultWindowHeight;
    std::optional<int> x;
    std::optional<int> y;
    bool operator==(const WindowPlacement&) const = default;
};

// The remembered size and position fitted to the monitors' work areas (primary first): no
// larger than the monitor it opens on, and entirely on the monitor it overlaps most; a position
// off every monitor, or with no monitor known, is dropped so that the window manager places
// the window.
WindowPlacement place_window(const ViewState& view, const std::vector<ScreenRect>& monitors);

}  // namespace depthdeck
