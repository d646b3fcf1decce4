// Saturating arithmetic on relay sizes: a sum or difference that does not fit in int64 stays at
// the nearest bound instead of overflowing (undefined behaviour) or wrapping (a false total).
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <limits>

namespace depthdeck {

// a + b, held at the int64 bounds.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a - b, held at the int64 bounds.
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

}  // namespace depthdeck
