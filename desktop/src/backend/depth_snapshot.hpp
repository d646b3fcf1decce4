// One depth emission's payload, built from the shared state: the book aggregated to the display
// depth, its top of book, the volume traded at each of its levels, the statistics fed with this
// snapshot, and the volume figures.
// Thread-safety: takes the state's locks one at a time, in the order depth, book, volume at
// price, tracker, total volume, VWAP; never two at once.
#pragma once

#include "backend/app_handle.hpp"
#include "backend/app_state.hpp"
#include "backend/payloads.hpp"

namespace depthdeck {

// Whether a payload is one of the depth stream's ticks, which feed the statistics, or a redraw of
// the book between ticks (a replay's change of depth), which shows them as the last tick left them.
enum class Statistics { Feed, Keep };

// Builds the next "depth-update" payload; with Statistics::Feed it updates the tracker.
DepthUpdatePayload build_depth_update(AppState& state, Statistics statistics = Statistics::Feed);

// One tick of the depth stream: the payload built with the statistics fed, emitted as
// "depth-update" (a failed emission is ignored); returns the payload's text. What is derived at
// every tick hangs off here; live the depth pump calls it on its clock, a replay at the
// recording's ticks.
std::string emit_depth_tick(AppHandle& app, AppState& state);

}  // namespace depthdeck
