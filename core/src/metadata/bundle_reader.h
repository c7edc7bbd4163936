// Reads the Lightning web component and Aura bundles of a local source-format project: one
// document per bundle folder with every file of the bundle keyed by its path inside the bundle.
// The local document reader port calls it; the comparison counts changed bundle files.
#pragma once

#include "metadata/component_document.h"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold {

// Bundles in folder name byte order; a type without the bundle folder layout gives the empty
// list. Links are never followed; folders without a readable file give no document.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_bundle_folders(MetadataType type, const std::filesystem::path& source_folder);

// Adds every plain file below `folder` to `files` under "{prefix}/{relative path}" ("/"
// separated). Entries whose relative path is not a safe path are left out with everything below
// them. The walk keeps its own stack, so folder depth cannot exhaust the call stack.
std::expected<void, FieldReadError> read_bundle_files(const std::filesystem::path& folder,
                                                      const std::optional<std::string>& prefix,
                                                      std::map<std::string, std::string>& files);

} // namespace wrenfold
