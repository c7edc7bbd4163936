// The outcome of a deployment or quick deployment, as the results screen shows it and the
// session log records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"

namespace wrenfold {

enum class OutcomeOperation : std::uint8_t { Add = 0, Update = 1, NoChange = 2 };
enum class OutcomeStatus : std::uint8_t { Succeeded = 0, Failed = 1, NotAttempted = 2 };
enum class PermissionOutcomeStatus : std::uint8_t {
    Updated = 0,
    Skipped = 1,
    Failed = 2,
    NotAttempted = 3
};

// "SUCCEEDED", "FAILED", "NOT_ATTEMPTED".
std::string_view outcome_status_word(OutcomeStatus status);
// "UPDATED", "SKIPPED", "FAILED", "NOT_ATTEMPTED".
std::string_view permission_status_word(PermissionOutcomeStatus status);

struct ComponentOutcomeRow {
    std::string name;
    MetadataType metadata_type;
    std::string message;
    OutcomeOperation operation = OutcomeOperation::Add;
    OutcomeStatus status = OutcomeStatus::Succeeded;

    bool operator==(const ComponentOutcomeRow&) const = default;
};

struct PermissionOutcomeRow {
    std::string container_api_name;
    std::string subject;
    PermissionOutcomeStatus status = PermissionOutcomeStatus::Updated;
    std::string message;
    std::string container_label;
    bool profile = false; // false: a permission set
    PermissionSubject permission_subject;
    PermissionGrant grant; // the grant that was to be written

    bool operator==(const PermissionOutcomeRow&) const = default;
};

struct TestsSummary {
    std::uint32_t run = 0;
    std::uint32_t failed = 0;
};

// A validated deployment that "workflow/quickDeploy" can deploy for real.
struct QuickDeployOffer {
    std::string validated_job_id;
    std::string target_alias;
};

struct DeployOutcome {
    std::string summary;
    std::vector<ComponentOutcomeRow> rows;
    std::vector<PermissionOutcomeRow> permission_results;
    std::string sanitized_details;
    std::optional<std::uint64_t> deployed_by_target;
    std::optional<TestsSummary> tests_summary;
    std::optional<QuickDeployOffer> quick_deploy_offer;
    bool quick_deploy = false;
    // The package deploy ran and reported per-component results (a commit was made, for a git
    // target); the retries after the package act only when it is set.
    bool package_deployed = false;
    // The cancel cut off a deployment the org had been handed (the package, a permission batch):
    // it may still complete there, so rows of it do not tell what the org will hold.
    bool may_still_complete = false;
    DeployMode deploy_mode = DeployMode::BestEffort;
    // Notes that go before and after the row lines of the details text; emptied once it is made.
    std::vector<std::string> leading_notes;
    std::vector<std::string> trailing_notes;
};

} // namespace wrenfold
