// Deploys one batch of finished profile and permission set documents to a target org: the
// documents are written, new and never through a link, into a fresh guarded temporary project,
// whose "force-app" folder then goes through the metadata deployer; the project is removed
// afterwards. It never splits or retries: the permission deploy orchestration decides what goes
// together. The server's field-level security ports build one per run.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/permission_batch.h"
#include "deployment/permission_transfer/permission_batch_project.h"
#include "logging/session_logger.h"
#include "model/cancel_check.h"

namespace wrenfold {

// "Temporary permission deployment workspace, packaging, or deployment failed."
inline constexpr std::string_view kPermissionBatchFailedLabel =
    "Temporary permission deployment workspace, packaging, or deployment failed.";
inline constexpr std::string_view kPermissionWorkspaceNotCreatedLabel =
    "Temporary permission deployment workspace could not be created.";
inline constexpr std::string_view kPermissionDeployCancelledText =
    "Salesforce permission metadata deployment was cancelled.";
inline constexpr std::string_view kPermissionCleanupFailedText =
    "Temporary permission deployment workspace cleanup failed.";
inline constexpr std::string_view kBlankTargetAliasText = "Target Salesforce alias is blank.";

// What deploys one batch. Succeeded (nothing to deploy included), ComponentsFailed and Rejected
// are the target's answers; an error is a batch that was not run or not followed to its end. A
// cancellation seen before the batch is handed to the metadata deployer gives
// `kPermissionDeployCancelledText`: nothing of it reached the org.
class PermissionBatchDeployer {
public:
    virtual ~PermissionBatchDeployer() = default;
    virtual DeployAnswer deploy_permission_batch(std::span<const PackagedPermissionDocument> batch,
                                                 std::string_view target_alias,
                                                 const CancelCheck& cancel) = 0;
};

// The batch deployer over a temporary project per batch.
class ProjectPermissionBatchDeployer final : public PermissionBatchDeployer {
public:
    using Prepare = std::function<std::expected<PermissionBatchProject, std::string>()>;

    // `deployer` must outlive this object. A failed removal of a batch project is written to
    // `logger` (when given) and changes no outcome: the org already has what was deployed.
    ProjectPermissionBatchDeployer(MetadataDeployer& deployer, Prepare prepare,
                                   std::shared_ptr<SessionLogger> logger);

    // In order: a blank alias, an empty batch (Succeeded, nothing touched), a cancellation, a
    // key given twice or a name or text that may not be written, the project, a cancellation,
    // the project's checks, each file with the checks around it, a cancellation and the checks
    // of every file, then the deploy of the project's "force-app"; the project is removed on
    // every path once it was made.
    DeployAnswer deploy_permission_batch(std::span<const PackagedPermissionDocument> batch,
                                         std::string_view target_alias,
                                         const CancelCheck& cancel) override;

    // Called right before each document file is created; does nothing unless replaced. Tests
    // use it to change the project between two checks.
    std::function<void()> before_file_write = [] {};

private:
    MetadataDeployer& deployer_;
    Prepare prepare_;
    std::shared_ptr<SessionLogger> logger_;
};

// The API version of every permission batch project.
inline constexpr std::string_view kPermissionBatchApiVersion = "65.0";

// A deployer whose projects are made below `settings` with `api_version`.
std::unique_ptr<ProjectPermissionBatchDeployer>
new_permission_batch_deployer(MetadataDeployer& deployer, WorkspaceSettings settings,
                              std::string api_version, std::shared_ptr<SessionLogger> logger);

} // namespace wrenfold
