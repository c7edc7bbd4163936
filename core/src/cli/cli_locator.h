// Which `sf` file to start, decided once at start-up from PATH, HOME and fixed install places,
// and the version probe that tells the user early when the CLI is missing or incompatible. Also
// the test of git output for missing macOS developer tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_envelope.h"
#include "cli/command_gateway.h"
#include "model/cancel_check.h"

namespace wrenfold {

// Platform codes of the fixed install places.
enum class CliPlatform : std::uint8_t { Windows = 0, MacOs = 1, Linux = 2 };
CliPlatform current_cli_platform();

struct SfRuleSet {
    std::vector<std::string> program_names;
    char path_separator = ':';
    // Below the home folder.
    std::filesystem::path per_user_folder;
};
SfRuleSet sf_rule_set(CliPlatform platform);
std::vector<std::filesystem::path> fixed_sf_locations(CliPlatform platform);

struct SfDiscoveryInput {
    std::optional<std::string> path_value; // PATH; absent when unset or not valid UTF-8
    std::optional<std::string> home;       // HOME; the same
    std::vector<std::filesystem::path> fixed_locations;
    SfRuleSet rules;
};
// The input for this process: its PATH and HOME and the rules of the platform it was built for.
SfDiscoveryInput sf_discovery_input_from_environment();

// Whether a candidate is a file we would start; asked at most once per candidate.
using SfFileProbe = std::function<bool(const std::filesystem::path&)>;
// On this system: a regular file (links followed) that we may execute.
bool is_startable_file(const std::filesystem::path& path);

// The absolute path of the first candidate that qualifies, else "sf". Never fails.
std::string locate_sf_cli(const SfDiscoveryInput& input,
                          const SfFileProbe& probe = is_startable_file);

// Runs `sf version` and answers the version number it names ("2.150.6"); a missing, broken or
// incompatible CLI gives a Prerequisite error, a cancellation the Cli Cancelled error.
std::expected<std::string, RestError> probe_sf_version(const CliGateway& gateway,
                                                       std::chrono::nanoseconds timeout,
                                                       const CancelCheck& cancel);

bool is_missing_developer_tools(std::string_view text);

} // namespace wrenfold
