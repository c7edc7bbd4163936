// The ports through which the application reaches Revenue Cloud records and the org preparation:
// the product bundle and constraint model documents of a comparison and the graph that ties them,
// the record transfers, the target health check and fix, the org preparation, and the listing and
// activation of expression set versions. A record port makes a `CliRecordGateway` for each call,
// with the API version of its request; the preparation ports share the one preparation gateway of
// the assembly. Each port's adapter is a named function; its `make_*_port` binds it to what it
// captures. Their failures are mapped in port_errors.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ports.h"
#include "assembly/cli_record_gateway.h"
#include "assembly/org_catalogue_ports.h"
#include "assembly/port_errors.h"
#include "cli/command_gateway.h"
#include "cli/rest_call.h"
#include "data/org_preparation_report.h"
#include "data/preparation/preparation_gateway.h"
#include "data/record_gateway.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

// The records form: stage deployingRecords with the message as its subject, no counters.
PortProgressCallback records_progress_callback(SharedProgress progress);
// The health check's form: stage checkingTargetHealth with the message as its subject and both
// counters.
CountedPortProgressCallback health_progress_callback(SharedProgress progress);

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
// The survey or the apply of the data layer, as `shared_preparation_report` takes it.
using OrgPreparationRun = std::expected<OrgPreparationReport, std::string> (*)(
    const PreparationGateway& gateway, std::string_view source_alias, std::string_view target_alias,
    const CancelCheck& cancel);

// The record services: each turns the port's request into the arguments of its job in the data
// layer and the job's results into the application's reports.
std::expected<TargetHealthReport, RecordGatewayError>
check_target_health_as_report(const RecordGateway& gateway, const TargetHealthRequest& request,
                              const CountedPortProgressCallback& progress,
                              const CancelCheck& cancel);
std::expected<std::vector<RecordTransferReport>, RecordGatewayError>
transfer_bundle_records_as_reports(const RecordGateway& gateway,
                                   const RecordTransferRequest& request,
                                   const PortProgressCallback& progress, const CancelCheck& cancel);
std::expected<std::vector<RecordTransferReport>, RecordGatewayError>
transfer_constraint_models_as_reports(const RecordGateway& gateway,
                                      const ConstraintModelTransferRequest& request,
                                      const PortProgressCallback& progress,
                                      const CancelCheck& cancel);
TargetHealthCheckService target_health_check_service();
BundleTransferService bundle_transfer_service();
ConstraintModelTransferService constraint_model_transfer_service();

// The record service ports: the call's gateway carries the request's API version, the service
// reports through the port's progress form, and its failure is mapped in port_errors (a
// cancelled transfer says that requests already sent stay applied). The reports come back
// unchanged and in the service's order.
AppResult<TargetHealthReport> check_target_records(const RecordPortContext& context,
                                                   const TargetHealthCheckService& service,
                                                   const TargetHealthRequest& request,
                                                   const CancelCheck& cancel);
AppResult<TargetHealthFixOutcome> fix_target_records(const RecordPortContext& context,
                                                     const TargetHealthFixService& service,
                                                     const TargetHealthFixRequest& request,
                                                     const CancelCheck& cancel);
AppResult<std::vector<RecordTransferReport>>
transfer_product_bundles(const RecordPortContext& context, const BundleTransferService& service,
                         const RecordTransferRequest& request, const CancelCheck& cancel);
AppResult<std::vector<RecordTransferReport>> transfer_org_constraint_models(
    const RecordPortContext& context, const ConstraintModelTransferService& service,
    const ConstraintModelTransferRequest& request, const CancelCheck& cancel);

TargetHealthCheckPort make_target_health_check_port(RecordPortContext context,
                                                    TargetHealthCheckService service);
TargetHealthFixPort make_target_health_fix_port(RecordPortContext context,
                                                TargetHealthFixService service);
BundleTransferPort make_bundle_transfer_port(RecordPortContext context,
                                             BundleTransferService service);
ConstraintModelTransferPort
make_constraint_model_transfer_port(RecordPortContext context,
                                    ConstraintModelTransferService service);

// The survey or the apply, its report shared once made.
std::expected<std::shared_ptr<const OrgPreparationReport>, std::string>
share_preparation_report(OrgPreparationRun run, const PreparationGateway& gateway,
                         std::string_view source_alias, std::string_view target_alias,
                         const CancelCheck& cancel);
OrgPreparationService shared_preparation_report(OrgPreparationRun run);

// The org preparation port over the shared gateway: the survey for the inspect port, the apply
// for the apply port; a failure text is an Operation error.
AppResult<std::shared_ptr<const OrgPreparationReport>>
run_org_preparation(const std::shared_ptr<const PreparationGateway>& gateway,
                    const OrgPreparationService& service, std::string_view source_alias,
                    std::string_view target_alias, const CancelCheck& cancel);
OrgPreparationInspectPort
make_org_preparation_port(std::shared_ptr<const PreparationGateway> gateway,
                          OrgPreparationService service);

// The record gateway of one port call, reading through the REST API of `api_version`.
using RecordGatewayFactory =
    std::function<std::unique_ptr<const RecordGateway>(const std::string& api_version)>;

// A `CliRecordGateway` over the context's CLI gateway and session log.
std::unique_ptr<const RecordGateway> make_cli_record_gateway(const RecordPortContext& context,
                                                             const std::string& api_version);
RecordGatewayFactory cli_record_gateways(RecordPortContext context);

// What the document port captures.
struct RevenueCloudDocumentContext {
    SharedProgress progress;
    RecordGatewayFactory gateways;
};

// The API version the graph's gateway is made with; it makes no REST call.
inline constexpr std::string_view kBundleGraphApiVersion = "65.0";

// Reports retrievingMetadata for "ProductBundle" and then "ConstraintModel" (each when its set is
// not empty), reads both orgs (the gateway reads a side's user name; the side's alias names it in
// messages) and writes the documents into the two package folders. The outcome's warnings are
// the retrieval's, then the failures of the source's writes, then the target's.
AppResult<BundleDocumentOutcome>
synthesize_revenue_cloud_documents(const RevenueCloudDocumentContext& context,
                                   const BundleDocumentRequest& request, const CancelCheck& cancel);
RevenueCloudDocumentPort
make_revenue_cloud_document_port(std::shared_ptr<ProgressReporter> progress,
                                 RecordGatewayFactory gateways);

// Which constraint models tag the selected bundles in the org of `username`.
AppResult<BundleGraph> read_org_bundle_graph(const RecordGatewayFactory& gateways,
                                             std::string_view username,
                                             const std::set<std::string>& bundles,
                                             const CancelCheck& cancel);
BundleGraphPort make_bundle_graph_port(RecordGatewayFactory gateways);

inline constexpr std::chrono::seconds kExpressionSetVersionTimeLimit{120};

inline constexpr std::string_view kInvalidDefinitionNameText =
    "The expression set definition name is not a valid API name.";
inline constexpr std::string_view kInvalidVersionIdText =
    "The ExpressionSetVersion record id is not valid.";
// A blank alias, or one the CLI would read as an option, never reaches its argument list.
inline constexpr std::string_view kRefusedCliAliasText =
    "The org alias cannot be passed to the Salesforce CLI.";

// 15 to 18 ASCII letters and digits.
bool is_expression_set_version_id(std::string_view id);

// The versions of one definition by SOQL. Refuses a name that is not an API identifier before
// any query is built; a failed query carries the alias as its detail.
AppResult<std::vector<ExpressionSetVersionRow>>
list_expression_set_versions(const SharedGateway& gateway, std::string_view alias,
                             std::string_view definition, const CancelCheck& cancel);
ExpressionSetVersionListingPort
make_expression_set_version_listing_port(std::shared_ptr<const CliGateway> gateway);

// PATCH /services/data/v{api_version}/sobjects/ExpressionSetVersion/{id} with {"IsActive":...}.
// An id that is not 15 to 18 letters and digits, or an alias the CLI cannot take, is refused
// before anything is sent. A request the org took whose body file could not be removed still
// succeeds; the clean-up note goes to the session log (when one is given).
std::expected<void, VersionActivationFailure> set_expression_set_version_active(
    const CliGateway& gateway, std::string_view alias, std::string_view api_version,
    std::string_view record_id, bool active, const CancelCheck& cancel,
    const RestBodyFiles& files = system_rest_body_files(), SessionLogger* session_log = nullptr);

// What the activation port captures.
struct ExpressionSetVersionActivationContext {
    SharedGateway gateway;
    std::shared_ptr<SessionLogger> session_logger;
};

// The activation as the application's ports report it: a refusal has no detail; a failed request
// carries the alias as its detail.
AppResult<void>
activate_expression_set_version(const ExpressionSetVersionActivationContext& context,
                                std::string_view alias, std::string_view api_version,
                                std::string_view record_id, bool active, const CancelCheck& cancel);
ExpressionSetVersionActivationPort
make_expression_set_version_activation_port(std::shared_ptr<const CliGateway> gateway,
                                            std::shared_ptr<SessionLogger> session_logger = {});

} // namespace wrenfold
