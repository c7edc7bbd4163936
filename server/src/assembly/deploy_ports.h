// The port adapters of deploying: the quick deploy of a validated job and the single-package
// deploy of the selected components. Each reports its progress stage, builds the deployer its
// service needs for one call, runs the service and turns its failure text into an `AppError`;
// the assembly builds them with the workspace folder of "initialize".
#pragma once

#include <filesystem>
#include <memory>

#include "app/app_ports.h"
#include "assembly/catalogue_ports.h"

namespace wrenfold {

// Runs `quick_deploy` in the workspace folder with a deployer of its own (no tests, no flags,
// 1860 seconds); a failure is an Operation error with the service's text and the alias as detail.
QuickDeployPort make_quick_deploy_port(std::filesystem::path workspace_folder,
                                       SharedProgress progress, SharedGateway gateway);

} // namespace wrenfold
