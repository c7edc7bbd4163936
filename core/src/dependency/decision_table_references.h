// The reference readers of the dependency expansion for decision tables (the objects whose
// data they read) and decision table dataset links (the table and the source object they
// connect), with the streaming reader of dataset links that the row and document dependency
// discovery use too.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dependency/dependency_warnings.h"
#include "metadata/component_document.h"
#include "metadata/document_reader.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// The root's decisionTableName and sourceObject: the last non-empty trimmed value of each.
struct DatasetLinkReferences {
    std::optional<std::string> decision_table_name;
    std::optional<std::string> source_object;

    friend bool operator==(const DatasetLinkReferences&, const DatasetLinkReferences&) = default;
};

// The root must be DecisionTableDatasetLink in the Metadata API namespace.
std::expected<DatasetLinkReferences, FieldReadError>
read_dataset_link_references(std::string_view name, std::string_view text);

// (DecisionTable, name), then the source object's field key and kind key when it is custom;
// nothing without the DecisionTable type.
std::vector<ComponentKey>
expand_decision_table_dataset_link(std::span<const ComponentDocument> links,
                                   const ComponentSelection& selection,
                                   DependencyWarnings& warnings);

// For each object a table reads: its field key, and its kind key when it is custom.
std::vector<ComponentKey> expand_decision_table(std::span<const ComponentDocument> tables,
                                                const ComponentSelection& selection,
                                                DependencyWarnings& warnings);

} // namespace wrenfold
