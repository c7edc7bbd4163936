// The comparison between two orgs once both are resolved: the source's selection retrieved into a
// temporary workspace, its dependencies followed iteration by iteration (through the documents
// and the org's dependency discovery), the target retrieved once at the end, the Revenue Cloud
// documents fetched, and the rows built. The run with a git side reuses the expansion loop.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "app/comparison/comparison_request.h"
#include "dependency/dependency_types.h"
#include "dependency/dependency_warnings.h"

namespace wrenfold {

inline constexpr std::size_t kDependencyIterationLimit = 10;
inline constexpr std::string_view kIncrementalRetrieveLostText =
    "Incremental retrieve lost previously downloaded metadata; re-run the comparison.";
inline constexpr std::string_view kGitSourceDiscoveryText =
    "Dependency discovery is unavailable for a git source.";

// The Operation error of a component that an incremental retrieve dropped from the workspace.
AppError incremental_retrieve_error();

// What the expansion loop reads besides the working selection.
struct ExpansionInputs {
    std::string source_username;
    // The source's user name again when there is no target org to name.
    std::string target_username;
    // The selection the comparison started with; the object reference reader scans it.
    const ComponentSelection* request_selection = nullptr;
    // The target org's object names; none when the target is not an org, which also leaves the
    // object-name filter of every retrieval empty.
    const std::set<std::string>* target_objects = nullptr;
    // Whether each retrieval also asks for the expression set definitions of the selected
    // constraint models (`build_retrieval_selection`), or for the working selection as it is.
    bool with_expression_set_definitions = true;
    std::string api_version;
};

// What the loop builds up and hands on. After a successful loop `retrieval` holds the workspace
// and the selection last retrieved into it.
struct ExpansionState {
    ComponentSelection working;
    DependencyWarnings warnings;
    std::optional<DependencyOutcome> accumulated;
    std::optional<PreviousRetrieval> retrieval;
    // What the dependencies asked for that the retrieve would refuse (`take_unaskable_names`):
    // left out of the working selection, by type.
    ComponentSelection unaskable;
    // What the source org sent that the CLI did not write, over every retrieval of the loop.
    AnswerComponents unwritten;
};

// Retrieves and reads the source side, follows what its documents and the org discovery require,
// and stops when nothing new is found or after ten iterations (with a warning). Every failure
// after the first retrieval removes the workspace before it is returned.
AppResult<void> expand_source_dependencies(const AppPorts& ports, const ExpansionInputs& inputs,
                                           ExpansionState& state, const CancelCheck& cancel);

// A copy of the working selection that also asks, for every constraint model whose name is a
// plain member name, for the expression set definition of the same name.
ComponentSelection build_retrieval_selection(const ComponentSelection& working);

// From API 67 on, adds the constraint models that tag a selected product bundle. A failed
// listing is a warning naming the source alias; only a cancellation fails.
AppResult<void> add_tagging_constraint_models(const AppPorts& ports, const OrgSummary& source,
                                              std::string_view api_version,
                                              ComponentSelection& working,
                                              DependencyWarnings& warnings,
                                              const CancelCheck& cancel);

// The product bundle and constraint model documents of both orgs written into the two projects;
// nothing is called when neither type is selected.
AppResult<BundleDocumentOutcome> fetch_bundle_documents(const AppPorts& ports,
                                                        const ComponentSelection& working,
                                                        const ResolvedOrgs& orgs,
                                                        const Workspace& workspace,
                                                        const CancelCheck& cancel);

// The comparison proper between two orgs that passed the request checks.
AppResult<std::shared_ptr<ComparisonSession>> compare_resolved_orgs(const AppPorts& ports,
                                                                    const CompareRequest& request,
                                                                    const ResolvedOrgs& orgs,
                                                                    const CancelCheck& cancel);

// The selected names of object-like types (those the object catalogue lists); CustomField
// names are object names.
std::set<std::string> selected_object_names(const ComponentSelection& selection);

// A port's failure text made fit for the screen: outside tools may echo secrets.
std::string sanitized_warning(const AppPorts& ports, std::string_view text);

} // namespace wrenfold
