// The record services behind the target health check, bundle transfer and constraint model
// transfer ports: each turns the port's request into the arguments of its job in the data layer
// and the job's results into the application's reports.
#pragma once

#include "assembly/record_ports.h"

namespace wrenfold {

TargetHealthCheckService target_health_check_service();
BundleTransferService bundle_transfer_service();
ConstraintModelTransferService constraint_model_transfer_service();

} // namespace wrenfold
