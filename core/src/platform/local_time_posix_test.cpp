#include "platform/local_time.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "logging/session_logger.h"

namespace wrenfold::platform {
namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneOverride {
public:
    explicit ZoneOverride(const char* zone) {
        if (const char* old = getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
    }
    ~ZoneOverride() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
    }

private:
    std::optional<std::string> previous_;
};

TEST(LocalTime, OffsetFollowsTheZoneAndItsDaylightTime) {
    {
        ZoneOverride zone("XYZ5");
        EXPECT_EQ(utc_offset_ms_at(0), -5 * 3'600'000);
        EXPECT_EQ(format_local_time(0), "1969-12-31T19:00:00.000");
    }
    {
        // Central Europe: +1 in January, +2 in July; the zone is read again at every call.
        ZoneOverride zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(utc_offset_ms_at(1'704'067'200'000), 3'600'000);
        EXPECT_EQ(utc_offset_ms_at(1'719'792'000'000), 7'200'000);
        EXPECT_EQ(format_local_time(1'719'792'000'000), "2024-07-01T02:00:00.000");
    }
}

} // namespace
} // namespace wrenfold::platform
