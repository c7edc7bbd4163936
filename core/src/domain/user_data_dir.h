// Locates the per-user data folder (where the remembered endpoints live) from the environment,
// by the rules of Linux, macOS or Windows, and names repository folders for display. The rules
// are pure functions of (platform, environment) so that all three are tested everywhere; the
// server assembly passes the running system's rules and the process environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace wrenfold {

// Reads one environment variable: its value, or none. The process implementation is
// `read_env_var`; tests pass a table.
using EnvironmentSource = std::function<std::optional<std::string>(const std::string& name)>;

enum class PlatformRules : std::uint8_t { Linux, MacOs, Windows };

// The rules of the system this build runs on.
constexpr PlatformRules current_platform_rules() {
#if defined(_WIN32)
    return PlatformRules::Windows;
#elif defined(__APPLE__)
    return PlatformRules::MacOs;
#else
    return PlatformRules::Linux;
#endif
}

// The folder "tarnwick" under the platform's base folder, or none when the environment does not
// give one. A variable counts only when its value holds a character other than white space; the
// value is then used untrimmed. Nothing is created or checked on disk.
//   Linux:   $XDG_DATA_HOME when it begins with "/", else $HOME/.local/share
//   macOS:   $HOME/Library/Application Support
//   Windows: %APPDATA%
std::optional<std::filesystem::path> user_data_dir(PlatformRules rules,
                                                   const EnvironmentSource& environment);

// The last component of a repository path as text (ill-formed UTF-8 replaced by U+FFFD), or
// "repository" when the path ends in no ordinary name (a root, "..", or nothing).
std::string repository_display_name(const std::filesystem::path& path);

} // namespace wrenfold
