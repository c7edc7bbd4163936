// The deploy services behind the application's ports: the quick deploy of a validated job, and
// the single-package deploy of the selected components into a temporary project below the
// workspace folder. Each builds the deployer its service needs for one call; the assembly
// installs them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_ports.h"
#include "assembly/service_ports.h"
#include "cli/command_gateway.h"
#include "git/git_runner.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

// `quick_deploy` with a deployer of its own (no tests, no flags, the port's time limit) over the
// shared gateway; a failure is the service's text.
QuickDeployService quick_deploy_service(std::shared_ptr<const CliGateway> gateway);

// A new single-package project: "{workspace}/tarnwick/single-package-{pid}-{n}" with its
// "force-app" package folder (not created yet).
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
