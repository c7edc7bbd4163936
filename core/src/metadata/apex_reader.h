// Reads the code components of a local source-format project (Apex classes, triggers and
// Visualforce pages): each code file with its "-meta.xml" sidecar as one document. The local
// document reader port calls it for the three code types.
#pragma once

#include "metadata/component_document.h"

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

namespace wrenfold {

// Components in stem byte order; a type without the code-file layout gives the empty list.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_apex_sources(const std::filesystem::path& source_folder, MetadataType type);

// A code file or sidecar as UTF-8 text, unchanged.
std::expected<std::string, FieldReadError> read_apex_source_file(const std::filesystem::path& path,
                                                                 std::string_view message);

} // namespace wrenfold
