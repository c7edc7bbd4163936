// Sums of counters that stop at the largest value of their type instead of wrapping around.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace wrenfold {

constexpr std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a > kMax - b ? kMax : a + b;
}

// A 32-bit count plus any amount, held at the largest 32-bit value.
constexpr std::uint32_t saturating_add_u32(std::uint32_t count, std::uint64_t more) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(std::uint64_t{count} + std::min(more, kMax), kMax));
}

} // namespace wrenfold
