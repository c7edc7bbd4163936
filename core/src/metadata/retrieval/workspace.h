// The private temporary workspace of a comparison or job: a folder `tarnwick-XXXXXX` below an
// owner-only parent (`tarnwick`) of a trust anchor folder, holding a source and a target Salesforce
// DX project and a folder for the user's edits. Made and removed here with identity and trust
// checks, so nothing is ever made or deleted through a path somebody else replaced. Used by the
// retrieval, comparison sessions, deploys, permission transfers and org preparation.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "domain/error_variant.h"
#include "platform/file_identity.h"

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

// `WorkspaceError::Kind`: one per alternative, in their order.
enum class WorkspaceErrorKind : std::uint8_t {
    InvalidApiVersion,
    NotDirectChild,
    IdentityMismatch,
    InsecureParent,
    Io
};

class WorkspaceError
    : public ErrorVariant<WorkspaceErrorKind, WorkspaceErrorKind::Io, WorkspaceInvalidApiVersion,
                          WorkspaceNotDirectChild, WorkspaceIdentityMismatch,
                          WorkspaceInsecureParent, WorkspaceIo> {
public:
    using ErrorVariant::ErrorVariant;

    // The sentence the user sees; paths appear with ill-formed UTF-8 replaced.
    std::string text() const;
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

// A prepared workspace. Its holders share it (also between threads); nothing in it changes after
// preparation but whether it was removed. The last holder letting go removes it once more (the
// failure ignored), so a workspace nobody removed explicitly still goes, with all the checks.
class Workspace {
public:
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    virtual ~Workspace();

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& source_project() const { return source_project_; }
    const std::filesystem::path& target_project() const { return target_project_; }
    const std::filesystem::path& edits() const { return edits_; }
    // The anchor in canonical form (links resolved) and its child that holds the workspaces.
    const std::filesystem::path& trust_anchor() const { return trust_anchor_; }
    const std::filesystem::path& temp_parent() const { return temp_parent_; }

    // True once a removal succeeded (also when the root was already gone).
    bool removed() const { return removed_.load(); }

    // Deletes the tree after checking that the anchor, the parent and the root are still the
    // folders preparation made, and that the parent is still private; a root that became a link
    // loses only the link. Any number of calls from any threads: once one has succeeded the
    // others do nothing, and a call that meets a running one waits for it and tries again when it
    // failed. A refused or failed removal deletes nothing more and may be retried later.
    // Virtual only so that test doubles can stand in for the removal of a workspace that no
    // preparation made.
    virtual std::expected<void, WorkspaceError> remove();

protected:
    // A workspace that no preparation made, with no folders (empty paths, which readers treat as
    // holding nothing) or with its folders below `root`: only test doubles make one, and they
    // override `remove`. Discarding one touches nothing on disk.
    Workspace() = default;
    explicit Workspace(std::filesystem::path root);

private:
    struct Identities {
        platform::FileIdentity trust_anchor;
        platform::FileIdentity temp_parent;
        platform::FileIdentity root;
    };
    friend std::expected<std::shared_ptr<Workspace>, WorkspaceError>
    prepare_workspace(const WorkspaceSettings& settings, std::string_view api_version);

    Workspace(std::filesystem::path trust_anchor, std::filesystem::path temp_parent,
              std::filesystem::path root, Identities identities);

    std::expected<void, WorkspaceError> remove_prepared();
    std::expected<void, WorkspaceError> remove_checked() const;

    std::filesystem::path root_;
    std::filesystem::path source_project_;
    std::filesystem::path target_project_;
    std::filesystem::path edits_;
    std::filesystem::path trust_anchor_;
    std::filesystem::path temp_parent_;
    Identities identities_{};
    bool prepared_ = false;
    // Held for the whole of a removal, so a second caller learns the first one's outcome.
    std::mutex removal_;
    std::atomic<bool> removed_{false};
};

// Makes a new workspace below `settings`: the API version must be digits with at most one
// full stop inside; the parent is created owner-only and must stay private to us; the root is
// "tarnwick-" plus six random letters or digits. A failure leaves no root behind.
std::expected<std::shared_ptr<Workspace>, WorkspaceError>
prepare_workspace(const WorkspaceSettings& settings, std::string_view api_version);

// Creates the parent of the workspaces (`tarnwick`; its own parent must exist) owner-only when it
// is missing, and checks that it is a plain folder owned and writable by the current user alone.
// Every creator of that folder goes through here, so none makes it open to others.
std::expected<void, WorkspaceError> prepare_temp_parent(const std::filesystem::path& parent);

// `workspace.remove()` under the name the callers know.
std::expected<void, WorkspaceError> remove_workspace(Workspace& workspace);

// Writes the six-line "sfdx-project.json" of a temporary project (its one package directory
// `kPackageDirectory`, name "tarnwick-temp", the API version inserted as given: the caller has
// checked it) and an empty ".forceignore" beside it, creating the project folder and its missing
// parents. Every folder the server hands to `sf` is such a project (or lies in one), so the CLI's
// search for a ".forceignore" ends there and never reaches a file of the user's above it.
std::expected<void, WorkspaceError> write_sfdx_project_file(const std::filesystem::path& project,
                                                            std::string_view api_version);

// `write_sfdx_project_file` for the project a deploy hands `sf`, whose ".forceignore" keeps every
// file below its package directory: the CLI's default patterns, which leave out dot-files among
// others, come before it and are taken back there.
std::expected<void, WorkspaceError> write_deploy_project_file(const std::filesystem::path& project,
                                                              std::string_view api_version);

// True for digits, optionally followed by one full stop and more digits, each number fitting
// 32 bits.
bool is_numeric_api_version(std::string_view api_version);

} // namespace wrenfold
