// The application object: the one implementation of `AppService`, holding a port per outside
// capability. The server assembly builds it once at "initialize" and the workflow shares it for
// the life of the process; it keeps no mutable state, so its operations may run on several
// threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "app/app_service.h"

namespace wrenfold {

inline constexpr std::size_t kSanitizedTextLimit = 65536;

class App final : public AppService {
public:
    // Ports left empty get their failing defaults.
    explicit App(AppPorts ports);

    // The builder steps of the assembly, run in this order: each replaces one capability's ports
    // and leaves every other port as it was.
    App&& with_default_object_retrieval(HistoryTrackingRetrievalPort port) &&;
    App&& with_quick_deploy(QuickDeployPort port) &&;
    App&& with_org_login(OrgLoginPort port) &&;
    App&& with_org_preparation(OrgPreparationInspectPort inspect, OrgPreparationApplyPort apply) &&;
    App&& with_expression_set_versions(ExpressionSetVersionListingPort listing,
                                       ExpressionSetVersionActivationPort activation) &&;

    const AppPorts& ports() const { return ports_; }

    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck& cancel) override;
    AppResult<ComponentListing> list_type_components(const SideSelection& side, MetadataType type,
                                                     const CancelCheck& cancel) override;
    // A comparison of two orgs first checks the request, resolves both aliases in one org
    // listing and chooses the API version; a git side goes to the comparison run whole.
    AppResult<std::shared_ptr<ComparisonSession>>
    compare_components(const CompareRequest& request, const CancelCheck& cancel) override;
    AppResult<RecordFieldPresence> compare_record_fields(std::string_view source_alias,
                                                         std::string_view target_alias,
                                                         const CancelCheck& cancel) override;
    AppResult<std::optional<std::string>>
    validate_branch_name(const WorkflowEndpoint& endpoint) override;
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view path) override;
    bool probe_git_repository(std::string_view path) override;
    AppResult<RepositoryInspection> init_git_repository(std::string_view path) override;
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view source_alias, std::string_view target_alias,
                            const CancelCheck& cancel) override;
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view source_alias, std::string_view target_alias,
                          const CancelCheck& cancel) override;
    bool supports_endpoint_inspection() const override { return true; }
    // Runs the browser login and answers the alias the CLI registered.
    AppResult<std::string> create_org_alias(std::string_view alias, std::string_view instance_url,
                                            const std::vector<OrgSummary>& orgs,
                                            const CancelCheck& cancel) override;
    AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession& session, const std::set<ComponentKey>& selection,
                              const CancelCheck& cancel) override;
    AppResult<DeployOutcome> deploy(ComparisonSession& session,
                                    const std::set<ComponentKey>& selection, FlsMode fls_mode,
                                    const std::optional<std::set<ContainerChoice>>& containers,
                                    DeployMode deploy_mode,
                                    const std::optional<std::vector<std::string>>& tests,
                                    const CancelCheck& cancel) override;
    AppResult<std::vector<TestClassCandidate>>
    list_test_classes(ComparisonSession& session, const std::set<ComponentKey>& selection,
                      const CancelCheck& cancel) override;
    AppResult<DeployOutcome> quick_deploy(std::string_view validated_job_id,
                                          std::string_view target_alias,
                                          const CancelCheck& cancel) override;
    AppResult<TargetHealthReport> check_target_health(ComparisonSession& session,
                                                      const std::set<ComponentKey>& selection,
                                                      const CancelCheck& cancel) override;
    AppResult<TargetHealthFixOutcome>
    fix_target_health(ComparisonSession& session, const std::vector<TargetHealthFinding>& findings,
                      const std::set<std::size_t>& chosen, const CancelCheck& cancel) override;
    std::string sanitize_text(std::string_view text) const override;

private:
    AppPorts ports_;
};

// The record name selection port: the comparison of one type's documents.
RecordNameSelectionPort record_name_selection_port();

inline constexpr std::string_view kDeployedAsMetadataReason =
    "This container is deployed as metadata by its own comparison row.";

// The texts of the default ports.
inline constexpr std::string_view kPreparationUnavailable =
    "Preparing the orgs is not available in this configuration.";
inline constexpr std::string_view kRevenueCloudUnavailable =
    "Revenue Cloud records are not available in this configuration.";
inline constexpr std::string_view kHistoryTrackingUnavailable =
    "Field history tracking is not available in this configuration.";
inline constexpr std::string_view kQuickDeployUnavailable =
    "Quick Deploy is not available in this configuration.";
inline constexpr std::string_view kOrgAliasUnavailable =
    "Creating an org alias is not available in this configuration.";

} // namespace wrenfold

#include <filesystem>
#include <optional>

#include "domain/user_data_dir.h"

namespace wrenfold {

// The per-user data folder of this build's platform (where the remembered endpoints live), read
// through `environment`; none when the environment names no base folder.
std::optional<std::filesystem::path> resolve_user_data_folder(const EnvironmentSource& environment);

} // namespace wrenfold
