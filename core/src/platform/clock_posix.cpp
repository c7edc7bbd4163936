/*
 * Reads CLOCK_REALTIME with clock_gettime and converts it through unix_ms_from; a failed read
 * gives 0.
 */
#include "platform/clock.h"

#include <time.h>

namespace wrenfold::platform {

std::uint64_t unix_time_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    return unix_ms_from(static_cast<std::int64_t>(now.tv_sec),
                        static_cast<std::int64_t>(now.tv_nsec));
}

} // namespace wrenfold::platform
