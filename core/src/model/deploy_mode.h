// How a deployment treats failures: BEST_EFFORT keeps what succeeded, VALIDATE_ONLY deploys as a
// dry run, ALL_OR_NOTHING rolls everything back on the first failure.
#pragma once

#include <cstdint>

namespace wrenfold {

enum class DeployMode : std::uint8_t { BestEffort = 0, ValidateOnly = 1, AllOrNothing = 2 };

} // namespace wrenfold
