// The reading of one component file with its root check, into the `ComponentDocument` record
// (model/document_record.h), and the helpers the type readers share for it. The comparison, the
// document ports and the repository readers use them.
#pragma once

#include "metadata/document_reader.h"
#include "metadata_types/metadata_type.h"
#include "model/document_record.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenfold {

// For each `PropertySpec` in order, the text the map holds under its element, or absent.
std::vector<PropertyValue> collect_property_values(std::span<const PropertySpec> specs,
                                                   const DocumentProperties& properties);

// The element names of a type's compared properties, in order.
std::vector<std::string_view> property_elements(std::span<const PropertySpec> specs);

// The namespace a type's documents use: the two Revenue Cloud namespaces or the Metadata API's.
std::string_view document_namespace_of(MetadataType type);

// Reads a component file (not through a link), checks it is UTF-8 and that its top-level
// elements are the expected root, and returns its text.
std::expected<std::string, FieldReadError> read_component_root(const std::filesystem::path& path,
                                                               std::string_view root_name,
                                                               std::string_view namespace_name);

// `read_component_root` wrapped as a document with no properties.
std::expected<ComponentDocument, FieldReadError>
read_component_document(MetadataType type, std::string name, const std::filesystem::path& path,
                        std::string_view root_name);

} // namespace wrenfold
