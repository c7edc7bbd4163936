/*
 * Builds the two Revenue Cloud ports as closures over a record gateway factory. The document port
 * reads the expression set documents already in both package folders, passes them with the
 * requested bundle and model names to `data::retrieve_bundle_documents`, writes the synthesized
 * documents back into each folder and folds warnings and failures into one outcome. The graph port
 * reads the bundle graph for one user name. Each call asks the factory for a fresh gateway that is
 * destroyed when the call returns, and a record failure becomes an app error through
 * `app_error_from_record_failure`.
 */
#include "assembly/bundle_document_ports.h"

#include <utility>

#include "abort.h"
#include "assembly/record_ports.h"
#include "assembly/synthesized_documents.h"
#include "data/bundles/bundle_graph.h"
#include "data/bundles/bundle_retrieval.h"

namespace wrenfold {

namespace {

// The folder and suffix word of a flat metadata type's documents.
std::pair<std::string_view, std::string_view> bundle_port_layout(std::string_view type_name) {
    // A type name missing from the catalogue is an invariant breach, not a recoverable error,
    // because callers pass only fixed names.
    const std::optional<MetadataType> type = metadata_type_from_id(type_name);
    check_invariant(type.has_value(), "expression set types are in the catalogue");
    const SourceLayout& layout = type->descriptor().source_layout;
    // The folder and suffix pair returned below describes a type's documents only for a FolderFile
    // layout, so any other kind is refused here.
    check_invariant(layout.kind == SourceLayout::Kind::FolderFile,
                    "expression set documents lie flat in one folder");
    return {layout.folder, layout.suffix};
}

} // namespace

RevenueCloudDocumentPort
make_revenue_cloud_document_port(std::shared_ptr<ProgressReporter> progress,
                                 RecordGatewayFactory gateways) {
    // The progress reporter and factory are moved into the closure, so the port owns them for as
    // long as it lives.
    return [progress = std::move(progress), gateways = std::move(gateways)](
               const BundleDocumentRequest& request,
               const CancelCheck& cancel) -> AppResult<BundleDocumentOutcome> {
        // Each kind is reported only when names of it were asked for, so a request may report both
        // stages, one or none.
        if (!request.product_bundles.empty()) {
            report_progress(*progress, ProgressStage::RetrievingMetadata, std::nullopt,
                            std::nullopt, "ProductBundle");
        }
        if (!request.constraint_models.empty()) {
            report_progress(*progress, ProgressStage::RetrievingMetadata, std::nullopt,
                            std::nullopt, "ConstraintModel");
        }
        // The gateway is made per call with the request's API version and is released when the
        // closure returns.
        const std::unique_ptr<const RecordGateway> gateway = gateways(request.api_version);
        const auto [definition_folder, definition_suffix] =
            bundle_port_layout("ExpressionSetDefinition");
        const auto [version_folder, version_suffix] =
            bundle_port_layout("ExpressionSetDefinitionVersion");

        // The side's `alias` field takes the request's user name and its `label` takes the
        // request's alias.
        data::BundleRetrievalRequest retrieval;
        retrieval.source.alias = request.source_username;
        retrieval.source.label = request.source_alias;
        // Documents already present in each side's package folder are read before retrieval and
        // passed in with it, for both the definition and the version type.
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

        // The cancel check is passed through, and any record failure ends the call before anything
        // is written.
        auto result = data::retrieve_bundle_documents(*gateway, retrieval, cancel);
        if (!result) {
            return std::unexpected(app_error_from_record_failure(result.error()));
        }
        BundleDocumentOutcome outcome;
        outcome.warnings = std::move(result->warnings);
        // The list holds pointers, so neither folder nor document set is copied, and its order
        // (source, then target) fixes the order of the write failures in the warnings.
        for (auto [folder, documents] :
             {std::pair{&request.source_package_folder, &result->source_documents},
              std::pair{&request.target_package_folder, &result->target_documents}}) {
            // A failed write is kept as a warning rather than returned as an error, so the outcome
            // still succeeds.
            for (std::string& failure : write_synthesized_documents(*folder, *documents)) {
                outcome.warnings.push_back(std::move(failure));
            }
        }
        outcome.type_failures = std::move(result->blocked_types);
        outcome.component_failures = std::move(result->component_notes);
        // Each undocumented bundle is keyed as a ProductBundle component; `emplace` leaves an
        // existing entry for the same key unchanged.
        for (auto& [name, models] : result->undocumented_bundles) {
            outcome.undocumented.emplace(ComponentKey{MetadataType::ProductBundle, name},
                                         std::move(models));
        }
        return outcome;
    };
}

// The context is copied into the factory, and every call wraps its CLI gateway for the given API
// version in a new `CliRecordGateway`.
RecordGatewayFactory cli_record_gateways(RecordPortContext context) {
    return [context = std::move(context)](
               const std::string& api_version) -> std::unique_ptr<const RecordGateway> {
        return std::make_unique<const CliRecordGateway>(context.record_gateway(api_version));
    };
}

BundleGraphPort make_bundle_graph_port(RecordGatewayFactory gateways) {
    return [gateways = std::move(gateways)](std::string_view username,
                                            const std::set<std::string>& bundles,
                                            const CancelCheck& cancel) -> AppResult<BundleGraph> {
        // The graph gateway always uses `kBundleGraphApiVersion`, whatever the comparison's API
        // version is.
        const std::unique_ptr<const RecordGateway> gateway =
            gateways(std::string(kBundleGraphApiVersion));
        auto graph = data::read_bundle_graph(*gateway, username, bundles, cancel);
        if (!graph) {
            return std::unexpected(app_error_from_record_failure(graph.error()));
        }
        return std::move(*graph);
    };
}

} // namespace wrenfold
