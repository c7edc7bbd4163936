#include "platform/local_time.h"

#include <time.h>

namespace wrenfold::platform {

std::optional<std::int64_t> utc_offset_ms_at(std::int64_t unix_ms) {
    // localtime_r is not required to look at TZ again; tzset makes a changed zone count.
    tzset();
    const time_t seconds = static_cast<time_t>(unix_ms / 1000);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

} // namespace wrenfold::platform
