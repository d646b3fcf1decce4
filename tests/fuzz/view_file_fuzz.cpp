// Fuzzes the view file reader: any text must be read or refused without crashing; what is read
// has every value in its range and the unknown keys within their budget, and writing it and
// reading it again gives the same view with nothing to adjust.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/serialize.hpp>

#include "backend/view_file.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::string> keys_of(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) keys.emplace_back(member.key());
    return keys;
}

depthdeck::ViewState without_objects(depthdeck::ViewState view) {
    view.unknown.clear();
    view.options.clear();
    return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace depthdeck;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = parse_view(text);
    if (!read) return 0;
    const ViewState& view = read->state;
    require(view.depth >= kMinViewDepth && view.depth <= kMaxViewDepth);
    require(view.zoom_percent >= kMinZoomPercent && view.zoom_percent <= kMaxZoomPercent);
    require(view.width.has_value() == view.height.has_value());
    require(view.x.has_value() == view.y.has_value());
    require(!view.width || (*view.width >= kMinWindowWidth && *view.height >= kMinWindowHeight));
    require(!view.last_symbol || is_usable_symbol(*view.last_symbol));
    require(view.unknown.size() <= kMaxUnknownViewKeys);
    require(boost::json::serialize(view.options).size() <= kMaxViewOptionsBytes);

    // Written and read again: nothing to adjust, the same view. (A double of another version's
    // key may come back a last digit apart: the parser is not exact to the last bit.)
    const auto reread = parse_view(render_view(view));
    require(reread && reread->adjusted.empty());
    require(keys_of(reread->state.unknown) == keys_of(view.unknown));
    require(keys_of(reread->state.options) == keys_of(view.options));
    require(without_objects(reread->state) == without_objects(view));
    return 0;
}
