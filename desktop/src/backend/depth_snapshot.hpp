// One depth emission's payload, built from the shared state: the book aggregated to the display
// depth, its top of book, the volume traded at each of its levels, the statistics fed with this
// snapshot, and the volume figures.
// Thread-safety: takes the state's locks one at a time, in the order depth, book, volume at
// price, tracker, total volume, VWAP; never two at once.
#pragma once

#include "backend/app_state.hpp"
#include "backend/payloads.hpp"

namespace depthdeck {

// Builds the next "depth-update" payload; updates the statistics tracker as a side effect.
DepthUpdatePayload build_depth_update(AppState& state);

}  // namespace depthdeck
