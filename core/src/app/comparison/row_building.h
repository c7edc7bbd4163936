// The last step of a comparison: both projects of the workspace are read type by type into
// comparison rows, the verdicts are applied, the dependencies between rows found, the rows
// restricted to the selection and what it requires, the target classified, and the session
// made. One builder for two orgs (with permission and Revenue Cloud record rows), one for a
// comparison with a git side; they share every per-type step.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/app_ports.h"
#include "dependency/dependency_types.h"
#include "dependency/dependency_warnings.h"

namespace wrenfold {

inline constexpr std::string_view kProductionRecordsText =
    "The target is a production org; turn on «Allow Best Effort against production» in the "
    "plugin settings to transfer records there.";
inline constexpr std::string_view kUnconfirmedRecordsText =
    "The target org class is not confirmed non-production; records are never transferred there.";
inline constexpr std::string_view kDeployedByModelText =
    "Deployed by the Constraint Model row of the same name.";

// What both builders receive besides the two sides; the pointed-to selections outlive the call.
struct RowsInput {
    const ComponentSelection* working = nullptr;
    const ComponentSelection* requested = nullptr;
    std::shared_ptr<Workspace> workspace;
    std::set<std::string> missing_target_objects;
    std::optional<DependencyOutcome> accumulated;
    DependencyWarnings warnings;
    bool layout_by_elements = false;
    std::string api_version;
    bool allow_best_effort_on_production = false;
    bool retry_unexpected_errors_alone = false;
    // Components a side could not copy or read, with the reason: their rows are not deployable
    // and the reason is shown among the warnings. A git side's export fills it before the rows
    // are built; the reading of both projects adds to it.
    std::map<ComponentKey, std::string> unreadable_components;
    // Components an org side sent whose files the Salesforce CLI did not write (a `.forceignore`
    // it found, a file it does not resolve), by Metadata API type name and full name: not
    // compared, as the unreadable ones, rather than taken for missing on that side.
    AnswerComponents unwritten_source;
    AnswerComponents unwritten_target;
    // Names left out of the comparison before anything was retrieved, by type, because the
    // retrieve would refuse them (`take_unaskable_names`): named in one note per type.
    ComponentSelection unaskable;
    // Filled by the builder: the selected owner names (`copy_component_name`: the object of a
    // field) the source project gave a document for, by type.
    std::set<ComponentKey> source_owner_names;
    // A git side's files as exported (path below the source folder to path in the repository):
    // a document that cannot be read is named by the latter, and the source's are the files an
    // org target would receive unreplaced.
    std::map<std::string, std::string> source_repository_paths;
    std::map<std::string, std::string> target_repository_paths;
    // Of the source's files, the ones its repository keeps executable.
    std::set<std::string> source_executable_paths;
};

// What the org-to-org builder receives; the pointed-to values outlive the call.
struct OrgRowsInput : RowsInput {
    std::string source_alias; // as the request gave them
    std::string target_alias;
    const OrgSummary* source = nullptr; // as resolved in the org listing
    const OrgSummary* target = nullptr;
    BundleDocumentOutcome bundles;
};

// The rows and session of a comparison between two orgs. Fails only on a cancellation or a
// failed document read; the caller removes the workspace then.
AppResult<std::shared_ptr<ComparisonSession>>
build_org_comparison_rows(const AppPorts& ports, OrgRowsInput input, const CancelCheck& cancel);

// What the builder of a comparison with a git side receives.
struct RunRowsInput : RowsInput {
    SideSelection source; // an org side as resolved, or the git endpoint
    SideSelection target;
    // Bundles a git side holds with a file whose name is not valid UTF-8, with that file's path
    // as shown: their rows are not deployable.
    std::map<ComponentKey, std::string> bundles_with_unnamed_files;
    // Where a repository source's paths start (its top level) and what its project replaces as
    // the CLI deploys: an org target would receive those files unreplaced.
    std::filesystem::path source_repository_folder;
    ProjectReplacements source_replacements;
    // Components a git side keeps under a path some file systems cannot hold, with that path:
    // without a row, named in one note per type.
    std::map<ComponentKey, std::string> unholdable;
    // Selected components a git target keeps in a file in Metadata API format, with its path: a
    // deploy would write a second definition beside it, so their rows are not deployable.
    std::map<ComponentKey, std::string> target_metadata_api_files;
    // Of those, the ones whose file is a leftover in a directory kept in source format.
    std::set<ComponentKey> target_metadata_api_leftovers;
};

// The rows and session of a comparison with a git side: no permission rows for components
// without a document and no record rows.
AppResult<std::shared_ptr<ComparisonSession>>
build_comparison_rows(const AppPorts& ports, RunRowsInput input, const CancelCheck& cancel);

} // namespace wrenfold
