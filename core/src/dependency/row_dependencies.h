// Works out, once a comparison has built its rows, which compared components require which
// others: from the org discovery's outcome, fixed rules between objects, their fields and
// their object-child components, and the components' own documents. The row builders call it
// before the last verdicts and the restriction to the selection; what the documents require
// but has no row is told in one warning per requiring row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dependency/dependency_types.h"
#include "dependency/dependency_warnings.h"
#include "domain/component_key_hash.h"
#include "domain/component_key_numbers.h"
#include "metadata/layout_reader.h"
#include "model/comparison_row.h"

namespace wrenfold {

struct RowDependencies {
    DependencyEdges edges;
    // A copy of the accumulated outcome's unresolved references; empty without one.
    UnresolvedReferences unresolved;
    // The document dependency discovery's pairs, read once here and handed on to the check for
    // required rows that cannot deploy (`collect_blocked_dependencies`).
    std::vector<DependencyPair> document_pairs;
};

// `missing_target_objects`: the selected objects the target org lacks. The rows are rows of
// metadata types and are not changed. Never fails; problems become warnings.
RowDependencies discover_row_dependencies(std::span<const ComparisonRow> rows,
                                          const std::optional<DependencyOutcome>& outcome,
                                          const std::set<std::string>& missing_target_objects,
                                          DependencyWarnings& warnings);

// The rows of one call by key: a key "has a row" when it is here, and "is new" when that row's
// change is ADD (the first row of a key counts). It views the rows' names, so it must not
// outlive them.
class RowIndex {
public:
    explicit RowIndex(std::span<const ComparisonRow> rows);

    const ComparisonRow* find(const ComponentKey& key) const {
        return find(key.metadata_type, key.name);
    }
    const ComparisonRow* find(MetadataType type, std::string_view name) const {
        const auto number = numbers_.find(type, name);
        return number ? &rows_[first_row_[*number]] : nullptr;
    }
    // The row of `key`, or when no row is so named, the first row of its type whose name differs
    // from it in ASCII letter case alone: Salesforce API names of objects, fields and the other
    // components ignore letter case, and a project may reference a component otherwise spelt than
    // the file that holds it (records of "DI_Binding__mdt" kept beside the folder
    // "di_Binding__mdt").
    const ComparisonRow* find_any_case(const ComponentKey& key) const;
    bool has_row(const ComponentKey& key) const { return find(key) != nullptr; }
    bool is_new(const ComponentKey& key) const {
        const ComparisonRow* row = find(key);
        return row != nullptr && row->change == RowChange::Add;
    }

private:
    // A look-up reads the table and its copies of the names, never the row's document.
    std::span<const ComparisonRow> rows_;
    ComponentKeyNumbers numbers_;
    std::vector<std::uint32_t> first_row_; // by key number: the index of the key's first row
    // By type and name in ASCII lower case: the index of the first row so folded.
    std::unordered_map<ComponentKey, std::uint32_t, ComponentKeyHash> first_row_any_case_;
};

// Inserts `required` under `requiring` unless the two are equal, `requiring` has no row or
// `required` is not new.
void add_dependency_edge(const RowIndex& rows, DependencyEdges& edges,
                         const ComponentKey& requiring, const ComponentKey& required);

// Appends a local custom field name (at least three characters, no ".", ends with "__c") that
// the list does not hold yet.
void add_custom_field_name(std::vector<std::string>& names, std::string_view name);

// Layouts read so far by name; none for one that could not be read.
using LayoutCache = std::map<std::string, std::optional<IndexedLayout>, std::less<>>;

// The layout read from the row's document on the first call for its name; later calls give
// what was stored. A failure is not reported.
const std::optional<IndexedLayout>& load_layout_once(LayoutCache& cache, std::string_view name,
                                                     const ComparisonRow& row);

} // namespace wrenfold
