// What the writers of the encoded workflow state (protocol/state_object_writers.h) share beside
// their words: the relation maps a comparison row's encoding consults, and which permission
// containers start selected.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "dependency/dependency_types.h"
#include "metadata_types/metadata_type.h"
#include "model/container_choice.h"
#include "model/permission_container_candidate.h"

namespace wrenfold {

// The three relation maps of a comparison that a row's encoding consults.
struct ComparisonRelations {
    const std::map<ComponentKey, std::set<ComponentKey>>& dependencies;
    const std::map<ComponentKey, std::vector<UnresolvedReference>>& unresolved;
    const std::map<ComponentKey, std::set<ComponentKey>>& cascades;
};

// A container that cannot be selected never is; without a scenario set every selectable one
// is; with one, exactly those it names (same kind, byte-equal API name).
bool is_container_preselected(const PermissionContainerCandidate& container,
                              const std::optional<std::set<ContainerChoice>>& scenario);

} // namespace wrenfold
