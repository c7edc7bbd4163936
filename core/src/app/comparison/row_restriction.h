// The last shaping of a comparison's rows before its session is made: the rows are restricted
// to the components the user selected and to what those require (directly, through blocked
// document dependencies, or as the new object of a selected field), each pulled-in row naming
// the component that required it, and the dependency maps are pruned to the rows kept. Both row
// builders (org to org, and a comparison with a git side) run it once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/org_catalogue.h"
#include "dependency/dependency_types.h"
#include "model/comparison_row.h"

namespace wrenfold {

// A required component to the first component found to require it, for required components
// that cannot be deployed (`collect_blocked_dependencies`).
using BlockedDependencies = std::map<ComponentKey, ComponentKey>;

// Keeps the selected rows and the rows they require, sets the required-by name of every row that
// was pulled in (the first requirer reached wins: seeds in row order, then breadth first, then
// key order), and prunes `edges` and `unresolved` to the rows kept, so that no edge, required key
// or unresolved entry names a component without a row. Selecting an object under CustomField
// selects that object's field rows; a Layout row is matched by the layout name before "::".
void restrict_rows_to_selection(std::vector<ComparisonRow>& rows,
                                const ComponentSelection& selection, DependencyEdges& edges,
                                UnresolvedReferences& unresolved,
                                const BlockedDependencies& blocked);

// Keeps, in their order, the rows whose key is a key of `listed`.
template <class Map>
void remove_unlisted_rows(std::vector<ComparisonRow>& rows, const Map& listed) {
    std::erase_if(rows, [&](const ComparisonRow& row) { return !listed.contains(row.key()); });
}

// The org side record of the org-to-org comparison: the three texts, nothing optional, group
// kind other.
OrgSummary make_org_entry(std::string alias, std::string username, std::string org_id);

} // namespace wrenfold
