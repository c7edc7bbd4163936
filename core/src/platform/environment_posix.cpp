#include "platform/environment.h"

#include <cstdlib>

#include "domain/unicode_text.h"

namespace wrenfold::platform {

std::optional<std::string> read_env_var(const std::string& name) {
    // The environment is only read after start-up; nothing in the process changes it, so the
    // pointer stays valid while it is copied.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace wrenfold::platform
