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

namespace {

// A port over one record service: the call's gateway carries the request's API version, the
// service reports through `make_progress`'s callback, and `map_failure` words its failure.
template <typename Result, typename Request, typename Failure, typename Callback>
std::function<AppResult<Result>(const Request&, const CancelCheck&)> record_service_port(
    RecordPortContext context,
    std::function<std::expected<Result, Failure>(const RecordGateway&, const Request&,
                                                 const Callback&, const CancelCheck&)>
        service,
    Callback (*make_progress)(SharedProgress), AppError (*map_failure)(const Failure&)) {
    return [context = std::move(context), service = std::move(service), make_progress,
            map_failure](const Request& request, const CancelCheck& cancel) -> AppResult<Result> {
        const CliRecordGateway gateway = context.record_gateway(request.api_version);
        auto result = service(gateway, request, make_progress(context.progress), cancel);
        if (!result) {
            return std::unexpected(map_failure(result.error()));
        }
        return std::move(*result);
    };
}

} // namespace

TargetHealthCheckPort make_target_health_check_port(RecordPortContext context,
                                                    TargetHealthCheckService service) {
    return record_service_port(std::move(context), std::move(service), &health_progress_callback,
                               &app_error_from_record_failure);
}

TargetHealthFixPort make_target_health_fix_port(RecordPortContext context,
                                                TargetHealthFixService service) {
    return record_service_port(std::move(context), std::move(service), &records_progress_callback,
                               &app_error_from_fix_cancelled);
}

BundleTransferPort make_bundle_transfer_port(RecordPortContext context,
                                             BundleTransferService service) {
    return record_service_port(std::move(context), std::move(service), &records_progress_callback,
                               &app_error_from_transfer_failure);
}

ConstraintModelTransferPort
make_constraint_model_transfer_port(RecordPortContext context,
                                    ConstraintModelTransferService service) {
    return record_service_port(std::move(context), std::move(service), &records_progress_callback,
                               &app_error_from_transfer_failure);
}

OrgPreparationService shared_preparation_report(std::expected<OrgPreparationReport, std::string> (
    *run)(const PreparationGateway& gateway, std::string_view source_alias,
          std::string_view target_alias, const CancelCheck& cancel)) {
    return [run](const PreparationGateway& gateway, std::string_view source_alias,
                 std::string_view target_alias, const CancelCheck& cancel)
               -> std::expected<std::shared_ptr<const OrgPreparationReport>, std::string> {
        auto report = run(gateway, source_alias, target_alias, cancel);
        if (!report) {
            return std::unexpected(std::move(report.error()));
        }
        return std::make_shared<const OrgPreparationReport>(std::move(*report));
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
