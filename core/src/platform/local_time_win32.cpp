#include "platform/local_time.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::optional<std::int64_t> utc_offset_ms_at(std::int64_t /*unix_ms*/) {
    // Read afresh at every call, as the zone or its daylight saving state may change while the
    // process runs; the bias is minutes west of UTC, with the current state's extra bias.
    TIME_ZONE_INFORMATION zone{};
    const DWORD state = ::GetTimeZoneInformation(&zone);
    if (state == TIME_ZONE_ID_INVALID) {
        return std::nullopt;
    }
    LONG bias = zone.Bias;
    if (state == TIME_ZONE_ID_DAYLIGHT) {
        bias += zone.DaylightBias;
    } else if (state == TIME_ZONE_ID_STANDARD) {
        bias += zone.StandardBias;
    }
    return -static_cast<std::int64_t>(bias) * 60'000;
}

} // namespace wrenfold::platform
