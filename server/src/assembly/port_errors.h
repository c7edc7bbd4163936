// How the server's port adapters turn the errors of the layers below (CLI catalogues and REST
// calls, field listings, repositories, retrievals, temporary workspaces) into `AppError`s, and the
// small checks they share. Used by every port adapter of the assembly.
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

// The user permissions of a PermissionSet description: every field whose name begins with
// "Permissions", and each non-blank label mapped to the name without that prefix (in describe
// order, so a later field of the same label wins).
UserPermissionCatalog user_permissions_from_description(const SObjectDescription& description);

} // namespace wrenfold
