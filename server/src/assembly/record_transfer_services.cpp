/*
 * Builds the three record services as callables that adapt a port request to its job in the data
 * layer and the job's results to reports. Each lambda gets the gateway, the request, a progress
 * callback and a cancel check, and passes the callback and check through unchanged. The health
 * check and bundle transfer also pass the request's two sides and its bundles keyed by name. The
 * constraint model transfer passes the target username and the models.
 */
#include "assembly/record_transfer_services.h"

#include <map>

#include "data/bundles/model_transfer.h"
#include "data/bundles/record_transfer.h"
#include "data/bundles/record_transfer_health.h"

namespace wrenfold {

namespace {

// Name → document; the first document of a name counts.
std::map<std::string, std::string>
documents_by_name(const std::vector<std::pair<std::string, std::string>>& bundles) {
    // A std::map keeps names sorted, so the jobs see bundles in name order rather than request
    // order.
    std::map<std::string, std::string> documents;
    for (const auto& [name, text] : bundles) {
        documents.try_emplace(name, text);
    }
    return documents;
}

// Works for any request with these four fields, passed as source username, source label, target
// username, target label.
template <typename Request> data::SurveySides survey_sides(const Request& request) {
    return {request.source_username, request.source_label, request.target_username,
            request.target_label};
}

} // namespace

TargetHealthCheckService target_health_check_service() {
    return [](const RecordGateway& gateway, const TargetHealthRequest& request,
              const CountedPortProgressCallback& progress, const CancelCheck& cancel) {
        return data::check_target_health(gateway, survey_sides(request),
                                         documents_by_name(request.bundles), progress, cancel);
    };
}

BundleTransferService bundle_transfer_service() {
    return [](const RecordGateway& gateway, const RecordTransferRequest& request,
              const PortProgressCallback& progress, const CancelCheck& cancel)
               -> std::expected<std::vector<RecordTransferReport>, RecordGatewayError> {
        auto outcomes = data::transfer_bundle_records(
            gateway, survey_sides(request), documents_by_name(request.bundles), progress, cancel);
        // A gateway error from the job is returned as it is, with no partial reports.
        if (!outcomes) {
            return std::unexpected(std::move(outcomes.error()));
        }
        std::vector<RecordTransferReport> reports;
        for (data::BundleTransferOutcome& outcome : *outcomes) {
            // One report per outcome, in outcome order; the fields are moved because the outcomes
            // are local to this call.
            reports.push_back(RecordTransferReport{
                std::move(outcome.bundle_name), outcome.succeeded, {std::move(outcome.message)}});
        }
        return reports;
    };
}

ConstraintModelTransferService constraint_model_transfer_service() {
    return [](const RecordGateway& gateway, const ConstraintModelTransferRequest& request,
              const PortProgressCallback& progress, const CancelCheck& cancel)
               -> std::expected<std::vector<RecordTransferReport>, RecordGatewayError> {
        std::vector<RecordTransferReport> reports;
        // This job gives its results with no error path, so this service never returns an
        // unexpected value.
        for (ModelTransferResult& result : transfer_constraint_models(
                 gateway, request.target_username, request.models, progress, cancel)) {
            reports.push_back(RecordTransferReport{
                std::move(result.model), result.success, {std::move(result.note)}});
        }
        return reports;
    };
}

} // namespace wrenfold
