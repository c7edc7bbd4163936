// The reference readers of the dependency expansion for page layouts, custom fields (lookups,
// lookup filters, roll-up summaries) and object-child components, and the streaming reader of
// roll-up summary references, which the row and document dependency discovery use too. Each
// reader returns the keys the documents need that the working selection does not hold yet.
#pragma once

#include <expected>
#include <optional>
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

// The roll-up summary references of one CustomField document. Every text has the form
// Object.Field: one ".", not first, and a local custom field name after it.
struct FieldSummaryReferences {
    std::optional<std::string> summarized_field;    // the last accepted value
    std::optional<std::string> summary_foreign_key; // the last accepted value
    std::set<std::string> summary_filter_fields;

    friend bool operator==(const FieldSummaryReferences&, const FieldSummaryReferences&) = default;
};

// The root must be CustomField in the Metadata API namespace. Fails with the document's name
// and the fault.
std::expected<FieldSummaryReferences, FieldReadError>
read_field_summary_references(std::string_view name, std::string_view text);

// Fields a layout shows and the custom fields of its related lists: the field keys (and custom
// object keys) of their objects. Layouts without "-" in their name or that cannot be read are
// passed over without a word.
std::vector<ComponentKey> expand_layout_references(std::span<const ComponentDocument> layouts,
                                                   const ComponentSelection& selection);

// Objects of referenceTo (their kind key and field key) and of lookup filter paths (field key).
std::vector<ComponentKey> expand_field_references(std::span<const ComponentDocument> fields,
                                                  const ComponentSelection& selection,
                                                  DependencyWarnings& warnings);

// Objects of the roll-up summary references: kind key when custom, field key always.
std::vector<ComponentKey> expand_object_field_references(std::span<const ComponentDocument> fields,
                                                         const ComponentSelection& selection,
                                                         DependencyWarnings& warnings);

// The custom objects of the object-child components (record types, list views, ...) of the
// scanned selection: their kind key, and their field key unless the object is in
// `objects_without_field_key`.
std::vector<ComponentKey>
expand_object_references(const ComponentSelection& scanned, const ComponentSelection& selection,
                         const std::optional<std::set<std::string>>& objects_without_field_key);

} // namespace wrenfold
