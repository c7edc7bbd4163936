// The documents of one metadata type in a local source-format project, for the types read by
// their source layout alone: single-file types (one "{name}.{suffix}-meta.xml" per component),
// container children (custom labels, assignment and sharing rules, ...: one component per keyed
// child of a container file) and object sub-folder types. The local document reader port calls
// it for the generic types and the Revenue Cloud record documents.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "metadata/component_document.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Chooses the reader by the type's source layout; `DataRecord` aborts. Missing type folders give
// nothing; the first unreadable or malformed document ends the read, so a comparison never works
// on half a type.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_project_documents_of_type(MetadataType type, const std::filesystem::path& package_folder);

// "{folder}/{name}.{suffix}-meta.xml" files, sorted by name; namespaced names left out except
// for product bundles and constraint models. Refuses any other layout with
// "metadata type {} is not a single-XML-file type".
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_single_file_documents(MetadataType type, const std::filesystem::path& package_folder);

// One document per child of the type's element in each container file, named by its fullName
// ("{container}.{key}" unless the container's file name is fixed), each as a container document
// of its own; sorted by name. Refuses any other layout with
// "metadata type {} is not a container-document type".
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_container_child_documents(MetadataType type, const std::filesystem::path& package_folder);

// The components of one object sub-folder type (list views, record types, ...) below
// `source_folder` (a package directory's "main/default"): every
// "objects/{object}/{sub-folder}/{member}.{suffix}-meta.xml" that is a regular file reached
// without links, named "{object}.{member}", namespaced members left out, sorted by name, each read
// with its root check. A missing "objects" folder gives nothing; any other type is refused with
// "metadata type {} is not an object-child type".
std::expected<std::vector<ComponentDocument>, FieldReadError>
list_project_components(MetadataType type, const std::filesystem::path& source_folder);

// The folder's entries in the system's order, or an `Io` error "Could not list {label} directory"
// / "Could not read {label} directory entry" carrying the system's error.
std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_folder_entries(const std::filesystem::path& folder, std::string_view label);

} // namespace wrenfold
