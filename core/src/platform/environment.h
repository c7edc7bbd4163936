// The process environment as the operating system holds it. The text rules callers rely on (UTF-8
// only) sit above, in domain/environment_variables.h.
#pragma once

#include <optional>
#include <string>

namespace wrenfold::platform {

// The raw value of an environment variable; none when it is unset. Never fails.
std::optional<std::string> read_env_bytes(const std::string& name);

} // namespace wrenfold::platform
