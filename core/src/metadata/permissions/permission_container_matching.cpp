/*
 * Pairs the source's permission containers with the target's by kind and exact API name, sorting
 * each into a match, an entry to create or a skip with its note and status. Both sides are grouped
 * per key, the keys of both are walked in lower-cased name, name and kind order, and each group is
 * taken out of its map once handled. Names differing only in case fall into different keys, so
 * they sit side by side but never match.
 */
#include "metadata/permissions/permission_container_matching.h"

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "abort.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

using Entries = std::vector<PermissionContainerEntry>;

// Lower-cased name, then name bytes, then kind: names that differ only in case sit together.
struct SortKey {
    std::string lowered;
    std::string name;
    PermissionContainerKind kind;
    friend auto operator<=>(const SortKey&, const SortKey&) = default;
};

SortKey sort_key(const ContainerGroupKey& key) {
    return {to_lower_full(key.api_name), key.api_name, key.kind};
}

bool is_namespaced(const PermissionContainerEntry& entry) {
    // An absent or blank prefix counts as no namespace.
    return entry.namespace_prefix && !is_blank(*entry.namespace_prefix);
}

Entries take_group(std::unordered_map<ContainerGroupKey, Entries, ContainerGroupKeyHash>& groups,
                   const ContainerGroupKey& key) {
    // A key missing from this side gives no entries; erasing the found group means each key is
    // taken once.
    const auto found = groups.find(key);
    if (found == groups.end()) {
        return {};
    }
    Entries entries = std::move(found->second);
    groups.erase(found);
    if (entries.size() > 1) {
        // One key: lower-cased name, name and kind agree, so the Ids decide.
        std::ranges::stable_sort(entries, std::less<>{}, &PermissionContainerEntry::id);
    }
    return entries;
}

PermissionComponentKey entry_key_of(const PermissionContainerEntry& entry) {
    return PermissionComponentKey(entry.kind, entry.api_name);
}

} // namespace

std::size_t ContainerGroupKeyHash::operator()(const ContainerGroupKey& key) const {
    // Keys of one name and kind hash alike; the multiplication wraps on overflow, as unsigned
    // arithmetic does.
    return std::hash<std::string>{}(key.api_name) * 31 + static_cast<std::size_t>(key.kind);
}

std::unordered_map<ContainerGroupKey, std::vector<PermissionContainerEntry>, ContainerGroupKeyHash>
group_container_entries(std::span<const PermissionContainerEntry> entries) {
    std::unordered_map<ContainerGroupKey, Entries, ContainerGroupKeyHash> groups;
    for (const PermissionContainerEntry& entry : entries) {
        // Entries with the same kind and exact name collect in one group, in input order; those
        // counts decide ambiguity below.
        groups[ContainerGroupKey{entry.kind, entry.api_name}].push_back(entry);
    }
    return groups;
}

PermissionContainerMatches
match_permission_containers(std::span<const PermissionContainerEntry> source,
                            std::span<const PermissionContainerEntry> target) {
    auto source_groups = group_container_entries(source);
    auto target_groups = group_container_entries(target);

    // The hash maps' order means nothing: the keys are sorted explicitly.
    std::map<SortKey, ContainerGroupKey> keys;
    for (const auto* groups : {&source_groups, &target_groups}) {
        for (const auto& [key, entries] : *groups) {
            // A key on both sides is added once; source "Admin" and target "admin" profiles share
            // "admin" first but differ in name bytes, so they stay two adjacent groups.
            keys.try_emplace(sort_key(key), key);
        }
    }

    PermissionContainerMatches matches;
    const auto skip = [&](PermissionContainerEntry entry, std::string_view note,
                          PermissionOutcomeStatus status) {
        matches.skipped.push_back(SkippedPermissionContainer{std::move(entry), note, status});
    };
    for (const auto& [order, key] : keys) {
        Entries sources = take_group(source_groups, key);
        Entries targets = take_group(target_groups, key);

        // One note per distinct prefix, the source's entry where the source has one.
        std::map<std::string, PermissionContainerEntry> namespaced;
        const auto pull_namespaced = [&](Entries& entries) {
            std::erase_if(entries, [&](const PermissionContainerEntry& entry) {
                if (!is_namespaced(entry)) {
                    return false;
                }
                namespaced.insert_or_assign(*entry.namespace_prefix, entry);
                return true;
            });
        };
        // Targets go first so that insert_or_assign lets the source entry overwrite the target's
        // under a shared prefix; skips follow in prefix order.
        pull_namespaced(targets);
        pull_namespaced(sources);
        for (auto& [prefix, entry] : namespaced) {
            skip(std::move(entry), kNamespacedContainerNote, PermissionOutcomeStatus::Skipped);
        }

        // Namespaced entries are already out, so only the rest can be ambiguous; when both sides
        // hold two or more, only the source entries are reported.
        if (sources.size() >= 2) {
            for (auto& entry : sources) {
                skip(std::move(entry), kAmbiguousSourceContainerNote,
                     PermissionOutcomeStatus::Failed);
            }
            continue;
        }
        if (targets.size() >= 2) {
            for (auto& entry : targets) {
                skip(std::move(entry), kAmbiguousTargetContainerNote,
                     PermissionOutcomeStatus::Failed);
            }
            continue;
        }
        // At most one entry is left on each side here.
        PermissionContainerEntry* from = sources.empty() ? nullptr : &sources.front();
        PermissionContainerEntry* to = targets.empty() ? nullptr : &targets.front();
        // Both sides empty happens when every entry was namespaced.
        if (from == nullptr && to == nullptr) {
            continue;
        }
        // Non-retrievable on either side gives one skip, carrying the source entry with the
        // target's label when both exist.
        if ((from != nullptr && !from->retrievable) || (to != nullptr && !to->retrievable)) {
            PermissionContainerEntry entry = from != nullptr ? *from : *to;
            if (from != nullptr && to != nullptr) {
                entry.label = to->label;
            }
            skip(std::move(entry), kNotRetrievableContainerNote, PermissionOutcomeStatus::Skipped);
        } else if (to == nullptr) {
            // A source-only profile is skipped; any other source-only kind becomes a container to
            // create.
            if (from->kind == PermissionContainerKind::Profile) {
                skip(std::move(*from), kProfileNotCreatedNote, PermissionOutcomeStatus::Skipped);
            } else {
                matches.to_create.push_back(std::move(*from));
            }
        } else if (from == nullptr) {
            // A target-only container is skipped, so nothing changes it.
            skip(std::move(*to), kTargetAccessPreservedNote, PermissionOutcomeStatus::Skipped);
        } else {
            PermissionComponentKey source_key = entry_key_of(*from);
            PermissionComponentKey target_key = entry_key_of(*to);
            // Both entries came from one group key, so their kind and name agree and the keys
            // built from them must too.
            check_invariant(source_key == target_key,
                            "Matched permission containers must have the same kind and API name");
            // The match carries the source entry with the target's label.
            PermissionContainerEntry entry = *from;
            entry.label = to->label;
            matches.matched.push_back(MatchedPermissionContainer{
                std::move(entry), std::move(source_key), std::move(target_key)});
        }
    }
    return matches;
}

} // namespace wrenfold
