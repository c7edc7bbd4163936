// The fixed picks the deploy phases make from their working lists (the deploy rows and the result
// rows), and the merge of a comparison's pending failure into an error that ends a deploy. The
// retries depend on their exact conditions, so each is named and kept here. Lookups of result
// rows go through a key index: a deploy of tens of thousands of rows must not cost rows times
// results.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/app_error.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy_messages.h"
#include "domain/component_key_hash.h"
#include "domain/name_checks.h"
#include "model/comparison_row.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// Scope FULL or TRACKING_ONLY, deployable and changed (ADD or UPDATE).
bool is_deployable_change(const ComparisonRow& row);

// The positions of the result rows of each key, in list order.
using ResultIndex = std::unordered_map<ComponentKey, std::vector<std::size_t>, ComponentKeyHash>;
ResultIndex index_result_rows(std::span<const ComponentOutcomeRow> results);

// Names of the rows of `type` with change ADD that deploy as a change.
std::set<std::string> added_row_names_of_type(std::span<const ComparisonRow> rows,
                                              MetadataType type);
// Objects the comparison adds (object-folder types, change ADD, deployable, any scope): name to
// the row's key.
std::map<std::string, ComponentKey> new_object_rows(std::span<const ComparisonRow> rows);
// The documents of the rows of `type` a phase may rewrite (deployable changes not edited by hand).
std::map<ComponentKey, std::string> unedited_documents_of_type(std::span<const ComparisonRow> rows,
                                                               MetadataType type);
std::vector<ComparisonRow> rows_outside_key_set(std::span<const ComparisonRow> rows,
                                                const FailedKeySet& keys);
// Rows that failed and whose target failure text holds "An unexpected error occurred.".
std::vector<ComparisonRow>
rows_failed_with_unexpected_error(std::span<const ComparisonRow> rows,
                                  std::span<const ComponentOutcomeRow> results,
                                  const std::map<ComponentKey, std::string>& failure_texts);
// Rows whose FAILED result row's message holds "An unexpected error occurred.".
std::vector<ComparisonRow> rows_to_retry_alone(std::span<const ComparisonRow> rows,
                                               std::span<const ComponentOutcomeRow> results);
// (element kind, element name) of every row named like a layout element.
std::vector<std::pair<LayoutElementKind, std::string>>
layout_element_refs_of_rows(std::span<const ComparisonRow> rows);
std::map<ComponentKey, std::string>
owned_key_texts(std::span<const std::pair<ComponentKey, std::string_view>> pairs);
FailedKeySet collect_key_list(const FailedKeySet& keys);

// Result row selectors.
std::set<std::string> unsucceeded_object_additions(std::span<const ComponentOutcomeRow> results);
std::set<std::string_view> unsucceeded_names_of_type(std::span<const ComponentOutcomeRow> results,
                                                     MetadataType type);
std::set<std::string_view> names_deployed_on_retry(std::span<const ComponentOutcomeRow> results,
                                                   MetadataType type);
std::set<std::pair<std::string, std::string>>
unsucceeded_field_additions(std::span<const ComponentOutcomeRow> results);

// Asks the comparison once for its pending failure and appends its non-blank texts to the
// error's; the error's kind and detail stay.
AppError merge_pending_comparison_failure(AppError error, ComparisonSession& comparison);

} // namespace wrenfold
