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
#include "workflow/workflow_endpoint.h"

namespace wrenfold {

inline constexpr std::string_view kRequiresOrgEndpoint =
    "This operation requires a Salesforce org endpoint.";

// A cancelled run: the common cancellation error; the CLI's version check: Prerequisite with its
// text; anything else: Operation with the error's text.
AppError app_error_from_rest_error(const RestError& error);
AppError app_error_from_field_catalog_error(const FieldListingError& error);
// Any repository failure: Operation with its message.
AppError app_error_from_repository_error(std::string_view message);

// What the mapping reads of a failed retrieval: whether it was cancelled, and its text.
struct RetrieveFailureText {
    bool cancelled = false;
    std::string text;
};
// The retrieval's error, then each non-blank clean-up failure as a further message.
AppError app_error_from_retrieve_failure(const RetrieveFailureText& error,
                                         const std::vector<std::string>& cleanup_errors);

// The error of the server's own adapters.
struct AdapterError {
    struct Cancelled {};
    struct CatalogFailure {
        bool cancelled = false;
        std::string message;
    };
    struct MessageFailure {
        std::string text;
    };
    struct RetrieveFailure {
        RetrieveFailureText error;
        std::vector<std::string> cleanup_errors;
    };
    struct WorkspaceFailure {
        std::string text;
    };
    std::variant<Cancelled, CatalogFailure, MessageFailure, RetrieveFailure, WorkspaceFailure>
        value;
    // A failure to remove the adapter's own temporary workspace, added after the main text.
    std::optional<std::string> cleanup_error;
};
AppError app_error_from_adapter_error(const AdapterError& error);

// A cancelled run passes on unchanged; any other failure becomes one call-failure text with
// secret values masked.
RestError redact_rest_error(const RestError& error);

// The alias of an org side that has a non-blank one; otherwise Validation with
// "This operation requires a Salesforce org endpoint.".
AppResult<std::string> require_org_alias(const WorkflowEndpoint& side);
AppResult<std::string> require_org_alias(const std::optional<std::string>& alias);

// The user permissions of a PermissionSet description: every field whose name begins with
// "Permissions", and each non-blank label mapped to the name without that prefix.
UserPermissionCatalog user_permissions_from_description(const SObjectDescription& description);

} // namespace wrenfold
