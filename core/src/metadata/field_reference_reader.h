// Reads what one CustomField document points at: the objects of its referenceTo elements and
// the custom fields named in its lookup filter conditions. Dependency discovery uses it.
#pragma once

#include "metadata/document_reader.h"

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace wrenfold {

struct FieldReferences {
    std::set<std::string> referenced_objects;   // ascending byte order
    std::set<std::string> lookup_filter_fields; // "{Object}.{Field}__c"
    friend bool operator==(const FieldReferences&, const FieldReferences&) = default;
};

// `label` names the document in errors (the field's API name). Needs a root and a closed
// document.
std::expected<FieldReferences, FieldReadError> read_field_references(std::string_view label,
                                                                     std::string_view text);

// The part of a qualified name after the first ':', invalid UTF-8 replaced by U+FFFD.
std::string element_local_name_lossy(std::string_view qualified_name);

} // namespace wrenfold
