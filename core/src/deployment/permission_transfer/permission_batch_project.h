// The guarded temporary Salesforce DX project one permission batch is written into: its folders
// are recorded when the project is made (path, owner and identity, never through a link) and
// checked again before and after every file written, so that a folder swapped or redirected by
// someone else stops the batch before anything is deployed from it. The permission batch
// deployer is its one user.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/permission_transfer/permission_batch.h"
#include "metadata/retrieval/workspace.h"
#include "platform/file_identity.h"

namespace wrenfold {

// What is recorded of one folder or file of the project.
struct PathSnapshot {
    std::filesystem::path path; // absolute, lexically normal
    std::uint32_t owner = 0;
    platform::FileIdentity identity;

    friend bool operator==(const PathSnapshot&, const PathSnapshot&) = default;
};

// A prepared batch project: its root (the workspace's source project) and the snapshots of the
// workspace root, the project root, its package directory, "main", "default", "permissionsets"
// and "profiles", in that order. It owns its workspace: letting the project go removes the
// workspace (a failure ignored) unless it was removed before.
struct PermissionBatchProject {
    std::filesystem::path root;
    std::vector<PathSnapshot> folders; // seven, in the order above
    std::shared_ptr<Workspace> workspace;

    const PathSnapshot& force_app() const { return folders[2]; }
    const PathSnapshot& permission_sets() const { return folders[5]; }
    const PathSnapshot& profiles() const { return folders[6]; }
};

// A folder (or a file) as it stands, a link at its end not followed: a link, a missing path, a
// file where a folder is expected (or the reverse) or an inode of 0 gives
// "IllegalArgumentException".
std::expected<PathSnapshot, std::string> snapshot_directory(const std::filesystem::path& path);
std::expected<PathSnapshot, std::string> snapshot_file(const std::filesystem::path& path);
// The file at the recorded path must still be the recorded file with the recorded owner.
std::expected<void, std::string> verify_file_snapshot(const PathSnapshot& snapshot);

// The package folder (`kPackageFolder`) below the root must be a folder and not a link;
// "permissionsets" and then "profiles" are made inside it (one level, owner-only) and must be new:
// an existing one, or one that cannot be made, gives "IOException".
std::expected<void, std::string> check_permission_project_layout(const std::filesystem::path& root);

// Records the seven folders of the project at `root` (whose parent must be the workspace root)
// and checks them once. The workspace goes with the project, also on failure.
std::expected<PermissionBatchProject, std::string>
capture_permission_project(const std::filesystem::path& root, std::shared_ptr<Workspace> workspace);

// Every recorded folder still forms the chain root, package directory, main, default and its two
// permission folders, is still the recorded folder, and all have the workspace root's owner.
std::expected<void, std::string> verify_permission_project(const PermissionBatchProject& project);

// A new workspace (with `api_version` for its projects) whose source project becomes the batch
// project. A workspace failure gives its kind's name ("InvalidApiVersion", "NotDirectChild",
// "IdentityMismatch", "InsecureParent", "IOException"); a layout or capture failure its word,
// the workspace then removed.
std::expected<PermissionBatchProject, std::string>
prepare_permission_workspace(const WorkspaceSettings& settings, std::string_view api_version);

// The name of a workspace failure's kind, as the batch reports it.
std::string_view workspace_error_kind_word(const WorkspaceError& error);

} // namespace wrenfold
