// The process's clocks: the wall clock for timestamps people read (session log records, file
// names) and the monotonic clock for durations and time-outs. Used by logging and the runners.
#pragma once

#include <chrono>
#include <cstdint>

namespace wrenfold::platform {

using MonotonicClock = std::chrono::steady_clock;

// Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch or the count
// does not fit 64 bits.
std::uint64_t unix_time_ms();

// The same rule applied to a (seconds, nanoseconds) reading of a wall clock.
std::uint64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds);

MonotonicClock::time_point monotonic_now();

// Whole milliseconds of a duration; negative durations count as 0.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration);

} // namespace wrenfold::platform
