// The comparison of one metadata type's documents from both sides into comparison rows, and the
// small name and document operations the rest of the comparison shares. The row builders reach
// `compare_type_documents` through the record name selection port, one call per compared type.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/target_health_finding.h"
#include "metadata/component_document.h"
#include "metadata_types/type_catalogue.h"
#include "model/comparison_row.h"

namespace wrenfold {

inline constexpr std::string_view kTargetObjectMissingText = "Target object is missing";

// One row per source document, sorted by API name (byte order, equal names in their order). A
// document whose owner is in `missing_owners` is blocked as "Target object is missing"; one
// without a target document is new (standard and packaged fields: unchanged, tracking only);
// otherwise its properties (only the history tracking flags for a standard or packaged field),
// body, bundle files and, for types compared by their whole text, the document read canonically
// (its form set aside, line ends read alike) decide the change. Target documents that match no
// source document make no row; of two target documents with one key the later counts. The source
// documents move into the rows.
std::vector<ComparisonRow> compare_type_documents(const TypeDescriptor& descriptor,
                                                  std::vector<ComponentDocument> source,
                                                  const std::vector<ComponentDocument>& target,
                                                  const std::set<std::string>& missing_owners);

// A field-by-field copy of a component document.
ComponentDocument clone_component_document(const ComponentDocument& document);

// The documents, in their order, whose owner name is in `names`; an empty set keeps none.
std::vector<ComponentDocument> select_documents_by_owner(std::vector<ComponentDocument> documents,
                                                         const TypeDescriptor& descriptor,
                                                         const std::set<std::string>& names);

// The texts before and after the first "."; both empty when the name has none.
std::pair<std::string_view, std::string_view> split_dotted_name(std::string_view api_name);

// Whether a field (an "{object}.{field}" name) only travels as history tracking settings: a
// standard field (no custom suffix) or one of an installed package.
bool is_tracking_only_field(std::string_view field_api_name);

// Whether a finding of the target health check can be fixed by the system.
bool any_fixable_finding(std::span<const TargetHealthFinding> findings);

} // namespace wrenfold
