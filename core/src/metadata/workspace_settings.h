// Where temporary workspaces may be made: the trust anchor folder and the folder below it that
// holds every workspace, and the error of the workspace operations. The ports build the settings
// once per call; the retrieval and deploy code hand them on to the workspace preparation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace wrenfold {

struct WorkspaceSettings {
    // Lexically normalised, absolute.
    std::filesystem::path trust_anchor;
    // Lexically normalised; a direct child of `trust_anchor`.
    std::filesystem::path temp_parent;

    friend bool operator==(const WorkspaceSettings&, const WorkspaceSettings&) = default;
};

struct WorkspaceInvalidApiVersion {};

struct WorkspaceNotDirectChild {
    std::filesystem::path parent;
    std::filesystem::path anchor;
};

struct WorkspaceIdentityMismatch {
    std::filesystem::path path;
    std::string detail;
};

struct WorkspaceInsecureParent {
    std::filesystem::path parent;
    std::string reason;
};

struct WorkspaceIo {
    std::string context;
    // Kept for diagnostics; the text is the context alone.
    std::error_code os_error;
};

class WorkspaceError {
public:
    enum class Kind : std::uint8_t {
        InvalidApiVersion,
        NotDirectChild,
        IdentityMismatch,
        InsecureParent,
        Io
    };
    using Value = std::variant<WorkspaceInvalidApiVersion, WorkspaceNotDirectChild,
                               WorkspaceIdentityMismatch, WorkspaceInsecureParent, WorkspaceIo>;

    WorkspaceError(WorkspaceInvalidApiVersion value) : value_(value) {}
    WorkspaceError(WorkspaceNotDirectChild value) : value_(std::move(value)) {}
    WorkspaceError(WorkspaceIdentityMismatch value) : value_(std::move(value)) {}
    WorkspaceError(WorkspaceInsecureParent value) : value_(std::move(value)) {}
    WorkspaceError(WorkspaceIo value) : value_(std::move(value)) {}

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    const Value& value() const noexcept { return value_; }
    template <class T> const T* get() const noexcept { return std::get_if<T>(&value_); }

    // The sentence the user sees; paths appear with ill-formed UTF-8 replaced.
    std::string text() const;

private:
    Value value_;
};

// Same as `error.text()`, under the name the callers know.
inline std::string format_workspace_error(const WorkspaceError& error) {
    return error.text();
}

// The settings when `candidate`, once lexically normalised, is a direct child of `trust_anchor`
// (which the caller has normalised); otherwise NotDirectChild. Touches nothing on disk.
std::expected<WorkspaceSettings, WorkspaceError>
build_workspace_settings(const std::filesystem::path& trust_anchor,
                         const std::filesystem::path& candidate);

} // namespace wrenfold
