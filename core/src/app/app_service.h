// The application service as the workflow controller sees it: the operations that operation
// bodies and request handlers call. The application object implements it; workflow tests use a
// fake. Operations that take a `CancelCheck` ask it first and fail with `cancelled_error()`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apex_tests.h"
#include "app/app_error.h"
#include "app/comparison/comparison_session.h"
#include "app/comparison/component_edit_error.h"
#include "cli/catalogs.h"
#include "data/bundles/target_health_fix.h"
#include "data/target_health_finding.h"
#include "metadata/layout_mode.h"
#include "metadata_types/metadata_type.h"
#include "model/cancel_check.h"
#include "model/container_choice.h"
#include "model/deploy_outcome.h"
#include "model/permission_container_candidate.h"
#include "model/permission_types.h"
#include "model/side_selection.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

struct OrgPreparationReport;

// Whether the external-ID field of the record objects exists on both orgs.
enum class RecordFieldPresence : std::uint8_t { Present = 1, Missing = 2 };

// What a folder holds as a git side: the answer of an inspection or initialisation.
struct RepositoryBranch {
    std::string name;
    std::optional<std::string> remote; // the remote of a remote-tracking branch
    bool is_current = false;
};

struct RepositoryInspection {
    bool sfdx_project = false;
    std::optional<std::string> current_branch;
    std::vector<RepositoryBranch> branches;
};

struct CompareRequest {
    SideSelection source;
    SideSelection target;
    ComponentSelection selection;
    LayoutMode layout_mode = LayoutMode::Whole;
    bool allow_best_effort_on_production = false;
    bool retry_unexpected_errors_alone = false;
};

template <typename T> using AppResult = std::expected<T, AppError>;

class AppService {
public:
    virtual ~AppService() = default;

    virtual AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck& cancel) = 0;
    // The listing of the type's inventory source on that side, with the warnings of a repository
    // side about files it left out.
    virtual AppResult<ComponentListing> list_type_components(const SideSelection& side,
                                                             MetadataType type,
                                                             const CancelCheck& cancel) = 0;
    // The comparison; "workflow/compare" passes all three option flags.
    virtual AppResult<std::shared_ptr<ComparisonSession>>
    compare_components(const CompareRequest& request, const CancelCheck& cancel) = 0;
    // Conveniences over `compare_components` that fill the flags they do not take with false.
    AppResult<std::shared_ptr<ComparisonSession>> compare(const SideSelection& source,
                                                          const SideSelection& target,
                                                          const ComponentSelection& selection,
                                                          bool layout_by_elements,
                                                          const CancelCheck& cancel);
    AppResult<std::shared_ptr<ComparisonSession>>
    compare_with_option(const SideSelection& source, const SideSelection& target,
                        const ComponentSelection& selection, bool layout_by_elements,
                        bool allow_best_effort_on_production, const CancelCheck& cancel);
    // Two org sides known only by their aliases, layouts compared whole.
    AppResult<std::shared_ptr<ComparisonSession>>
    compare_org_aliases(std::string_view source_alias, std::string_view target_alias,
                        const ComponentSelection& selection, const CancelCheck& cancel);
    virtual AppResult<RecordFieldPresence> compare_record_fields(std::string_view source_alias,
                                                                 std::string_view target_alias,
                                                                 const CancelCheck& cancel) = 0;
    // None when the endpoint can be a target, else the reason it cannot.
    virtual AppResult<std::optional<std::string>>
    validate_branch_name(const WorkflowEndpoint& endpoint) = 0;
    // True when the folder may be made a repository.
    virtual bool probe_git_repository(std::string_view path) = 0;
    virtual AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view source_alias, std::string_view target_alias,
                            const CancelCheck& cancel) = 0;
    virtual AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view source_alias, std::string_view target_alias,
                          const CancelCheck& cancel) = 0;
    virtual bool supports_endpoint_inspection() const = 0;
    // The Apex test classes to offer for the selection, each with where its name came from.
    virtual AppResult<std::vector<TestClassCandidate>>
    list_test_classes(ComparisonSession& session, const std::set<ComponentKey>& selection,
                      const CancelCheck& cancel) = 0;
    virtual AppResult<DeployOutcome> quick_deploy(std::string_view validated_job_id,
                                                  std::string_view target_alias,
                                                  const CancelCheck& cancel) = 0;
    virtual AppResult<TargetHealthReport>
    check_target_health(ComparisonSession& session, const std::set<ComponentKey>& selection,
                        const CancelCheck& cancel) = 0;
    // Removes the blocking target records of the chosen findings (positions in `findings`).
    virtual AppResult<TargetHealthFixOutcome>
    fix_target_health(ComparisonSession& session, const std::vector<TargetHealthFinding>& findings,
                      const std::set<std::size_t>& chosen, const CancelCheck& cancel) = 0;
    // Runs the browser login under the alias and answers the alias the CLI registered.
    virtual AppResult<std::string> create_org_alias(std::string_view alias,
                                                    std::string_view instance_url,
                                                    const std::vector<OrgSummary>& orgs,
                                                    const CancelCheck& cancel) = 0;
    // The permission containers of the target that the selection's grants can go into.
    virtual AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession& session, const std::set<ComponentKey>& selection,
                              const CancelCheck& cancel) = 0;
    virtual AppResult<DeployOutcome>
    deploy(ComparisonSession& session, const std::set<ComponentKey>& selection, FlsMode fls_mode,
           const std::optional<std::set<ContainerChoice>>& containers, DeployMode deploy_mode,
           const std::optional<std::vector<std::string>>& tests, const CancelCheck& cancel) = 0;
    virtual AppResult<RepositoryInspection> inspect_git_repository(std::string_view path) = 0;
    // Makes the folder a repository, then inspects it.
    virtual AppResult<RepositoryInspection> init_git_repository(std::string_view path) = 0;
    // Stores (or, for none or the unedited text, clears) the user's edit of a compared
    // component's document; true when an edit is now stored.
    virtual std::expected<bool, ComponentEditError>
    write_component_body(ComparisonSession& session, const ComponentKey& key,
                         const std::optional<std::string>& body);
    // The text with secret values redacted and cut to at most 65,536 characters; never fails.
    virtual std::string sanitize_text(std::string_view text) const = 0;
};

} // namespace wrenfold
