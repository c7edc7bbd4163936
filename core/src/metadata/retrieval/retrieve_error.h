// The error of a metadata retrieve through the Salesforce CLI and of the checks around it, with
// the clean-up failures of the temporary workspace it made. Shared by the two-sided retrieval of
// comparisons, the permission container retrieval and the ports that turn both into `AppError`s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

class RetrieveError {
public:
    enum class Kind : std::uint8_t {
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
    using Value =
        std::variant<RetrieveCancelled, RetrieveFailed, RetrieveInvalidResponse,
                     RetrieveNoMetadataOutput, RetrieveWorkspacePreparation, RetrieveRun,
                     RetrieveInvalidPermissionMetadata, RetrieveInvalidRequest, RetrieveOrgFailed>;

    RetrieveError(RetrieveCancelled value) : value_(value) {}
    RetrieveError(RetrieveFailed value) : value_(std::move(value)) {}
    RetrieveError(RetrieveInvalidResponse value) : value_(std::move(value)) {}
    RetrieveError(RetrieveNoMetadataOutput value) : value_(std::move(value)) {}
    RetrieveError(RetrieveWorkspacePreparation value) : value_(std::move(value)) {}
    RetrieveError(RetrieveRun value) : value_(std::move(value)) {}
    RetrieveError(RetrieveInvalidPermissionMetadata value) : value_(std::move(value)) {}
    RetrieveError(RetrieveInvalidRequest value) : value_(std::move(value)) {}
    RetrieveError(RetrieveOrgFailed value) : value_(std::move(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    const Value& value() const noexcept { return value_; }
    template <class T> const T* get() const noexcept { return std::get_if<T>(&value_); }

    // The sentence the user sees.
    std::string text() const;

private:
    Value value_;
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
