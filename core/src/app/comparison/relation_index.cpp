/*
 * Builds one hash index over the three relation maps, keyed by a view of each component's type and
 * name. The index also keeps a per-position list of the given rows and their entries for lookup by
 * place. Entries hold pointers into the maps rather than copies.
 */
#include "app/comparison/relation_index.h"

#include "domain/component_key_hash.h"

namespace wrenfold {

RelationIndex::RelationIndex(const DependencyEdges& dependencies,
                             const std::map<ComponentKey, std::set<ComponentKey>>& cascades,
                             const UnresolvedReferences& unresolved,
                             std::span<const ComparisonRow> rows) {
    // A key present in several maps shares one slot, so this reserve is an upper bound.
    index_.reserve(dependencies.size() + cascades.size() + unresolved.size());
    for (const auto& [key, keys] : dependencies) {
        // The stored key views and pointers refer into the map's own nodes, so the maps must stay
        // unchanged while the index is used.
        index_[KeyView{key.metadata_type, key.name}].dependencies = &keys;
    }
    for (const auto& [key, keys] : cascades) {
        index_[KeyView{key.metadata_type, key.name}].cascades = &keys;
    }
    for (const auto& [key, references] : unresolved) {
        index_[KeyView{key.metadata_type, key.name}].unresolved = &references;
    }
    by_place_.reserve(rows.size());
    for (const auto& row : rows) {
        // This must run after all three maps are indexed, because find reads index_ and would
        // otherwise miss later entries.
        by_place_.push_back(Place{&*row.component, find(row)});
    }
}

// Hashes the type and name through the same function used for component keys.
std::size_t RelationIndex::KeyViewHash::operator()(const KeyView& key) const noexcept {
    return component_key_hash(key.metadata_type, key.name);
}

} // namespace wrenfold
