// The relation maps of a comparison (dependencies, cascading selections, unresolved references)
// indexed together by component, so that the review screen finds all three entries of a row in
// one lookup. The comparison session keeps one for its own maps; the state encoder reads it.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dependency/dependency_types.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"

namespace wrenfold {

// What the three relation maps hold for one row; null where a map has no entry.
struct RowRelationEntries {
    const std::set<ComponentKey>* dependencies = nullptr;
    const std::set<ComponentKey>* cascades = nullptr;
    const std::vector<UnresolvedReference>* unresolved = nullptr;
};

// Refers into the maps it was made from, which must outlive it unchanged. The rows are looked up
// by their own type and name, without copying a key or walking a map's tree; rows in the order of
// the rows it was made for are found by their place.
class RelationIndex {
public:
    // `rows`: the rows whose entries are also kept by place (the session's own rows).
    RelationIndex(const DependencyEdges& dependencies,
                  const std::map<ComponentKey, std::set<ComponentKey>>& cascades,
                  const UnresolvedReferences& unresolved, std::span<const ComparisonRow> rows = {});

    RowRelationEntries find(const ComparisonRow& row) const {
        if (index_.empty()) {
            return {};
        }
        const auto found = index_.find(KeyView{row.metadata_type(), row.name()});
        return found == index_.end() ? RowRelationEntries{} : found->second;
    }
    // The entries of a row at `position` in a list of rows. The review screen shows copies of the
    // session's rows in their order, which share the rows' documents: a row carrying the
    // document of the row kept at its place is that row, found without hashing its name. Any
    // other row is looked up by its key.
    RowRelationEntries find(const ComparisonRow& row, std::size_t position) const {
        if (position < by_place_.size() && by_place_[position].document == &*row.component) {
            return by_place_[position].entries;
        }
        return find(row);
    }

private:
    struct KeyView {
        MetadataType metadata_type;
        std::string_view name;
        bool operator==(const KeyView&) const = default;
    };
    struct KeyViewHash {
        std::size_t operator()(const KeyView& key) const noexcept;
    };
    struct Place {
        const ComponentDocument* document = nullptr;
        RowRelationEntries entries;
    };
    std::unordered_map<KeyView, RowRelationEntries, KeyViewHash> index_;
    std::vector<Place> by_place_;
};

} // namespace wrenfold
