// The two sides of a comparison, where an operation must say which org it works on.
#pragma once

#include <cstdint>

namespace wrenfold {

enum class OrgSide : std::uint8_t { Source = 0, Target = 1 };

} // namespace wrenfold
