// How field-level security travels with a deployment: NONE leaves grants alone, ADDITIVE keeps
// every grant the target has and adds the source's, ALL makes the target's grants the source's.
#pragma once

#include <cstdint>

namespace wrenfold {

enum class FlsMode : std::uint8_t { None = 0, Additive = 1, All = 2 };

} // namespace wrenfold
