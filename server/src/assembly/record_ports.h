// The glue of the Revenue Cloud record ports and the org preparation ports: the progress callbacks
// handed to the record services, the mapping of the services' failures to `AppError`s, and the
// port makers. A record port makes a `CliRecordGateway` for each call, with the API version of its
// request, and gives the service a reference to it; the preparation ports share the one
// preparation gateway of the assembly. The assembly installs them with the services.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "assembly/catalogue_ports.h"
#include "assembly/cli_record_gateway.h"
#include "data/org_preparation_report.h"
#include "data/preparation/preparation_gateway.h"
#include "data/record_gateway.h"
#include "logging/session_logger.h"

namespace wrenfold {

// The records form: stage deployingRecords with the message as its subject, no counters.
PortProgressCallback records_progress_callback(SharedProgress progress);
// The health check's form: stage checkingTargetHealth with the message as its subject and both
// counters.
CountedPortProgressCallback health_progress_callback(SharedProgress progress);

// The cancellation: the common cancellation error; a text: Operation with that text (no message
// when it is blank).
AppError app_error_from_record_failure(const RecordGatewayError& failure);
// As `app_error_from_record_failure`, but a cancellation says that requests already sent stay
// applied.
AppError app_error_from_transfer_failure(const RecordGatewayError& failure);
// Cancelled: the common cancellation text, then how far the fix came.
AppError app_error_from_fix_cancelled(const FixCancelled& failure);
// Operation with the text, also for the preparation's own cancellation text.
AppError app_error_from_preparation_failure(std::string text);

// What every record port captures: the shared progress reporter, CLI gateway and session log.
struct RecordPortContext {
    SharedProgress progress;
    SharedGateway gateway;
    std::shared_ptr<SessionLogger> session_logger;

    // The gateway of one call: the shared CLI gateway with `api_version` in its REST paths.
    CliRecordGateway record_gateway(std::string api_version) const;
};

// The record services behind the ports, called on the port's thread with the call's gateway.
using TargetHealthCheckService =
    std::function<std::expected<TargetHealthReport, RecordGatewayError>(
        const RecordGateway& gateway, const TargetHealthRequest& request,
        const CountedPortProgressCallback& progress, const CancelCheck& cancel)>;
using TargetHealthFixService = std::function<std::expected<TargetHealthFixOutcome, FixCancelled>(
    const RecordGateway& gateway, const TargetHealthFixRequest& request,
    const PortProgressCallback& progress, const CancelCheck& cancel)>;
using BundleTransferService =
    std::function<std::expected<std::vector<RecordTransferReport>, RecordGatewayError>(
        const RecordGateway& gateway, const RecordTransferRequest& request,
        const PortProgressCallback& progress, const CancelCheck& cancel)>;
using ConstraintModelTransferService =
    std::function<std::expected<std::vector<RecordTransferReport>, RecordGatewayError>(
        const RecordGateway& gateway, const ConstraintModelTransferRequest& request,
        const PortProgressCallback& progress, const CancelCheck& cancel)>;
// The survey or the apply of the org preparation; a failure is a text.
using OrgPreparationService =
    std::function<std::expected<std::shared_ptr<const OrgPreparationReport>, std::string>(
        const PreparationGateway& gateway, std::string_view source_alias,
        std::string_view target_alias, const CancelCheck& cancel)>;

// The survey or the apply of the org preparation, its report shared once made.
OrgPreparationService shared_preparation_report(std::expected<OrgPreparationReport, std::string> (
    *run)(const PreparationGateway& gateway, std::string_view source_alias,
          std::string_view target_alias, const CancelCheck& cancel));

TargetHealthCheckPort make_target_health_check_port(RecordPortContext context,
                                                    TargetHealthCheckService service);
TargetHealthFixPort make_target_health_fix_port(RecordPortContext context,
                                                TargetHealthFixService service);
// The reports come back unchanged and in the service's order.
BundleTransferPort make_bundle_transfer_port(RecordPortContext context,
                                             BundleTransferService service);
ConstraintModelTransferPort
make_constraint_model_transfer_port(RecordPortContext context,
                                    ConstraintModelTransferService service);
// The inspect port with the survey, the apply port with the apply.
OrgPreparationInspectPort
make_org_preparation_port(std::shared_ptr<const PreparationGateway> gateway,
                          OrgPreparationService service);

} // namespace wrenfold
