/*
 * Answers the process id and effective user id straight from getpid and geteuid, narrowed to 32
 * bits.
 */
#include "platform/current_process.h"

#include <unistd.h>

namespace wrenfold::platform {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t effective_user_id() {
    return static_cast<std::uint32_t>(geteuid());
}

} // namespace wrenfold::platform
