// Who this process is: its process id (session log file names and records) and the effective
// user id that owner-only folders and folder trust compare owners against.
#pragma once

#include <cstdint>

namespace wrenfold::platform {

std::uint32_t current_process_id();
std::uint32_t effective_user_id();

} // namespace wrenfold::platform
