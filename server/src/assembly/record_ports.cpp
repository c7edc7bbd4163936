#include "assembly/record_ports.h"

#include <utility>

#include <fmt/format.h>

#include "model/progress.h"

namespace wrenfold {

PortProgressCallback records_progress_callback(SharedProgress progress) {
    return [progress = std::move(progress)](std::string_view message) {
        if (progress) {
            report_progress(*progress, ProgressStage::DeployingRecords, std::nullopt, std::nullopt,
                            message);
        }
    };
}

CountedPortProgressCallback health_progress_callback(SharedProgress progress) {
    return [progress = std::move(progress)](std::string_view message, std::uint32_t current,
                                            std::uint32_t total) {
        if (progress) {
            report_progress(*progress, ProgressStage::CheckingTargetHealth, current, total,
                            message);
        }
    };
}

AppError app_error_from_record_failure(const RecordGatewayError& failure) {
    if (failure.is_cancelled()) {
        return cancelled_error();
    }
    return make_app_error(ErrorKind::Operation, failure.text);
}

AppError app_error_from_transfer_failure(const RecordGatewayError& failure) {
    if (failure.is_cancelled()) {
        return make_app_error(ErrorKind::Cancelled, std::string(kTransferCancelledText));
    }
    return app_error_from_record_failure(failure);
}

AppError app_error_from_fix_cancelled(const FixCancelled& failure) {
    AppError error = cancelled_error();
    error.messages.push_back(
        failure.in_flight == 0
            ? fmt::format("The target fix was cancelled after {} of {} records were deleted.",
                          failure.deleted, failure.total)
            : fmt::format("The target fix was cancelled after {} of {} records were deleted; a "
                          "delete request for {} more was already sent and may have been applied "
                          "by the target.",
                          failure.deleted, failure.total, failure.in_flight));
    return error;
}

AppError app_error_from_preparation_failure(std::string text) {
    return make_app_error(ErrorKind::Operation, std::move(text));
}

CliRecordGateway RecordPortContext::record_gateway(std::string api_version) const {
    return CliRecordGateway(std::move(api_version), *gateway, session_logger.get());
}

TargetHealthCheckPort make_target_health_check_port(RecordPortContext context,
                                                    TargetHealthCheckService service) {
    return [context = std::move(context), service = std::move(service)](
               const TargetHealthRequest& request,
               const CancelCheck& cancel) -> AppResult<TargetHealthReport> {
        const CliRecordGateway gateway = context.record_gateway(request.api_version);
        auto report = service(gateway, request, health_progress_callback(context.progress), cancel);
        if (!report) {
            return std::unexpected(app_error_from_record_failure(report.error()));
        }
        return std::move(*report);
    };
}

TargetHealthFixPort make_target_health_fix_port(RecordPortContext context,
                                                TargetHealthFixService service) {
    return [context = std::move(context), service = std::move(service)](
               const TargetHealthFixRequest& request,
               const CancelCheck& cancel) -> AppResult<TargetHealthFixOutcome> {
        const CliRecordGateway gateway = context.record_gateway(request.api_version);
        auto outcome =
            service(gateway, request, records_progress_callback(context.progress), cancel);
        if (!outcome) {
            return std::unexpected(app_error_from_fix_cancelled(outcome.error()));
        }
        return std::move(*outcome);
    };
}

BundleTransferPort make_bundle_transfer_port(RecordPortContext context,
                                             BundleTransferService service) {
    return [context = std::move(context), service = std::move(service)](
               const RecordTransferRequest& request,
               const CancelCheck& cancel) -> AppResult<std::vector<RecordTransferReport>> {
        const CliRecordGateway gateway = context.record_gateway(request.api_version);
        auto reports =
            service(gateway, request, records_progress_callback(context.progress), cancel);
        if (!reports) {
            return std::unexpected(app_error_from_transfer_failure(reports.error()));
        }
        return std::move(*reports);
    };
}

ConstraintModelTransferPort
make_constraint_model_transfer_port(RecordPortContext context,
                                    ConstraintModelTransferService service) {
    return [context = std::move(context), service = std::move(service)](
               const ConstraintModelTransferRequest& request,
               const CancelCheck& cancel) -> AppResult<std::vector<RecordTransferReport>> {
        const CliRecordGateway gateway = context.record_gateway(request.api_version);
        auto reports =
            service(gateway, request, records_progress_callback(context.progress), cancel);
        if (!reports) {
            return std::unexpected(app_error_from_transfer_failure(reports.error()));
        }
        return std::move(*reports);
    };
}

OrgPreparationInspectPort
make_org_preparation_port(std::shared_ptr<const PreparationGateway> gateway,
                          OrgPreparationService service) {
    return
        [gateway = std::move(gateway), service = std::move(service)](
            std::string_view source_alias, std::string_view target_alias,
            const CancelCheck& cancel) -> AppResult<std::shared_ptr<const OrgPreparationReport>> {
            auto report = service(*gateway, source_alias, target_alias, cancel);
            if (!report) {
                return std::unexpected(
                    app_error_from_preparation_failure(std::move(report.error())));
            }
            return std::move(*report);
        };
}

} // namespace wrenfold
