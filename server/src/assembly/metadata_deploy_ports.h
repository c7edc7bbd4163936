// The metadata deploy ports of the application: the quick deploy of a validated job, the
// single-package deploy of the selected components into a temporary project below the workspace
// folder, and the session log of deploy outcomes. Each port's adapter is a named function that
// builds the deployer its service needs for one call; its `make_*_port` binds it to what it runs
// with, and the assembly installs the ports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "assembly/permission_ports.h"
#include "cli/command_gateway.h"
#include "git/git_runner.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

inline constexpr std::chrono::seconds kQuickDeployTimeLimit{1860};

// The Quick Deploy of a validated job, run in the workspace folder; a failure is its text.
using QuickDeployService = std::function<std::expected<QuickDeployAnswer, std::string>(
    const CliGateway& gateway, std::chrono::nanoseconds time_limit, std::string_view job_id,
    std::string_view target_alias, const std::filesystem::path& working_folder,
    const CancelCheck& cancel)>;

// What the quick deploy port runs with.
struct QuickDeployContext {
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<const CliGateway> gateway;
    std::string workspace_root;
    QuickDeployService service;
};

// The adapters, each the body of one port.
AppResult<SinglePackageReport>
deploy_single_package_through_cli(const OrgDeployContext& context,
                                  const SinglePackageDeployRequest& request,
                                  const CancelCheck& cancel);
AppResult<QuickDeployAnswer> quick_deploy_validated_job(const QuickDeployContext& context,
                                                        std::string_view job_id,
                                                        std::string_view alias,
                                                        const CancelCheck& cancel);
void log_deploy_outcome_to_session(const std::shared_ptr<SessionLogger>& logger,
                                   const DeployOutcome& outcome);

// Reports `deployingPackage`; any failure is Operation with the service's text and the alias as
// its detail.
QuickDeployPort make_quick_deploy_port(std::shared_ptr<ProgressReporter> progress,
                                       std::shared_ptr<const CliGateway> gateway,
                                       std::string workspace_root, QuickDeployService service);

// `quick_deploy` with a deployer of its own (no tests, no flags, the port's time limit) over the
// shared gateway, which must be the one the port hands over, marking its job on `watch` (when
// given); a failure is the service's text.
std::expected<QuickDeployAnswer, std::string>
quick_deploy_through_cli(const std::shared_ptr<const CliGateway>& gateway,
                         const std::shared_ptr<const DeploymentWatch>& watch,
                         const CliGateway& port_gateway, std::chrono::nanoseconds time_limit,
                         std::string_view job_id, std::string_view target_alias,
                         const std::filesystem::path& working_folder, const CancelCheck& cancel);
QuickDeployService quick_deploy_service(std::shared_ptr<const CliGateway> gateway,
                                        std::shared_ptr<const DeploymentWatch> watch = nullptr);

// Writes each deploy outcome to the session log; no port without a log.
DeployOutcomeLogPort make_deploy_outcome_log_port(std::shared_ptr<SessionLogger> logger);

// A new single-package project: "{workspace}/tarnwick/single-package-{pid}-{n}" with its
// package directory (`kPackageDirectory`; not created yet).
struct SinglePackageProject {
    std::filesystem::path project_folder;
    std::filesystem::path package_folder;
};

// Makes the project folder, owner-only and new: `tarnwick` must be a private folder of ours (it
// is made when missing; a link there is refused), and a name that is taken (a folder left by an
// earlier process with the same id) makes the next counter value be tried.
std::expected<SinglePackageProject, std::string>
create_single_package_project(const std::filesystem::path& workspace_folder);

// The counter value the next single-package project starts from.
std::uint64_t next_single_package_sequence();

// Reports `deployingPackage`, prepares the permission documents that travel with the package
// when the request's mode and edits ask for them (from a git source's files or the orgs), deploys
// the rows and those documents as one package from a new project folder with a deployer of the
// request's mode and tests, and removes the folder and the permission retrieval whatever
// happened (a failed removal goes to the session log). A failure of the preparation is its
// error; one of the deploy an Operation error with its text.
SinglePackageDeployPort make_single_package_deploy_port(
    std::filesystem::path workspace_folder, std::shared_ptr<ProgressReporter> progress,
    std::shared_ptr<const CliGateway> gateway, std::shared_ptr<const git::GitRunner> runner,
    std::shared_ptr<SessionLogger> logger);

} // namespace wrenfold
