// What "initialize" asks the application factory for: the application service, the CLI result
// cache and the remembered endpoints, shared by the workflow it then builds. The start-up code
// hands the factory to the serve loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_service.h"
#include "cli/cli_result_cache.h"
#include "endpoint_memory.h"
#include "logging/session_logger.h"
#include "workflow/progress.h"

namespace wrenfold {

struct AppAssembly {
    std::shared_ptr<AppService> app_service;
    std::shared_ptr<CliResultCache> cli_cache;
    std::shared_ptr<EndpointMemory> endpoint_memory;
};

// (workspace folder, progress reporter, session logger) -> the assembled parts; no failure.
using AppFactory = std::function<AppAssembly(const std::string& workspace_root,
                                             std::shared_ptr<ProgressReporter> progress,
                                             std::shared_ptr<SessionLogger> session_logger)>;

namespace stand_in {

// STAND-IN for the application service, which is built later: every operation fails with
// "… is not available yet.", the git probe answers no, and texts are redacted like CLI output.
// Tests derive from it to script single operations.
class UnavailableAppService : public AppService {
public:
    static AppError unavailable(std::string_view operation);

    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override {
        return std::unexpected(unavailable("Listing orgs"));
    }
    AppResult<std::vector<ComponentSummary>>
    list_type_components(const SideSelection&, MetadataType, const CancelCheck&) override {
        return std::unexpected(unavailable("Listing components"));
    }
    AppResult<std::shared_ptr<ComparisonSession>> compare_components(const CompareRequest&,
                                                                     const CancelCheck&) override {
        return std::unexpected(unavailable("Comparing"));
    }
    AppResult<RecordFieldPresence> compare_record_fields(std::string_view, std::string_view,
                                                         const CancelCheck&) override {
        return std::unexpected(unavailable("Checking record fields"));
    }
    AppResult<std::optional<std::string>> validate_branch_name(const WorkflowEndpoint&) override {
        return std::unexpected(unavailable("Checking branches"));
    }
    bool probe_git_repository(std::string_view) override { return false; }
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view) override {
        return std::unexpected(unavailable("Git repository inspection"));
    }
    AppResult<RepositoryInspection> init_git_repository(std::string_view) override {
        return std::unexpected(unavailable("Git repository initialisation"));
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return std::unexpected(unavailable("Org preparation"));
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return std::unexpected(unavailable("Org preparation"));
    }
    bool supports_endpoint_inspection() const override { return false; }
    AppResult<std::vector<std::string>> list_test_classes(ComparisonSession&,
                                                          const std::set<ComponentKey>&,
                                                          const CancelCheck&) override {
        return std::unexpected(unavailable("Listing Apex tests"));
    }
    AppResult<DeployOutcome> quick_deploy(std::string_view, std::string_view,
                                          const CancelCheck&) override {
        return std::unexpected(unavailable("Quick deployment"));
    }
    AppResult<TargetHealthReport> check_target_health(ComparisonSession&,
                                                      const std::set<ComponentKey>&,
                                                      const CancelCheck&) override {
        return std::unexpected(unavailable("Checking the target"));
    }
    AppResult<TargetHealthFixOutcome> fix_target_health(ComparisonSession&,
                                                        const std::vector<TargetHealthFinding>&,
                                                        const std::set<std::size_t>&,
                                                        const CancelCheck&) override {
        return std::unexpected(unavailable("Fixing the target"));
    }
    AppResult<std::string> create_org_alias(std::string_view, std::string_view,
                                            const std::vector<OrgSummary>&,
                                            const CancelCheck&) override {
        return std::unexpected(unavailable("Org login"));
    }
    AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession&, const std::set<ComponentKey>&,
                              const CancelCheck&) override {
        return std::unexpected(unavailable("Matching permission containers"));
    }
    AppResult<DeployOutcome> deploy(ComparisonSession&, const std::set<ComponentKey>&, FlsMode,
                                    const std::optional<std::set<ContainerChoice>>&, DeployMode,
                                    const std::optional<std::vector<std::string>>&,
                                    const CancelCheck&) override {
        return std::unexpected(unavailable("Deployment"));
    }
    std::string sanitize_text(std::string_view text) const override;
};

} // namespace stand_in
} // namespace wrenfold
