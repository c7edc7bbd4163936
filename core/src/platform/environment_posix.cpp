#include "platform/environment.h"

#include <cstdlib>

namespace wrenfold::platform {

std::optional<std::string> read_env_bytes(const std::string& name) {
    // The environment is only read after start-up; nothing in the process changes it, so the
    // pointer stays valid while it is copied.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace wrenfold::platform
