// A do-nothing application service for the dispatch tests and the frame fuzzer.
#pragma once

#include <string>
#include <string_view>

#include "app/app_service.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold::testing {

// An application service that can do nothing: every operation fails with "… is not available
// yet.", the git probe answers no, and texts are redacted like CLI output. Dispatch tests derive
// from it to script the single operations they drive; the frame fuzzer serves requests with it so
// that no input can start a process.
class UnavailableAppService : public AppService {
public:
    // Every refusal below goes through here with ErrorKind::Prerequisite, so
    // `unavailable("Comparing")` gives the message "Comparing is not available yet."
    static AppError unavailable(std::string_view operation) {
        return make_app_error(ErrorKind::Prerequisite,
                              std::string(operation) + " is not available yet.");
    }

    // No operation of this service ever succeeds: each override ignores its arguments and returns
    // the error for its own operation name.
    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override {
        return std::unexpected(unavailable("Listing orgs"));
    }
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType,
                                                     const CancelCheck&) override {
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
    // Branch validation fails outright here, instead of answering with no problem found.
    AppResult<std::optional<std::string>> validate_branch_name(const WorkflowEndpoint&) override {
        return std::unexpected(unavailable("Checking branches"));
    }
    // The probe answers false for any path, so no folder is ever taken for a git repository.
    bool probe_git_repository(std::string_view) override { return false; }
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view) override {
        return std::unexpected(unavailable("Git repository inspection"));
    }
    AppResult<RepositoryInspection> init_git_repository(std::string_view) override {
        return std::unexpected(unavailable("Git repository initialisation"));
    }
    // Inspecting and applying org preparation share one operation name, so a test cannot tell them
    // apart by the message alone.
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return std::unexpected(unavailable("Org preparation"));
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return std::unexpected(unavailable("Org preparation"));
    }
    // Endpoint inspection is reported as unsupported, unlike FakeAppService, which answers true.
    bool supports_endpoint_inspection() const override { return false; }
    AppResult<std::vector<TestClassCandidate>> list_test_classes(ComparisonSession&,
                                                                 const std::set<ComponentKey>&,
                                                                 const CancelCheck&) override {
        return std::unexpected(unavailable("Listing Apex tests"));
    }
    AppResult<DeployOutcome> quick_deploy(std::string_view, std::string_view,
                                          const CancelCheck&) override {
        return std::unexpected(unavailable("Quick deployment"));
    }
    // Checking the target and fixing it are refused under separate names.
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
    // No alias is ever created, so an org login flow stops at this error.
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
    // Deployment is refused whatever mode, FLS mode, containers or test names are passed.
    AppResult<DeployOutcome> deploy(ComparisonSession&, const std::set<ComponentKey>&, FlsMode,
                                    const std::optional<std::set<ContainerChoice>>&, DeployMode,
                                    const std::optional<std::vector<std::string>>&,
                                    const CancelCheck&) override {
        return std::unexpected(unavailable("Deployment"));
    }
    // The text is cleaned in a fixed order: URL credentials are stripped first, then secret
    // assignments are redacted in what remains, then invalid UTF-8 is decoded lossily, and only
    // that decoded text is cut.
    std::string sanitize_text(std::string_view text) const override {
        // Same cap of 65,536 as FakeAppService's code-point count.
        constexpr std::size_t kLimit = 65536;
        const std::string redacted =
            decode_utf8_lossy(redact_secret_assignments(strip_url_credentials(text)));
        // The cut is taken from the front of the redacted text, so whatever follows the limit is
        // dropped.
        return std::string(first_characters(redacted, kLimit));
    }
};

} // namespace wrenfold::testing
