/*
 * Reads the Windows system time as a FILETIME, moves it from the 1601 epoch to the Unix epoch, and
 * hands seconds and nanoseconds to unix_ms_from.
 */
#include "platform/clock.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::uint64_t unix_time_ms() {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // 100-nanosecond steps since 1601-01-01.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The span from 1601 to 1970 in 100-nanosecond ticks; an earlier reading gives 0.
    constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;
    if (ticks < kUnixEpoch) {
        return 0;
    }
    const std::uint64_t since = ticks - kUnixEpoch;
    // The remainder is in ticks, and times 100 it is in nanoseconds: 5 ticks give 500 ns.
    return unix_ms_from(static_cast<std::int64_t>(since / 10'000'000),
                        static_cast<std::int64_t>(since % 10'000'000) * 100);
}

} // namespace wrenfold::platform
