// Reads the flow definitions of a local source-format project (flows/{N}.flow-meta.xml) with
// their four compared properties. The local document reader port calls it for the Flow type.
#pragma once

#include "metadata/component_document.h"

#include <expected>
#include <filesystem>
#include <vector>

namespace wrenfold {

// Flows in name byte order; namespaced flows ("__" in the name) and links are passed over.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_flow_folder(const std::filesystem::path& source_folder);

} // namespace wrenfold
