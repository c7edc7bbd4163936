// Reads the object definitions of a local source-format project
// (objects/{O}/{O}.object-meta.xml) as documents of one object-based type, with their compared
// properties. The local document reader port calls it for objects, metadata types and events.
#pragma once

#include "metadata/component_document.h"

#include <expected>
#include <filesystem>
#include <vector>

namespace wrenfold {

// `type` is CustomObject, CustomMetadataType or PlatformEvent; anything else is a programming
// fault. Object folders in name byte order; links are never followed.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_custom_object_documents(MetadataType type, const std::filesystem::path& source_folder);

} // namespace wrenfold
