// The permission edits of a deploy as the package step reports them: the subjects whose rows
// deployed, the selected containers as container entries, the keys and changes of the rows it
// sends. The subjects of the selection, their field records and the order of permission results
// live with the permission transfer (permission_transfer.h); the standard-profile refusal reader
// with the other refusal texts (refusal_texts.h).
#pragma once

#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "metadata/permissions/permission_models.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/deploy_outcome.h"
#include "model/permission_subjects.h"

namespace wrenfold {

// A copy of the subject the result row's component carries; none when it carries none.
std::optional<PermissionSubject> subject_of_deploy_row(const PermissionSubjectsByKey& index,
                                                       const ComponentOutcomeRow& row);

// The subjects of the SUCCEEDED result rows, in row order.
std::vector<PermissionSubject> subjects_of_succeeded_rows(std::span<const ComponentOutcomeRow> rows,
                                                          const PermissionSubjectsByKey& index);

// One retrievable entry per container, in the set's order, with the id
// "selected:{PermissionSet|Profile}:{name}" and the name as API name and label.
std::vector<PermissionContainerEntry>
selected_container_entries(const std::set<ContainerChoice>& containers);

std::vector<std::pair<ComponentKey, RowChange>>
row_keys_and_changes(std::span<const ComparisonRow> rows);

} // namespace wrenfold
