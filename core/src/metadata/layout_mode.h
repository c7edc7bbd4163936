// How page layouts are compared and deployed: as whole documents, or element by element so that
// target-only elements survive.
#pragma once

#include <cstdint>

namespace wrenfold {

enum class LayoutMode : std::uint8_t { Whole = 0, Elements = 1 };

} // namespace wrenfold
