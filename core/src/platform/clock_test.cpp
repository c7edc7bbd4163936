/*
 * Checks the millisecond conversions at their edges: the epoch, nanosecond truncation, negative
 * input, overflow, and the largest value that still fits.
 */
#include "platform/clock.h"

#include <limits>

#include <gtest/gtest.h>

namespace wrenfold::platform {
namespace {

TEST(Clock, EpochMillisecondsAreZeroOutsideTheirRange) {
    constexpr auto kMaxSeconds = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(unix_ms_from(0, 0), 0u);
    EXPECT_EQ(unix_ms_from(1, 999'999'999), 1999u);
    EXPECT_EQ(unix_ms_from(-1, 999'000'000), 0u);
    EXPECT_EQ(unix_ms_from(kMaxSeconds, 0), 0u);
    // 18'446'744'073'709'551 seconds and 615 ms give exactly 2^64 - 1, the top of the range.
    EXPECT_EQ(unix_ms_from(18'446'744'073'709'551, 615'000'000), 18'446'744'073'709'551'615u);
    // Only a loose lower bound on the live clock.
    EXPECT_GT(unix_time_ms(), 1'600'000'000'000u);
}

TEST(Clock, WholeMillisecondsRoundDownAndNeverGoNegative) {
    EXPECT_EQ(whole_milliseconds(std::chrono::microseconds(1999)), 1u);
    EXPECT_EQ(whole_milliseconds(std::chrono::nanoseconds(-5)), 0u);
    EXPECT_EQ(whole_milliseconds(std::chrono::seconds(3)), 3000u);
}

} // namespace
} // namespace wrenfold::platform
