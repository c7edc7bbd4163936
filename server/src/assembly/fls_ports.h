// The field-level security ports of the application: the transfer of the source's grants into
// the target's profiles and permission sets in batches of their own, the plan of the container
// screen, and the preparation of the permission documents that travel inside a single package.
// Each gathers the collaborators the permission transfer runs with for one call and maps its
// failure; the assembly installs the two ports, the single-package deploy port calls the
// preparation.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_ports.h"
#include "cli/command_gateway.h"
#include "deployment/permission_transfer/fls_synchronizer.h"
#include "git/git_runner.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

// Each container, licence and PermissionSet listing of a permission transfer.
inline constexpr std::chrono::seconds kPermissionCatalogueTimeLimit{120};

// Reports `synchronizingFls`, refuses a git target (Validation, "This operation requires a
// Salesforce org endpoint."), attaches a git source's documents, and runs the transfer with a
// plain deployer (no tests, no flags) per batch. Any failure is the run's error mapped.
FlsSynchronizationPort make_fls_synchronization_port(std::filesystem::path workspace_folder,
                                                     std::shared_ptr<ProgressReporter> progress,
                                                     std::shared_ptr<const CliGateway> gateway,
                                                     std::shared_ptr<const git::GitRunner> runner,
                                                     std::shared_ptr<SessionLogger> logger);

// Reports `matchingFlsContainers`, lists both sides (the source first; a target repository
// without a project lists nothing) and plans the candidates; a git target checks no licence.
PermissionTransferPlanPort
make_permission_transfer_plan_port(std::shared_ptr<ProgressReporter> progress,
                                   std::shared_ptr<const CliGateway> gateway,
                                   std::shared_ptr<const git::GitRunner> runner);

// The permission documents, decided rows and retrieval of a single-package deploy, when its mode
// and edits ask for them (nothing otherwise, the source not even looked at). The caller removes
// the retrieval's workspace after its deploy.
AppResult<FlsPreparedChanges>
prepare_package_permissions(const std::filesystem::path& workspace_folder,
                            const std::shared_ptr<const CliGateway>& gateway,
                            const std::shared_ptr<const git::GitRunner>& runner,
                            const std::shared_ptr<SessionLogger>& logger,
                            const SinglePackageDeployRequest& request, const CancelCheck& cancel);

} // namespace wrenfold
