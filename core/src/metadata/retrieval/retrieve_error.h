// The error of a metadata retrieve through the Salesforce CLI and of the checks around it, with
// the clean-up failures of the temporary workspace it made. Shared by the two-sided retrieval of
// comparisons, the permission container retrieval and the ports that turn both into `AppError`s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/error_variant.h"
#include "metadata/retrieval/workspace.h"
#include "model/permission_types.h"

namespace wrenfold {

struct RetrieveCancelled {};

struct RetrieveFailed {
    std::string alias;
    std::int32_t exit_code = 0;
    std::optional<std::int64_t> cli_status; // none when the answer had no integer status
    bool timed_out = false;
    // Kept for diagnostics by the retrievals that have them; never part of the text.
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> message;
};

struct RetrieveInvalidResponse {
    std::string alias;
    std::string detail;
};

struct RetrieveNoMetadataOutput {
    std::string alias;
    std::filesystem::path folder; // the output folder that held nothing; not shown
    std::vector<std::string> problems;
};

struct RetrieveWorkspacePreparation {
    WorkspaceError error; // not shown
};

struct RetrieveRun {
    std::string alias;
    std::string detail; // not shown
};

struct RetrieveInvalidPermissionMetadata {
    std::string alias;
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string component;
    std::string detail;
};

struct RetrieveInvalidRequest {
    std::string message;
};

// The org ended the retrieve job without success. The CLI still answers status 0 and exit code 0
// then, with the org's reason in the result; read as a success, the side would look empty.
struct RetrieveOrgFailed {
    std::string alias;
    std::string side;    // "source" or "target"
    std::string message; // the org's reason, redacted and cut for display
};

// `RetrieveError::Kind`: one per alternative, in their order.
enum class RetrieveErrorKind : std::uint8_t {
    Cancelled,
    Failed,
    InvalidResponse,
    NoMetadataOutput,
    WorkspacePreparation,
    Run,
    InvalidPermissionMetadata,
    InvalidRequest,
    OrgFailed,
};

class RetrieveError
    : public ErrorVariant<RetrieveErrorKind, RetrieveErrorKind::OrgFailed, RetrieveCancelled,
                          RetrieveFailed, RetrieveInvalidResponse, RetrieveNoMetadataOutput,
                          RetrieveWorkspacePreparation, RetrieveRun,
                          RetrieveInvalidPermissionMetadata, RetrieveInvalidRequest,
                          RetrieveOrgFailed> {
public:
    using ErrorVariant::ErrorVariant;

    // The sentence the user sees.
    std::string text() const;
};

// Same as `error.text()`, under the names the callers know.
inline std::string format_retrieve_error(const RetrieveError& error) {
    return error.text();
}
inline std::string write_retrieve_error(const RetrieveError& error) {
    return error.text();
}

// A failed retrieval, with the failures of removing the workspace it made (empty when it made
// none or removed it).
struct RetrieveFailure {
    RetrieveError error;
    std::vector<WorkspaceError> cleanup_errors;
};

// "; Salesforce reported: " and the first ten distinct texts joined by "; ", with
// " (and N more)" beyond ten; empty without texts.
std::string problem_suffix(const std::vector<std::string>& problems);

} // namespace wrenfold
