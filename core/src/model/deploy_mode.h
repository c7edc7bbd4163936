// How a deployment treats failures: BEST_EFFORT keeps what succeeded, VALIDATE_ONLY deploys as a
// dry run, ALL_OR_NOTHING rolls everything back on the first failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/wire_words.h"

namespace wrenfold {

enum class DeployMode : std::uint8_t { BestEffort = 0, ValidateOnly = 1, AllOrNothing = 2 };
inline constexpr std::size_t kDeployModeCount = 3;

inline constexpr WireWords<DeployMode, kDeployModeCount> kDeployModeWords{
    "BEST_EFFORT", "VALIDATE_ONLY", "ALL_OR_NOTHING"};

// "BEST_EFFORT", "VALIDATE_ONLY", "ALL_OR_NOTHING".
std::string_view deploy_mode_wire_name(DeployMode mode);
// The mode written exactly as `text`, or none.
std::optional<DeployMode> deploy_mode_from_wire(std::string_view text);

} // namespace wrenfold
