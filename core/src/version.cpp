/*
 * Offers the core version constant as a function.
 */
#include "version.h"

namespace wrenfold {

std::string_view core_version() { return kCoreVersion; }

} // namespace wrenfold
