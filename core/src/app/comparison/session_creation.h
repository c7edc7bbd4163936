// The making of a comparison's session once its rows are final: the cascade selections (a new
// object carries its fields, a changed product bundle the constraint models it tags unless they
// have no active version), the note on such inactive models, a process-wide unique session id,
// and the classification of the target org as production or not. Both row builders end here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"

namespace wrenfold {

inline constexpr std::string_view kNoActiveVersionNote =
    "; not auto-checked: no active version in the source";

// What a finished comparison hands to its session.
struct ComparisonResult {
    SideSelection source;
    SideSelection target;
    std::vector<ComparisonRow> rows;
    std::shared_ptr<Workspace> workspace;
    DependencyWarnings dependency_warnings;
    DependencyEdges dependency_edges;
    UnresolvedReferences unresolved_dependencies;
    OrgProductionStatus target_classification = OrgProductionStatus::Unknown;
    std::string api_version = "65.0";
    bool allow_best_effort_on_production = false;
    bool retry_unexpected_errors_alone = false;
    std::map<ComponentKey, std::string> source_roots;
    std::map<ComponentKey, std::set<std::string>> executable_files;
};

// The session of a finished comparison, with the next id of the process-wide counter (from 1),
// the org identities of its org sides, and its cascade selections; an inactive constraint model
// that a bundle required gets the note in its required-by name. The rows and maps move in; the
// workspace is shared, and the session's clean-up removes it.
std::shared_ptr<ComparisonSession> create_comparison_session(ComparisonResult result);

// Each product bundle row to the constraint model rows its source document tags; bundles that
// tag none have no entry.
std::map<ComponentKey, std::set<ComponentKey>>
collect_bundle_models(std::span<const ComparisonRow> rows);

// The cascade selections of final rows. Changes the required-by names of inactive models.
CascadeSelections compute_cascade_selections(std::vector<ComparisonRow>& rows);

// Whether the target org is production. A git target is unknown; scratch orgs and sandboxes are
// not production without a query; otherwise the organization query decides, and a failed query
// gives unknown. A cancellation is passed through, so the caller releases its workspace.
AppResult<OrgProductionStatus> classify_target_org(const OrgInfoPort& org_info,
                                                   const OrgSummary* target,
                                                   const CancelCheck& cancel);

} // namespace wrenfold
