// The package.xml text of a component selection: what "workflow/exportManifest" writes into the
// file the user chose (and what a retrieval would hand to the CLI).
#pragma once

#include <string>
#include <string_view>

#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Types that share a Metadata API type name share one types block; blocks and members in byte
// order, LF line ends. Record kinds have no manifest name and abort.
std::string write_package_manifest(std::string_view api_version,
                                   const ComponentSelection& selection);

} // namespace wrenfold
