// A fixed-period tick schedule that skips the ticks missed during a stall instead of firing
// them in a burst.
#pragma once

#include <chrono>

namespace depthdeck {

// The next tick on the grid of `previous` (ticks at previous + k * period) strictly after `now`.
// A `now` before the next regular tick gives that tick unchanged.
inline std::chrono::steady_clock::time_point next_tick(
    std::chrono::steady_clock::time_point previous, std::chrono::steady_clock::duration period,
    std::chrono::steady_clock::time_point now) {
    auto next = previous + period;
    if (next <= now) {
        const auto missed = (now - next) / period + 1;
        next += missed * period;
    }
    return next;
}

}  // namespace depthdeck
