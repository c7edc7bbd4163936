#include "platform/current_process.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

// Windows has no numeric user id: ownership is judged on security identifiers instead (see
// owner_only_win32.cpp and folder_trust_win32.cpp), and nothing there reads this value.
std::uint32_t effective_user_id() {
    return 0;
}

} // namespace wrenfold::platform
