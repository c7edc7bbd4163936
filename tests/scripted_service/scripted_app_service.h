// Test-only application service for end-to-end tests: it answers the workflow's operations from
// a JSON script file and logs every call, so a test can drive the real server through whole
// screens without any org. `wrenfold_scripted` puts it in place of the application object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_service.h"

namespace wrenfold::testing {

// One JSON line per call, with the calling thread numbered in order of first appearance, so a
// test can tell which calls shared a worker. Shared with the sessions' workspaces, which may
// outlive the service.
class CallLog {
public:
    explicit CallLog(std::filesystem::path path) : path_(std::move(path)) {}
    void append(const std::string& op, const nlohmann::ordered_json& args);

private:
    std::mutex mutex_;
    const std::filesystem::path path_;
    std::map<std::thread::id, int> threads_;
};

class ScriptedAppService final : public AppService {
public:
    // `real` answers what the script does not cover (text sanitising, git checks, edits).
    ScriptedAppService(std::shared_ptr<AppService> real, std::filesystem::path script,
                       std::filesystem::path call_log);

    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck& cancel) override;
    AppResult<ComponentListing> list_type_components(const SideSelection& side, MetadataType type,
                                                     const CancelCheck& cancel) override;
    AppResult<std::shared_ptr<ComparisonSession>>
    compare_components(const CompareRequest& request, const CancelCheck& cancel) override;
    AppResult<RecordFieldPresence> compare_record_fields(std::string_view source_alias,
                                                         std::string_view target_alias,
                                                         const CancelCheck& cancel) override;
    AppResult<std::optional<std::string>>
    validate_branch_name(const WorkflowEndpoint& endpoint) override;
    bool probe_git_repository(std::string_view path) override;
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view source_alias, std::string_view target_alias,
                            const CancelCheck& cancel) override;
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view source_alias, std::string_view target_alias,
                          const CancelCheck& cancel) override;
    bool supports_endpoint_inspection() const override;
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
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view path) override;
    AppResult<RepositoryInspection> init_git_repository(std::string_view path) override;
    std::expected<bool, ComponentEditError>
    write_component_body(ComparisonSession& session, const ComponentKey& key,
                         const std::optional<std::string>& body) override;
    std::string sanitize_text(std::string_view text) const override;

private:
    // Logs the call, finds its answer, waits for the answer's release file and hands back the
    // answer's "result" (or its "error" as the failure).
    AppResult<nlohmann::json> answer(const std::string& op, nlohmann::ordered_json args,
                                     const CancelCheck* cancel);

    std::shared_ptr<AppService> real_;
    const std::filesystem::path script_;
    const std::shared_ptr<CallLog> call_log_;
    std::mutex mutex_;
    std::map<std::size_t, int> uses_; // answer position to the number of calls it answered
};

} // namespace wrenfold::testing
