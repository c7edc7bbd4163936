// How the server's port adapters turn the errors of the layers below (CLI catalogues and REST
// calls, field listings, repositories, retrievals, temporary workspaces, record work) into
// `AppError`s, and a REST failure into the record gateway's error; each error kind is mapped here
// only. Also the small checks the adapters share. Used by every port adapter of the assembly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_error.h"
#include "app/app_ports.h"
#include "cli/cli_envelope.h"
#include "cli/field_listing.h"
#include "cli/object_describe.h"
#include "data/record_gateway.h"
#include "deployment/permission_transfer/fls_catalog.h"
#include "deployment/permission_transfer/fls_run_records.h"
#include "metadata/retrieval/retrieve_error.h"
#include "metadata/retrieval/workspace.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

inline constexpr std::string_view kRequiresOrgEndpoint =
    "This operation requires a Salesforce org endpoint.";

// A cancelled run: the common cancellation error; the CLI's version check: Prerequisite with its
// text; anything else: Operation with the error's text.
AppError app_error_from_rest_error(const RestError& error);
// The same classification for the record gateway: a cancelled run is its cancellation (saying
// whether `sf` had been started), anything else a failure with the text
// `app_error_from_rest_error` gives as its message (empty when that text is blank).
RecordGatewayError record_gateway_error_from_rest(const RestError& error);
AppError app_error_from_field_catalog_error(const FieldListingError& error);
// Any repository failure: Operation with its message.
AppError app_error_from_repository_error(std::string_view message);

// Cancelled: the common cancellation error; any other: Operation with the retrieval's text. Then
// each non-blank clean-up failure as a further message.
AppError app_error_from_retrieve_failure(const RetrieveError& error,
                                         const std::vector<WorkspaceError>& cleanup_errors);
AppError app_error_from_retrieve_failure(const RetrieveFailure& failure);

// The error of a permission transfer run or of an adapter: a cancellation (the catalogue's
// included) is the common cancellation error, a retrieval failure is mapped as such, anything
// else is Operation with its text; a clean-up failure is a further message.
AppError app_error_from_adapter_error(const AdapterError& error);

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

// Why an expression set version was not activated: the refusal of its id or alias before
// anything was sent, or the failed request.
struct VersionActivationFailure {
    std::variant<std::string, RestError> value;

    // The request was cancelled after `sf` had been started with it, so the org may apply it.
    bool process_started() const;
};
// A refusal: Operation with its text and no detail; a failed request: as
// `app_error_from_rest_error`, with `alias` as its detail and, for a cancellation, whether `sf`
// had been started (`AppError::process_started`).
AppError app_error_from_activation_failure(const VersionActivationFailure& failure,
                                           std::string_view alias);
// A refusal: a failure with its text; a failed request: as `record_gateway_error_from_rest`.
RecordGatewayError
record_gateway_error_from_activation_failure(const VersionActivationFailure& failure);

// The error with `alias` as the org it concerns.
AppError with_alias_detail(AppError error, std::string_view alias);

// A cancelled run passes on unchanged; any other failure becomes one call-failure text with
// secret values masked.
RestError redact_rest_error(const RestError& error);

// The alias of an org side that has a non-blank one; otherwise Validation with
// "This operation requires a Salesforce org endpoint.".
AppResult<std::string> require_org_alias(const WorkflowEndpoint& side);
AppResult<std::string> require_org_alias(const std::optional<std::string>& alias);

// The settings of the temporary workspaces below the workspace folder of "initialize": the
// folder (lexically normalised) is the trust anchor, its child `tarnwick` the parent of the
// workspaces. A failure gives the text of the workspace error.
std::expected<WorkspaceSettings, std::string> workspace_settings_for(std::string_view folder);
// The same failure as the ports report it: Operation with that text.
AppResult<WorkspaceSettings> app_workspace_settings_for(std::string_view folder);

} // namespace wrenfold
