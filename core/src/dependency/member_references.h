// The reference readers of the dependency expansion for the global value sets of picklist
// fields, the permission sets a permission set group bundles, and the custom metadata type of a
// custom metadata record; with the streaming reader of custom metadata records that the row and
// document dependency discovery use for the fields a record sets.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata/component_document.h"
#include "metadata/document_reader.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// What one custom metadata record refers to.
struct CustomMetadataRecordReferences {
    // The part of the record's name before the first ".", then "__mdt": Config.Default
    // belongs to Config__mdt.
    std::string type_object_name;
    // "{type object}.{field}" for each local custom field the record sets a value for.
    std::set<std::string> field_names;

    friend bool operator==(const CustomMetadataRecordReferences&,
                           const CustomMetadataRecordReferences&) = default;
};

// The message of the failure for a record name that is not "Type.Record"; callers tell it from
// the others by "must be Type.Record".
inline constexpr std::string_view kRecordNameFormMessage =
    "a custom metadata record name must be Type.Record";

// Fails at once, before the text is read, for a name without "." or with an empty part; the
// root must be CustomMetadata in the Metadata API namespace.
std::expected<CustomMetadataRecordReferences, FieldReadError>
read_custom_metadata_record_references(std::string_view record_name, std::string_view text);

// The same; a failure has pushed its warning first (the name-form one, or could-not-parse).
std::expected<CustomMetadataRecordReferences, FieldReadError>
read_custom_metadata_record_or_warn(std::string_view record_name, std::string_view text,
                                    DependencyWarnings& warnings);

// (GlobalValueSet, name) for the value set of each custom field; nothing without the type.
std::vector<ComponentKey> expand_global_value_set(std::span<const ComponentDocument> fields,
                                                  const ComponentSelection& selection,
                                                  DependencyWarnings& warnings);

// (PermissionSet, name) for each member (muting ones too) of each group; nothing without the
// type. Members that are not API identifiers are warned about and not followed: such a name
// would go on into the retrieval of the comparison.
std::vector<ComponentKey> expand_permission_set_group(std::span<const ComponentDocument> groups,
                                                      const ComponentSelection& selection,
                                                      DependencyWarnings& warnings);

// The field key and the CustomMetadataType key of each record's type.
std::vector<ComponentKey> expand_custom_metadata_record(std::span<const ComponentDocument> records,
                                                        const ComponentSelection& selection,
                                                        DependencyWarnings& warnings);

} // namespace wrenfold
