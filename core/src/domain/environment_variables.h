// The process environment as the per-user data folder rules, the git runner and the server
// assembly read it. Values that are not valid UTF-8 count as unset, so callers only ever see texts.
#pragma once

#include <optional>
#include <string>

namespace wrenfold {

// The value of an environment variable; none when it is unset or not valid UTF-8. Never fails.
std::optional<std::string> read_env_var(const std::string& name);

} // namespace wrenfold
