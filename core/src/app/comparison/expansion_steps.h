// The small steps that every iteration of a comparison's dependency expansion repeats: the
// cancel check, the expression set types, the keys of the documents read, the keys an org
// dependency outcome asks to add, the merge of outcomes over the iterations, and the removal of
// the comparison's workspace when the expansion gives up. The comparison loops call them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/app_error.h"
#include "app/app_ports.h"
#include "dependency/dependency_types.h"
#include "metadata/component_document.h"
#include "metadata/retrieval/workspace.h"

namespace wrenfold {

inline constexpr std::size_t kUnresolvedReferenceLimit = 20;

// Success, or the Cancelled error when the check reports cancellation.
std::expected<void, AppError> cancel_check(const CancelCheck& cancel);

// ExpressionSetDefinition and ExpressionSetDefinitionVersion, each when the catalogue knows it.
std::vector<MetadataType> expression_set_types();

// The present types, in order.
std::vector<MetadataType>
collect_metadata_types(std::span<const std::optional<MetadataType>> types);

// Appends the key of every document, in order, and frees the documents.
void collect_document_keys(std::vector<ComponentDocument>&& documents,
                           std::vector<ComponentKey>& keys);

std::vector<ComponentKey> clone_component_keys(std::span<const ComponentKey> keys);

// The components the outcome requires that the working selection does not hold yet, each once,
// in key order. A required field Object.Field asks for its object under CustomField (all its
// fields) and, for a custom object, metadata type or platform event, for the object itself.
std::vector<ComponentKey> dependency_outcome_keys(const DependencyOutcome& outcome,
                                                  const ComponentSelection& selection);

// Merges a new outcome into the accumulated one: edge sets are united, unresolved references
// appended unless the same (label, message) is there; then each list keeps at most 20 entries
// and one overflow entry ("... and {n} more", empty label) last, whose number adds up the
// earlier overflow numbers and the entries beyond 20. Warnings are dropped.
void merge_dependency_outcome(std::optional<DependencyOutcome>& accumulated,
                              DependencyOutcome outcome);

// Removes the workspace and gives the error back, with the removal's failure text added to its
// messages when the removal fails.
AppError release_workspace_on_error(const std::shared_ptr<Workspace>& workspace, AppError error);

// The same for a retrieval state (dropped), when there is one.
AppError release_retrieval_on_error(std::optional<PreviousRetrieval>& retrieval, AppError error);

} // namespace wrenfold
