/*
 * Converts wall-clock readings to Unix milliseconds and durations to whole milliseconds. A reading
 * before the epoch, a count that overflows, or a negative duration gives 0.
 */
#include "platform/clock.h"

#include <limits>

namespace wrenfold::platform {

std::uint64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0) {
        return 0;
    }
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto secs = static_cast<std::uint64_t>(seconds);
    // Nanoseconds are truncated to whole milliseconds: 999'999'999 gives 999.
    const auto extra = static_cast<std::uint64_t>(nanoseconds) / 1'000'000;
    // Keeps secs * 1000 + extra from wrapping. With extra 615, secs may be at most (2^64 - 1 -
    // 615) / 1000 = 18'446'744'073'709'551.
    if (secs > (kMax - extra) / 1000) {
        return 0;
    }
    return secs * 1000 + extra;
}

MonotonicClock::time_point monotonic_now() {
    return MonotonicClock::now();
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration) {
    const auto count = duration.count();
    return count <= 0 ? 0 : static_cast<std::uint64_t>(count) / 1'000'000;
}

} // namespace wrenfold::platform
