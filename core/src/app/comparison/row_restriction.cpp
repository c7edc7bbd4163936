#include "app/comparison/row_restriction.h"

#include <deque>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/comparison/component_comparison.h"
#include "domain/component_key_hash.h"

namespace wrenfold {
namespace {

// A kept component to the name of the component that pulled it in (none for a selected one).
using Kept = std::unordered_map<ComponentKey, std::optional<std::string>, ComponentKeyHash>;

// The name a row is matched against the selection by: a layout element row by its layout, every
// other row by its owner (a field by its object).
std::string_view selection_name(const ComparisonRow& row, std::string& owner) {
    const std::string& name = row.name();
    if (row.metadata_type() == MetadataType::Layout) {
        return std::string_view(name).substr(0, name.find("::"));
    }
    owner = copy_component_name(row.metadata_type().descriptor(), name);
    return owner;
}

bool is_object_folder_row(const ComparisonRow& row) {
    return row.metadata_type().descriptor().source_layout.kind == SourceLayout::Kind::ObjectFolder;
}

void follow_edges(Kept& kept, std::deque<ComponentKey>& queue, const DependencyEdges& edges) {
    while (!queue.empty()) {
        const ComponentKey requiring = std::move(queue.front());
        queue.pop_front();
        const auto found = edges.find(requiring);
        if (found == edges.end()) {
            continue;
        }
        for (const ComponentKey& required : found->second) {
            if (kept.try_emplace(required, requiring.name).second) {
                queue.push_back(required);
            }
        }
    }
}

// New objects whose kept fields would otherwise be deployed without them: each joins the kept
// rows, named after the field with the smallest name, and every such field requires it. True
// when an object was added.
bool add_objects_of_kept_fields(const std::vector<ComparisonRow>& rows, Kept& kept,
                                std::deque<ComponentKey>& queue, DependencyEdges& edges) {
    std::map<std::string_view, const ComponentKey*> smallest;
    std::map<std::string_view, std::vector<const ComponentKey*>> fields;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != MetadataType::CustomField) {
            continue;
        }
        const auto entry = kept.find(row.key());
        if (entry == kept.end()) {
            continue;
        }
        const ComponentKey& key = entry->first;
        const std::string_view object = split_dotted_name(key.name).first;
        auto& first = smallest[object];
        if (first == nullptr || key.name < first->name) {
            first = &key;
        }
        fields[object].push_back(&key);
    }
    bool added = false;
    for (const ComparisonRow& row : rows) {
        if (!is_object_folder_row(row) || row.change != RowChange::Add) {
            continue;
        }
        const auto field = smallest.find(row.name());
        if (field == smallest.end()) {
            continue;
        }
        ComponentKey object = row.key();
        if (!kept.try_emplace(object, field->second->name).second) {
            continue;
        }
        for (const ComponentKey* field_key : fields[row.name()]) {
            edges[*field_key].insert(object);
        }
        queue.push_back(std::move(object));
        added = true;
    }
    return added;
}

} // namespace

void restrict_rows_to_selection(std::vector<ComparisonRow>& rows,
                                const ComponentSelection& selection, DependencyEdges& edges,
                                UnresolvedReferences& unresolved,
                                const BlockedDependencies& blocked) {
    Kept kept;
    kept.reserve(rows.size());
    std::deque<ComponentKey> queue;
    std::string owner;
    for (const ComparisonRow& row : rows) {
        const auto names = selection.find(row.metadata_type());
        if (names == selection.end()) {
            continue;
        }
        const std::string_view name = selection_name(row, owner);
        if (!names->second.contains(std::string(name))) {
            continue;
        }
        ComponentKey key = row.key();
        if (kept.try_emplace(key, std::nullopt).second) {
            queue.push_back(std::move(key));
        }
    }
    do {
        follow_edges(kept, queue, edges);
        for (const auto& [required, requiring] : blocked) {
            if (kept.contains(requiring) && !kept.contains(required)) {
                kept.try_emplace(required, requiring.name);
            }
        }
    } while (add_objects_of_kept_fields(rows, kept, queue, edges));

    remove_unlisted_rows(rows, kept);
    std::unordered_set<ComponentKey, ComponentKeyHash> has_row;
    has_row.reserve(rows.size());
    for (ComparisonRow& row : rows) {
        const auto& requirer = kept.at(row.key());
        if (requirer) {
            row.required_by = *requirer;
        }
        has_row.insert(row.key());
    }
    // Keys that were followed but have no row of their own go too: the client can show only
    // what has a row.
    for (auto entry = edges.begin(); entry != edges.end();) {
        if (!has_row.contains(entry->first)) {
            entry = edges.erase(entry);
            continue;
        }
        std::erase_if(entry->second,
                      [&](const ComponentKey& required) { return !has_row.contains(required); });
        entry = entry->second.empty() ? edges.erase(entry) : std::next(entry);
    }
    std::erase_if(unresolved, [&](const auto& entry) { return !has_row.contains(entry.first); });
}

OrgSummary make_org_entry(std::string alias, std::string username, std::string org_id) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    entry.kind = OrgKind::Other;
    return entry;
}

} // namespace wrenfold
