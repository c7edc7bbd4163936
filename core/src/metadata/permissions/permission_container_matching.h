// Pairs each permission container of the source with the target container that receives its
// grants, by kind and exact API name, and sorts out the containers that are not copied, with the
// note the user sees. The field-level security planners call it once per transfer plan.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata/permissions/permission_models.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

struct MatchedPermissionContainer {
    // The source entry with the target's label.
    PermissionContainerEntry entry;
    PermissionComponentKey source_key;
    PermissionComponentKey target_key;
};

struct SkippedPermissionContainer {
    PermissionContainerEntry entry;
    std::string_view note; // one of the fixed notes
    PermissionOutcomeStatus status = PermissionOutcomeStatus::Skipped;
};

struct PermissionContainerMatches {
    std::vector<MatchedPermissionContainer> matched;
    std::vector<PermissionContainerEntry> to_create; // source PermissionSets the target lacks
    std::vector<SkippedPermissionContainer> skipped;
};

inline constexpr std::string_view kNamespacedContainerNote =
    "Namespaced permission container is not copied.";
inline constexpr std::string_view kAmbiguousSourceContainerNote =
    "Ambiguous source permission container API name.";
inline constexpr std::string_view kAmbiguousTargetContainerNote =
    "Ambiguous target permission container API name.";
inline constexpr std::string_view kNotRetrievableContainerNote =
    "Permission container is not retrievable and was not copied.";
inline constexpr std::string_view kProfileNotCreatedNote =
    "Matching target Profile was not found; Profiles are not created.";
inline constexpr std::string_view kTargetAccessPreservedNote =
    "Matching source permission container was not found; target access was preserved.";

struct ContainerGroupKey {
    PermissionContainerKind kind;
    std::string api_name;
    friend bool operator==(const ContainerGroupKey&, const ContainerGroupKey&) = default;
};

struct ContainerGroupKeyHash {
    std::size_t operator()(const ContainerGroupKey& key) const;
};

// (kind, API name) to the entries with that kind and name, in input order. Its iteration order
// means nothing.
std::unordered_map<ContainerGroupKey, std::vector<PermissionContainerEntry>, ContainerGroupKeyHash>
group_container_entries(std::span<const PermissionContainerEntry> entries);

// Deterministic: the same inputs give the same three lists in the same order. Every entry's `id`
// and `api_name` must be non-blank (the planner checks them before it calls).
PermissionContainerMatches
match_permission_containers(std::span<const PermissionContainerEntry> source,
                            std::span<const PermissionContainerEntry> target);

} // namespace wrenfold
