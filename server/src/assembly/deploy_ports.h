// The deploy services behind the application's ports: the quick deploy of a validated job. It
// builds the deployer its service needs for one call; the assembly installs it.
#pragma once

#include <memory>

#include "assembly/service_ports.h"
#include "cli/command_gateway.h"

namespace wrenfold {

// `quick_deploy` with a deployer of its own (no tests, no flags, the port's time limit) over the
// shared gateway; a failure is the service's text.
QuickDeployService quick_deploy_service(std::shared_ptr<const CliGateway> gateway);

} // namespace wrenfold
