// The last step of the org dependency discovery: the dependency rows the org returned become,
// per requiring component, the components to select automatically and the references left
// without a match. Only flows, Apex and Lightning components, custom fields and object-based
// components are followed.
#pragma once

#include <span>

#include "dependency/dependency_id_index.h"
#include "dependency/dependency_queries.h"
#include "dependency/dependency_types.h"

namespace wrenfold {

// The rows sorted and each (component id, referenced id) pair once, as the discovery leaves
// them; the index complete. The warnings pass through unchanged. Never fails.
DependencyOutcome select_dependencies(std::span<const ComponentDependency> rows,
                                      const DependencyIdIndex& index, DependencyWarnings warnings);

} // namespace wrenfold
