/*
 * Converts the remembered view between ViewState and JSON text, reads and writes its file, and
 * fits a remembered window to the monitors present. load_view_file checks the size, reads the text
 * and passes it to parse_view, whose Reader judges each value separately, so that a bad one falls
 * back to its default or the nearest limit while the others are still used. What was changed
 * travels back in ViewRead::adjusted and ends in one warning. save_view_file goes the other way
 * through render_view. Both directions treat width and height, and likewise x and y, as pairs that
 * count only when complete.
 */
#include "backend/view_file.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "backend/private_file.hpp"
#include "backend/settings_file.hpp"
#include "depthdeck/log.hpp"

namespace depthdeck {
namespace {

namespace json = boost::json;

constexpr const char* kFileName = "depthdeck-view.json";
// Coordinates and sizes beyond what any screen has are not window geometry.
constexpr int kMaxCoordinate = 32767;
constexpr std::size_t kMaxSymbolLength = 32;

// The keys of the file, in written order.
constexpr const char* kWidth = "window_width";
constexpr const char* kHeight = "window_height";
constexpr const char* kX = "window_x";
constexpr const char* kY = "window_y";
constexpr const char* kDepth = "depth";
constexpr const char* kStats = "stats_visible";
constexpr const char* kAot = "always_on_top";
constexpr const char* kLuld = "luld_enabled";
constexpr const char* kZoom = "zoom_percent";
constexpr const char* kSymbol = "last_symbol";
constexpr const char* kOptions = "options";

// The list has to hold each key that parse_view reads. One left out would also be collected as
// unknown, and render_view would then write it twice.
bool is_known_key(std::string_view key) {
    for (const char* known : {kWidth, kHeight, kX, kY, kDepth, kStats, kAot, kLuld, kZoom,
                              kSymbol, kOptions}) {
        if (key == known) return true;
    }
    return false;
}

// Whether every number in `value` is finite. A number too large for a double reads as an
// infinity, which JSON cannot write back: a value holding one would make the saved file
// unreadable. (The parser's depth limit bounds the recursion.)
bool all_finite(const json::value& value) {
    // Integers are not doubles, so they pass through to the final return along with strings,
    // booleans and null.
    if (const double* d = value.if_double()) return std::isfinite(*d);
    if (const json::array* a = value.if_array()) {
        return std::all_of(a->begin(), a->end(), [](const json::value& v) { return all_finite(v); });
    }
    if (const json::object* o = value.if_object()) {
        return std::all_of(o->begin(), o->end(), [](const auto& m) { return all_finite(m.value()); });
    }
    return true;
}

// Reads the known keys of one object, noting each value it had to drop or clamp.
class Reader {
public:
    explicit Reader(const json::object& object) : object_(object) {}

    // An integer key clamped to [lo, hi]; a fraction is rounded. Absent when missing or not a
    // number.
    std::optional<long long> integer(const char* key, long long lo, long long hi) {
        const json::value* v = object_.if_contains(key);
        if (v == nullptr) return std::nullopt;
        std::error_code ec;
        // The 0.0 is only a filler for values that are not numbers; the test below turns those
        // away.
        const double d = v->is_number() ? v->to_number<double>(ec) : 0.0;
        if (!v->is_number() || ec || !std::isfinite(d)) {
            note(key);
            return std::nullopt;
        }
        const double rounded = std::round(d);
        // Clamping happens while the value is still a double, so the cast to long long cannot
        // overflow, even for 1e300.
        const double clamped = std::clamp(rounded, static_cast<double>(lo), static_cast<double>(hi));
        // Compared with the number as read, so rounding is reported as well as clamping: a width
        // of 760.4 becomes 760 and is noted, while 760.0 is not.
        if (clamped != d) note(key);
        return static_cast<long long>(clamped);
    }

    std::optional<bool> boolean(const char* key) {
        const json::value* v = object_.if_contains(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_bool()) {
            note(key);
            return std::nullopt;
        }
        return v->get_bool();
    }

    const json::value* value(const char* key) const { return object_.if_contains(key); }
    void note(const char* key) { adjusted.emplace_back(key); }

    // Keys in the order they were noted. parse_view adds its count of dropped keys here and then
    // moves the list into its result.
    std::vector<std::string> adjusted;

private:
    // Held by reference, so the parsed document must outlive the Reader.
    const json::object& object_;
};

std::optional<std::string> read_symbol(Reader& reader) {
    const json::value* v = reader.value(kSymbol);
    // render_view writes null when there is no symbol, so null is an ordinary absence and is not
    // noted.
    if (v == nullptr || v->is_null()) return std::nullopt;
    const json::string* s = v->if_string();
    if (s == nullptr || !is_usable_symbol(*s)) {
        reader.note(kSymbol);
        return std::nullopt;
    }
    return std::string(*s);
}

// The separator goes before each entry, not after it, so the last one has no trailing comma;
// `first` carries that state from call to call. The key is serialized as a JSON string too,
// because an unknown key may contain characters that need escaping.
void append_line(std::string& out, std::string_view key, const json::value& value, bool& first) {
    out.append(first ? "\n  " : ",\n  ");
    first = false;
    out.append(json::serialize(json::value(json::string(key))));
    out.append(": ");
    out.append(json::serialize(value));
}

auto gui_log() { return logging::target(logging::kGui); }

}  // namespace

std::optional<std::filesystem::path> view_file_path() {
    const auto settings = SavedSettings::config_path();
    // A relative path would depend on the working directory, so it counts as no location.
    if (!settings || !settings->is_absolute()) return std::nullopt;
    return settings->parent_path() / kFileName;
}

std::optional<ViewRead> parse_view(std::string_view text) {
    try {
        if (!is_valid_utf8(text)) return std::nullopt;
        std::error_code ec;
        json::value parsed = json::parse(text, ec);
        if (ec || !parsed.is_object()) return std::nullopt;
        const json::object& object = parsed.get_object();

        Reader reader(object);
        ViewState view;
        // Both halves are read before either is judged, so a bad width and a bad height are each
        // noted.
        const auto width = reader.integer(kWidth, kMinWindowWidth, kMaxCoordinate);
        const auto height = reader.integer(kHeight, kMinWindowHeight, kMaxCoordinate);
        if (width && height) {
            view.width = static_cast<int>(*width);
            view.height = static_cast<int>(*height);
        } else if (width || height) {
            reader.note(width ? kHeight : kWidth);  // a size needs both
        }
        const auto x = reader.integer(kX, -kMaxCoordinate, kMaxCoordinate);
        const auto y = reader.integer(kY, -kMaxCoordinate, kMaxCoordinate);
        if (x && y) {
            view.x = static_cast<int>(*x);
            view.y = static_cast<int>(*y);
        } else if (x || y) {
            reader.note(x ? kY : kX);  // a position needs both
        }
        if (const auto depth = reader.integer(kDepth, kMinViewDepth, kMaxViewDepth)) {
            view.depth = static_cast<std::size_t>(*depth);
        }
        // The member still holds its default at this point, so a missing or wrongly typed key
        // leaves that default in place.
        view.stats_visible = reader.boolean(kStats).value_or(view.stats_visible);
        view.always_on_top = reader.boolean(kAot).value_or(view.always_on_top);
        view.luld_enabled = reader.boolean(kLuld).value_or(view.luld_enabled);
        if (const auto zoom = reader.integer(kZoom, kMinZoomPercent, kMaxZoomPercent)) {
            // Snaps to the nearest step, halves going up: 115 / 10 is 11.5, which rounds to 12 and
            // gives 120, and the key is noted because 120 differs from 115.
            const int stepped = static_cast<int>(
                std::lround(static_cast<double>(*zoom) / kZoomStepPercent) * kZoomStepPercent);
            if (stepped != *zoom) reader.note(kZoom);
            view.zoom_percent = std::clamp(stepped, kMinZoomPercent, kMaxZoomPercent);
        }
        view.last_symbol = read_symbol(reader);
        if (const json::value* options = reader.value(kOptions)) {
            const json::object* given = options->if_object();
            // Finiteness is tested before the size, so that an infinity is never serialized.
            // Options that fail a test are dropped whole, which leaves the empty object.
            if (given != nullptr && all_finite(*options) &&
                json::serialize(*given).size() <= kMaxViewOptionsBytes) {
                view.options = *given;
            } else {
                reader.note(kOptions);
            }
        }
        std::size_t unknown_bytes = 0;
        std::size_t dropped = 0;
        for (const auto& member : object) {
            if (is_known_key(member.key())) continue;
            if (!all_finite(member.value())) {
                ++dropped;
                continue;
            }
            const std::size_t bytes = member.key().size() + json::serialize(member.value()).size();
            // A key that does not fit is skipped without ending the loop, so a later, smaller one
            // can still be kept: with entries of 10000, 8000 and 6000 bytes, the first and third
            // are kept (16000 of 16384) and the second is dropped.
            if (view.unknown.size() < kMaxUnknownViewKeys &&
                unknown_bytes + bytes <= kMaxUnknownViewBytes) {
                unknown_bytes += bytes;
                view.unknown.emplace(member.key(), member.value());
            } else {
                ++dropped;
            }
        }
        // This entry is a phrase and not a key; load_view_file prints it in the same list.
        if (dropped > 0) reader.adjusted.push_back(fmt::format("{} unknown keys dropped", dropped));
        return ViewRead{std::move(view), std::move(reader.adjusted)};
    } catch (const std::exception&) {
        // Exceptions from parsing or copying count as malformed text, so the caller has one
        // failure case to handle.
        return std::nullopt;
    }
}

std::string render_view(const ViewState& view) {
    std::string out = "{";
    bool first = true;
    // Half a pair is left out, because parse_view would ignore it and report the other half as
    // missing.
    if (view.width && view.height) {
        append_line(out, kWidth, *view.width, first);
        append_line(out, kHeight, *view.height, first);
    }
    if (view.x && view.y) {
        append_line(out, kX, *view.x, first);
        append_line(out, kY, *view.y, first);
    }
    append_line(out, kDepth, static_cast<std::uint64_t>(view.depth), first);
    append_line(out, kStats, view.stats_visible, first);
    append_line(out, kAot, view.always_on_top, first);
    append_line(out, kLuld, view.luld_enabled, first);
    append_line(out, kZoom, view.zoom_percent, first);
    append_line(out, kSymbol,
                view.last_symbol ? json::value(json::string(*view.last_symbol)) : json::value(nullptr),
                first);
    append_line(out, kOptions, view.options, first);
    for (const auto& member : view.unknown) {
        // parse_view puts no known key in `unknown`, but a ViewState can be filled in elsewhere;
        // the test keeps a key from appearing twice in the file.
        if (!is_known_key(member.key())) append_line(out, member.key(), member.value(), first);
    }
    out.append("\n}\n");
    return out;
}

ViewState load_view_file(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        gui_log()->warn("HOME is not an absolute path; the window's view is not remembered");
        return {};
    }
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) {
        gui_log()->warn("View file {} not found; using the default view", path->string());
        return {};
    }
    const auto size = std::filesystem::file_size(*path, ec);
    // If the size cannot be determined the check is passed over, and read_whole_file decides
    // whether the file is usable.
    if (!ec && size > kMaxViewFileBytes) {
        // Set aside, so that it is neither read again nor replaced by the next save.
        std::filesystem::path aside = *path;
        // Appends to the file name itself, giving depthdeck-view.json.bad in the same directory.
        aside += ".bad";
        // `ec` now holds the outcome of the rename, which chooses the wording of the warning
        // below.
        std::filesystem::rename(*path, aside, ec);
        gui_log()->warn("View file {} is larger than {} KiB; {}, using the default view",
                        path->string(), kMaxViewFileBytes / 1024,
                        ec ? "left in place (" + ec.message() + ")" : "kept aside as " + aside.string());
        return {};
    }
    const auto text = read_whole_file(*path);
    if (!text) {
        gui_log()->warn("View file {} cannot be read; using the default view", path->string());
        return {};
    }
    auto read = parse_view(*text);
    if (!read) {
        gui_log()->warn("View file {} is malformed; using the default view", path->string());
        return {};
    }
    if (!read->adjusted.empty()) {
        std::string keys;
        for (const auto& key : read->adjusted) keys += (keys.empty() ? "" : ", ") + key;
        gui_log()->warn("View file {}: unusable values replaced ({})", path->string(), keys);
    }
    // The state is a member of a local object, which a plain return would copy; the move avoids
    // copying the JSON objects.
    return std::move(read->state);
}

std::optional<std::string> save_view_file(const std::filesystem::path& path, const ViewState& view) {
    try {
        // Rendering is inside the try as well, so a failure there comes back as error text like a
        // failed write.
        return replace_file_atomically(path, render_view(view));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

bool is_usable_symbol(std::string_view symbol) {
    // Only printable ASCII: the symbol is shown in a text field and sent to the relay.
    return !symbol.empty() && symbol.size() <= kMaxSymbolLength &&
           std::all_of(symbol.begin(), symbol.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// Only the sign of `direction` counts. At the limits the value stays put: 300 and +1 give 310,
// clamped back to 300.
int step_zoom(int percent, int direction) {
    if (direction == 0) return 100;
    const int next = percent + (direction > 0 ? kZoomStepPercent : -kZoomStepPercent);
    return std::clamp(next, kMinZoomPercent, kMaxZoomPercent);
}

WindowPlacement place_window(const ViewState& view, const std::vector<ScreenRect>& monitors) {
    WindowPlacement placement;
    // Applied here too, since a ViewState need not have come from parse_view, which already
    // enforces the minimum.
    placement.width = std::max(view.width.value_or(kDefaultWindowWidth), kMinWindowWidth);
    placement.height = std::max(view.height.value_or(kDefaultWindowHeight), kMinWindowHeight);
    // Nothing known about the screen: keep the size, let the window manager place it.
    if (monitors.empty()) return placement;

    // The first monitor sets the size limits when there is no position or the position touches no
    // monitor.
    const ScreenRect* target = &monitors.front();
    bool keep_position = false;
    if (view.x && view.y) {
        long long best = 0;
        for (const ScreenRect& m : monitors) {
            // Width of the overlap, zero or negative when the two do not meet. With monitors at x
            // 0 and 1920, each 1920 wide, a 760 wide window at x 1700 overlaps the first by 220
            // and the second by 540, so at equal heights the second is chosen.
            const long long w = std::min<long long>(*view.x + placement.width, m.x + m.width) -
                                std::max<long long>(*view.x, m.x);
            const long long h = std::min<long long>(*view.y + placement.height, m.y + m.height) -
                                std::max<long long>(*view.y, m.y);
            // Both sides must be positive, because two negative ones would multiply to a positive
            // area. On equal areas the earlier monitor stays chosen.
            if (w > 0 && h > 0 && w * h > best) {
                best = w * h;
                target = &m;
            }
        }
        keep_position = best > 0;
    }
    // std::clamp needs its lower bound not to exceed the upper. On a monitor 400 wide the upper
    // bound is raised to 500, so the window keeps its minimum width and sticks out.
    placement.width = std::clamp(placement.width, kMinWindowWidth,
                                 std::max(kMinWindowWidth, target->width));
    placement.height = std::clamp(placement.height, kMinWindowHeight,
                                  std::max(kMinWindowHeight, target->height));
    if (keep_position) {
        // Uses the width already fitted above, so the size must be settled first. In the example
        // of x 1700 the range is 1920 to 3080 and the window moves to 1920. When it is wider than
        // the monitor, the outer max makes the left edges line up.
        placement.x = std::clamp(*view.x, target->x,
                                 std::max(target->x, target->x + target->width - placement.width));
        placement.y = std::clamp(*view.y, target->y,
                                 std::max(target->y, target->y + target->height - placement.height));
    }
    return placement;
}

}  // namespace depthdeck
