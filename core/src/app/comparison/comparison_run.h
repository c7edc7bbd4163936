// The comparison of a request with at least one git repository side: its own checks, the org
// sides re-read from the org listing, the workspace filled (the org side through the CLI, the
// git side exported from the repository), dependencies followed only from an org source, and
// the rows built. The application object sends every request with a git side here.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"

namespace wrenfold {

inline constexpr std::string_view kRunNothingSelectedText =
    "Select at least one component to compare.";
inline constexpr std::string_view kRunRecordTypesText =
    "Product bundles and constraint models are compared between two orgs only.";

// The org of one side, looked up by its alias (byte for byte, exactly one entry) in a fresh org
// listing; `side_word` is "source" or "target".
AppResult<OrgSummary> resolve_org_identity(const AppPorts& ports, std::string_view alias,
                                           std::string_view side_word, const CancelCheck& cancel);

// The lowest usable instance API version of the org sides, source first on a tie; "65.0" when
// none is usable.
std::string comparison_api_version(const OrgSummary* source, const OrgSummary* target);

// The selected object names (of the types the object catalogue lists) that the target org has;
// no call when nothing object-like is selected.
AppResult<std::set<std::string>> target_object_names(const AppPorts& ports,
                                                     const ComponentSelection& selection,
                                                     const OrgSummary& target,
                                                     const CancelCheck& cancel);

// Exports the selected components of each git side into its project of the workspace; what
// the sides could not copy or chose between, both sides together, and the source's repository
// paths and replacements.
AppResult<RepositoryExportReport>
export_git_sides(const AppPorts& ports, const SideSelection& source, const SideSelection& target,
                 const ComponentSelection& selection, const Workspace& workspace,
                 const CancelCheck& cancel);

AppResult<std::shared_ptr<ComparisonSession>>
run_comparison(const AppPorts& ports, const CompareRequest& request, const CancelCheck& cancel);

} // namespace wrenfold
