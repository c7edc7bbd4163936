/*
 * Exposes record services, the org preparation, document synthesis, the bundle graph and
 * expression set version listing and activation as application ports. Each record port builds a
 * `CliRecordGateway` for the call from `RecordPortContext`, using the request's API version. It
 * then runs a service function with a progress callback and the cancel check, and maps the
 * data-layer failure to an `AppError`. Every `make_*_port` uses `std::bind_front` to bind a named
 * adapter to what it captures, so callers supply only the request and cancel check. Document
 * synthesis reads the documents already in both package folders, retrieves through a gateway from
 * the factory, and writes the results back, gathering warnings. Expression set version calls check
 * the definition name or record id, and then the alias, before any query or PATCH is built.
 */
#include "assembly/record_ports.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "assembly/synthesized_documents.h"
#include "cli/record_listing.h"
#include "data/bundles/bundle_graph.h"
#include "data/bundles/bundle_retrieval.h"
#include "data/bundles/model_transfer.h"
#include "data/bundles/record_transfer.h"
#include "data/bundles/record_transfer_health.h"
#include "domain/ascii_text.h"
#include "domain/name_checks.h"
#include "protocol/expression_set_versions.h"

namespace wrenfold {

PortProgressCallback records_progress_callback(SharedProgress progress) {
    // The lambda owns its copy of the shared pointer, so the reporter outlives the port's calls.
    // With a null `progress` every message is dropped, so a service can still report when no
    // reporter is wired.
    return [progress = std::move(progress)](std::string_view message) {
        if (progress) {
            report_progress(*progress, ProgressStage::DeployingRecords, std::nullopt, std::nullopt,
                            message);
        }
    };
}

// Like `records_progress_callback`, but the counters pass through. A call of ("x", 3, 10) reports
// 3 of 10 under CheckingTargetHealth, and a null `progress` drops it.
CountedPortProgressCallback health_progress_callback(SharedProgress progress) {
    return [progress = std::move(progress)](std::string_view message, std::uint32_t current,
                                            std::uint32_t total) {
        if (progress) {
            report_progress(*progress, ProgressStage::CheckingTargetHealth, current, total,
                            message);
        }
    };
}

CliRecordGateway RecordPortContext::record_gateway(std::string api_version) const {
    // `gateway` is dereferenced, so the context must hold one. `session_logger.get()` passes a
    // null pointer when no logger is held.
    return CliRecordGateway(std::move(api_version), *gateway, session_logger.get());
}

namespace {

// Name → document; the first document of a name counts.
std::map<std::string, std::string>
documents_by_name(const std::vector<std::pair<std::string, std::string>>& bundles) {
    std::map<std::string, std::string> documents;
    for (const auto& [name, text] : bundles) {
        // `try_emplace` leaves an existing key untouched. The input [("A","x"), ("A","y")]
        // therefore yields A→"x". The map also sorts the documents by name, whatever order the
        // bundles came in.
        documents.try_emplace(name, text);
    }
    return documents;
}

// Copies the four side fields in `SurveySides` order: source user name, source label, target user
// name, target label. Any request type with these members fits, so both the health and the
// transfer requests use it.
template <typename Request> data::SurveySides survey_sides(const Request& request) {
    return {request.source_username, request.source_label, request.target_username,
            request.target_label};
}

// One call of a record service: the call's gateway carries the request's API version, the
// service reports through `make_progress`'s callback, and `map_failure` words its failure.
template <typename Result, typename Request, typename Failure, typename Callback>
AppResult<Result> run_record_service(
    const RecordPortContext& context,
    const std::function<std::expected<Result, Failure>(
        const RecordGateway&, const Request&, const Callback&, const CancelCheck&)>& service,
    const Request& request, const CancelCheck& cancel, Callback (*make_progress)(SharedProgress),
    AppError (*map_failure)(const Failure&)) {
    // The gateway is a local, destroyed when this returns. The service receives it by reference
    // and sees it only for the length of the call.
    const CliRecordGateway gateway = context.record_gateway(request.api_version);
    // `make_progress` wraps `context.progress`, which may be null; the callback then drops every
    // message.
    auto result = service(gateway, request, make_progress(context.progress), cancel);
    if (!result) {
        // The failure is not retried or logged here. `map_failure` alone decides the error's kind
        // and text.
        return std::unexpected(map_failure(result.error()));
    }
    return std::move(*result);
}

} // namespace

std::expected<TargetHealthReport, RecordGatewayError>
check_target_health_as_report(const RecordGateway& gateway, const TargetHealthRequest& request,
                              const CountedPortProgressCallback& progress,
                              const CancelCheck& cancel) {
    // Duplicate bundle names collapse to the first document before the data layer sees them.
    return data::check_target_health(gateway, survey_sides(request),
                                     documents_by_name(request.bundles), progress, cancel);
}

std::expected<std::vector<RecordTransferReport>, RecordGatewayError>
transfer_bundle_records_as_reports(const RecordGateway& gateway,
                                   const RecordTransferRequest& request,
                                   const PortProgressCallback& progress,
                                   const CancelCheck& cancel) {
    auto outcomes = data::transfer_bundle_records(
        gateway, survey_sides(request), documents_by_name(request.bundles), progress, cancel);
    if (!outcomes) {
        // A gateway failure passes through unchanged; no partial reports are returned with it.
        return std::unexpected(std::move(outcomes.error()));
    }
    std::vector<RecordTransferReport> reports;
    // Each outcome is moved from, and the reports keep the data layer's order. The message
    // initialises the report's third member.
    for (data::BundleTransferOutcome& outcome : *outcomes) {
        reports.push_back(RecordTransferReport{
            std::move(outcome.bundle_name), outcome.succeeded, {std::move(outcome.message)}});
    }
    return reports;
}

std::expected<std::vector<RecordTransferReport>, RecordGatewayError>
transfer_constraint_models_as_reports(const RecordGateway& gateway,
                                      const ConstraintModelTransferRequest& request,
                                      const PortProgressCallback& progress,
                                      const CancelCheck& cancel) {
    std::vector<RecordTransferReport> reports;
    // `transfer_constraint_models` has no error channel here, so this service always returns its
    // reports. A model that failed shows only through its `success` flag and note.
    for (ModelTransferResult& result : transfer_constraint_models(
             gateway, request.target_username, request.models, progress, cancel)) {
        reports.push_back(RecordTransferReport{
            std::move(result.model), result.success, {std::move(result.note)}});
    }
    return reports;
}

// These three return plain function pointers wrapped in `std::function`. They are the services a
// caller can hand to the matching `make_*_port`.
TargetHealthCheckService target_health_check_service() {
    return &check_target_health_as_report;
}

BundleTransferService bundle_transfer_service() {
    return &transfer_bundle_records_as_reports;
}

ConstraintModelTransferService constraint_model_transfer_service() {
    return &transfer_constraint_models_as_reports;
}

AppResult<TargetHealthReport> check_target_records(const RecordPortContext& context,
                                                   const TargetHealthCheckService& service,
                                                   const TargetHealthRequest& request,
                                                   const CancelCheck& cancel) {
    // The health check pairs the counted callback with the record-failure mapping. The fix and
    // transfer ports below use the uncounted callback with their own mappings.
    return run_record_service(context, service, request, cancel, &health_progress_callback,
                              &app_error_from_record_failure);
}

AppResult<TargetHealthFixOutcome> fix_target_records(const RecordPortContext& context,
                                                     const TargetHealthFixService& service,
                                                     const TargetHealthFixRequest& request,
                                                     const CancelCheck& cancel) {
    // A fix fails only as `FixCancelled`, so its own mapping is used instead of the record-failure
    // one.
    return run_record_service(context, service, request, cancel, &records_progress_callback,
                              &app_error_from_fix_cancelled);
}

AppResult<std::vector<RecordTransferReport>>
transfer_product_bundles(const RecordPortContext& context, const BundleTransferService& service,
                         const RecordTransferRequest& request, const CancelCheck& cancel) {
    return run_record_service(context, service, request, cancel, &records_progress_callback,
                              &app_error_from_transfer_failure);
}

AppResult<std::vector<RecordTransferReport>> transfer_org_constraint_models(
    const RecordPortContext& context, const ConstraintModelTransferService& service,
    const ConstraintModelTransferRequest& request, const CancelCheck& cancel) {
    return run_record_service(context, service, request, cancel, &records_progress_callback,
                              &app_error_from_transfer_failure);
}

TargetHealthCheckPort make_target_health_check_port(RecordPortContext context,
                                                    TargetHealthCheckService service) {
    // `bind_front` stores the context and service inside the port. Every call therefore shares the
    // progress reporter, CLI gateway and logger through their shared pointers.
    return std::bind_front(&check_target_records, std::move(context), std::move(service));
}

TargetHealthFixPort make_target_health_fix_port(RecordPortContext context,
                                                TargetHealthFixService service) {
    return std::bind_front(&fix_target_records, std::move(context), std::move(service));
}

BundleTransferPort make_bundle_transfer_port(RecordPortContext context,
                                             BundleTransferService service) {
    return std::bind_front(&transfer_product_bundles, std::move(context), std::move(service));
}

ConstraintModelTransferPort
make_constraint_model_transfer_port(RecordPortContext context,
                                    ConstraintModelTransferService service) {
    return std::bind_front(&transfer_org_constraint_models, std::move(context), std::move(service));
}

std::expected<std::shared_ptr<const OrgPreparationReport>, std::string>
share_preparation_report(OrgPreparationRun run, const PreparationGateway& gateway,
                         std::string_view source_alias, std::string_view target_alias,
                         const CancelCheck& cancel) {
    // `run` is a plain function pointer. Its error text passes through untouched, and only a
    // successful report is moved into a shared const object.
    auto report = run(gateway, source_alias, target_alias, cancel);
    if (!report) {
        return std::unexpected(std::move(report.error()));
    }
    return std::make_shared<const OrgPreparationReport>(std::move(*report));
}

OrgPreparationService shared_preparation_report(OrgPreparationRun run) {
    // Binds `run` as the first argument, turning an `OrgPreparationRun` into the
    // `OrgPreparationService` that `make_org_preparation_port` takes.
    return std::bind_front(&share_preparation_report, run);
}

AppResult<std::shared_ptr<const OrgPreparationReport>>
run_org_preparation(const std::shared_ptr<const PreparationGateway>& gateway,
                    const OrgPreparationService& service, std::string_view source_alias,
                    std::string_view target_alias, const CancelCheck& cancel) {
    // `gateway` is dereferenced, so the port must be built with a non-null preparation gateway.
    auto report = service(*gateway, source_alias, target_alias, cancel);
    if (!report) {
        // The text is moved into `app_error_from_preparation_failure`; the report pointer on
        // success passes through as is.
        return std::unexpected(app_error_from_preparation_failure(std::move(report.error())));
    }
    return std::move(*report);
}

OrgPreparationInspectPort
make_org_preparation_port(std::shared_ptr<const PreparationGateway> gateway,
                          OrgPreparationService service) {
    return std::bind_front(&run_org_preparation, std::move(gateway), std::move(service));
}

std::unique_ptr<const RecordGateway> make_cli_record_gateway(const RecordPortContext& context,
                                                             const std::string& api_version) {
    // Each call yields a fresh gateway owned by the caller, over the same CLI gateway and session
    // log as the context.
    return std::make_unique<const CliRecordGateway>(context.record_gateway(api_version));
}

RecordGatewayFactory cli_record_gateways(RecordPortContext context) {
    // The context is copied into the factory, which keeps its shared pointers alive for as long as
    // the factory exists.
    return std::bind_front(&make_cli_record_gateway, std::move(context));
}

namespace {

// The folder and suffix word of a flat metadata type's documents.
std::pair<std::string_view, std::string_view> bundle_port_layout(std::string_view type_name) {
    // A type missing from the catalogue fails the invariant check instead of returning, as does
    // one whose documents are not a flat folder and file. The layout check guarantees a single
    // folder and suffix describe every document.
    const std::optional<MetadataType> type = metadata_type_from_id(type_name);
    check_invariant(type.has_value(), "expression set types are in the catalogue");
    const SourceLayout& layout = type->descriptor().source_layout;
    check_invariant(layout.kind == SourceLayout::Kind::FolderFile,
                    "expression set documents lie flat in one folder");
    return {layout.folder, layout.suffix};
}

} // namespace

AppResult<BundleDocumentOutcome>
synthesize_revenue_cloud_documents(const RevenueCloudDocumentContext& context,
                                   const BundleDocumentRequest& request,
                                   const CancelCheck& cancel) {
    // Progress is reported before any reading. Both stages are reported when both lists are
    // non-empty, product bundles first. `context.progress` is dereferenced, so it must be non-null
    // whenever either list has entries.
    if (!request.product_bundles.empty()) {
        report_progress(*context.progress, ProgressStage::RetrievingMetadata, std::nullopt,
                        std::nullopt, "ProductBundle");
    }
    if (!request.constraint_models.empty()) {
        report_progress(*context.progress, ProgressStage::RetrievingMetadata, std::nullopt,
                        std::nullopt, "ConstraintModel");
    }
    // The factory's gateway for the request's API version lives until this function returns.
    const std::unique_ptr<const RecordGateway> gateway = context.gateways(request.api_version);
    const auto [definition_folder, definition_suffix] =
        bundle_port_layout("ExpressionSetDefinition");
    const auto [version_folder, version_suffix] =
        bundle_port_layout("ExpressionSetDefinitionVersion");

    data::BundleRetrievalRequest retrieval;
    // `alias` takes the user name, which the gateway reads by. `label` takes the request's alias,
    // which names the side in messages.
    retrieval.source.alias = request.source_username;
    retrieval.source.label = request.source_alias;
    // Each side gets the definition and version documents currently in its own package folder,
    // read with the layouts found above.
    retrieval.source.definition_documents = read_existing_documents(
        request.source_package_folder, definition_folder, definition_suffix);
    retrieval.source.version_documents =
        read_existing_documents(request.source_package_folder, version_folder, version_suffix);
    retrieval.target.alias = request.target_username;
    retrieval.target.label = request.target_alias;
    retrieval.target.definition_documents = read_existing_documents(
        request.target_package_folder, definition_folder, definition_suffix);
    retrieval.target.version_documents =
        read_existing_documents(request.target_package_folder, version_folder, version_suffix);
    retrieval.bundle_names = request.product_bundles;
    retrieval.model_names = request.constraint_models;
    retrieval.api_version = request.api_version;

    auto result = data::retrieve_bundle_documents(*gateway, retrieval, cancel);
    if (!result) {
        // On a failed retrieval, nothing is written to either package folder.
        return std::unexpected(app_error_from_record_failure(result.error()));
    }
    BundleDocumentOutcome outcome;
    outcome.warnings = std::move(result->warnings);
    // The pairs hold pointers, so nothing is copied. Source comes before target, and that order
    // decides where each folder's write failures sit among the warnings.
    for (auto [folder, documents] :
         {std::pair{&request.source_package_folder, &result->source_documents},
          std::pair{&request.target_package_folder, &result->target_documents}}) {
        // A failed write only adds a warning. It neither stops the other folder nor fails the
        // outcome.
        for (std::string& failure : write_synthesized_documents(*folder, *documents)) {
            outcome.warnings.push_back(std::move(failure));
        }
    }
    outcome.type_failures = std::move(result->blocked_types);
    outcome.component_failures = std::move(result->component_notes);
    // Each undocumented bundle is keyed as a ProductBundle component, with its model names moved
    // in as the value.
    for (auto& [name, models] : result->undocumented_bundles) {
        outcome.undocumented.emplace(ComponentKey{MetadataType::ProductBundle, name},
                                     std::move(models));
    }
    return outcome;
}

RevenueCloudDocumentPort
make_revenue_cloud_document_port(std::shared_ptr<ProgressReporter> progress,
                                 RecordGatewayFactory gateways) {
    // The context is built once, and every call of the port shares its progress reporter and
    // gateway factory.
    return std::bind_front(&synthesize_revenue_cloud_documents,
                           RevenueCloudDocumentContext{std::move(progress), std::move(gateways)});
}

AppResult<BundleGraph> read_org_bundle_graph(const RecordGatewayFactory& gateways,
                                             std::string_view username,
                                             const std::set<std::string>& bundles,
                                             const CancelCheck& cancel) {
    // The graph's gateway always uses `kBundleGraphApiVersion`, whatever API version a caller's
    // other requests carry.
    const std::unique_ptr<const RecordGateway> gateway =
        gateways(std::string(kBundleGraphApiVersion));
    auto graph = data::read_bundle_graph(*gateway, username, bundles, cancel);
    if (!graph) {
        return std::unexpected(app_error_from_record_failure(graph.error()));
    }
    return std::move(*graph);
}

BundleGraphPort make_bundle_graph_port(RecordGatewayFactory gateways) {
    return std::bind_front(&read_org_bundle_graph, std::move(gateways));
}

namespace {

bool refuses_alias(std::string_view alias) {
    // `is_blank_text` is checked first, so `front()` is never called on an empty alias. "-x" is
    // refused as something the CLI would read as an option.
    return is_blank_text(alias) || alias.front() == '-';
}

} // namespace

bool is_expression_set_version_id(std::string_view id) {
    // The length bounds are inclusive. A 14-character id is refused and an 18-character one
    // passes, but only when every character is an ASCII letter or digit; one hyphen refuses it.
    return id.size() >= 15 && id.size() <= 18 && std::ranges::all_of(id, is_ascii_alphanumeric);
}

AppResult<std::vector<ExpressionSetVersionRow>>
list_expression_set_versions(const SharedGateway& gateway, std::string_view alias,
                             std::string_view definition, const CancelCheck& cancel) {
    // The definition is checked before the alias, so when both are bad the definition message is
    // returned. Both are checked before `expression_set_version_query` receives the name.
    if (!is_api_identifier(definition)) {
        return std::unexpected(
            make_app_error(ErrorKind::Operation, std::string(kInvalidDefinitionNameText)));
    }
    if (refuses_alias(alias)) {
        return std::unexpected(
            make_app_error(ErrorKind::Operation, std::string(kRefusedCliAliasText)));
    }
    // The shared gateway is dereferenced and must be non-null. The cancel check and time limit are
    // passed on to the listing.
    auto records = list_revenue_cloud_records(*gateway, kExpressionSetVersionTimeLimit, alias,
                                              expression_set_version_query(definition), cancel);
    if (!records) {
        // The REST error is mapped first, and the alias is then attached as its detail.
        return std::unexpected(
            with_alias_detail(app_error_from_rest_error(records.error()), alias));
    }
    return read_expression_set_version_rows(*records);
}

ExpressionSetVersionListingPort
make_expression_set_version_listing_port(std::shared_ptr<const CliGateway> gateway) {
    return std::bind_front(&list_expression_set_versions, std::move(gateway));
}

std::expected<void, VersionActivationFailure>
set_expression_set_version_active(const CliGateway& gateway, std::string_view alias,
                                  std::string_view api_version, std::string_view record_id,
                                  bool active, const CancelCheck& cancel,
                                  const RestBodyFiles& files, SessionLogger* session_log) {
    // The id is checked before the alias, so an invalid id wins when both are bad. The id spliced
    // into the path below is thus only letters and digits.
    if (!is_expression_set_version_id(record_id)) {
        return std::unexpected(VersionActivationFailure{std::string(kInvalidVersionIdText)});
    }
    if (refuses_alias(alias)) {
        return std::unexpected(VersionActivationFailure{std::string(kRefusedCliAliasText)});
    }
    const std::string path =
        fmt::format("/services/data/v{}/sobjects/ExpressionSetVersion/{}", api_version, record_id);
    // The body is one of two fixed literals, so no caller text enters the JSON.
    const std::string_view body = active ? R"({"IsActive":true})" : R"({"IsActive":false})";
    auto response =
        rest_patch(gateway, kExpressionSetVersionTimeLimit, alias, path, body, cancel, files);
    if (!response) {
        return std::unexpected(VersionActivationFailure{std::move(response.error())});
    }
    // A body file that could not be removed is logged only when a session log was given. Either
    // way the call still returns success.
    if (response->cleanup_failure && session_log != nullptr) {
        log_failure(*session_log, *response->cleanup_failure);
    }
    return {};
}

AppResult<void>
activate_expression_set_version(const ExpressionSetVersionActivationContext& context,
                                std::string_view alias, std::string_view api_version,
                                std::string_view record_id, bool active,
                                const CancelCheck& cancel) {
    // The real body-file system is used here. The context's logger may be empty, in which case the
    // clean-up failure goes unlogged.
    auto activated = set_expression_set_version_active(
        *context.gateway, alias, api_version, record_id, active, cancel, system_rest_body_files(),
        context.session_logger.get());
    if (!activated) {
        // The alias is passed along with the failure so the mapping can add it as detail to a
        // failed request.
        return std::unexpected(app_error_from_activation_failure(activated.error(), alias));
    }
    return {};
}

ExpressionSetVersionActivationPort
make_expression_set_version_activation_port(std::shared_ptr<const CliGateway> gateway,
                                            std::shared_ptr<SessionLogger> session_logger) {
    // The activation context is built once. Its gateway and logger are shared by every call of the
    // port.
    return std::bind_front(
        &activate_expression_set_version,
        ExpressionSetVersionActivationContext{std::move(gateway), std::move(session_logger)});
}

} // namespace wrenfold
