/*
 * Reads a variable's raw bytes through the platform layer, and treats a value that is not valid
 * UTF-8 as unset.
 */
#include "domain/environment_variables.h"

#include "domain/unicode_text.h"
#include "platform/environment.h"

namespace wrenfold {

std::optional<std::string> read_env_var(const std::string& name) {
    auto value = platform::read_env_bytes(name);
    if (value && !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace wrenfold
