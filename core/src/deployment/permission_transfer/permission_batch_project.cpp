/*
 * Builds and guards the temporary project a permission batch is written into. Each folder or file
 * is snapshotted by its normalized path, owner and identity, read without following a link at its
 * end. Any mismatch, missing path or wrong kind becomes the word kIllegalArgument.
 * prepare_permission_workspace makes a workspace and runs check_permission_project_layout, which
 * creates "permissionsets" and "profiles" as new folders. It then passes the result to
 * capture_permission_project, which records seven folders and verifies them at once.
 * verify_permission_project and verify_file_snapshot re-read what was recorded, so the caller can
 * repeat them around each write. Every failure is returned as a word string, not thrown.
 */
#include "deployment/permission_transfer/permission_batch_project.h"

#include <array>
#include <utility>

#include "abort.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "platform/file_status.h"
#include "platform/folder_handle.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// Wraps a word such as kIllegalArgument into the unexpected value that every function here
// returns.
std::unexpected<std::string> batch_project_refusal(std::string_view word) {
    return std::unexpected(std::string(word));
}

// Reads the status without following a link, so a link at the path itself counts as the wrong
// kind. A missing path, a kind other than the wanted one, or a status with no identity is refused.
std::expected<PathSnapshot, std::string> batch_project_snapshot(const fs::path& path, bool folder) {
    const fs::path normal = normalize_absolute_path(path);
    auto status = platform::status_no_follow(normal);
    if (!status) {
        return batch_project_refusal(kIllegalArgument);
    }
    const platform::FileKind wanted =
        folder ? platform::FileKind::Directory : platform::FileKind::Regular;
    if (status->kind != wanted) {
        return batch_project_refusal(kIllegalArgument);
    }
    auto identity = platform::identity_from_status(*status);
    if (!identity) {
        return batch_project_refusal(kIllegalArgument);
    }
    return PathSnapshot{normal, status->owner, *identity};
}

// The same thing still stands at the snapshot's path.
bool batch_project_unchanged(const PathSnapshot& recorded, bool folder) {
    auto now = batch_project_snapshot(recorded.path, folder);
    // A path that can no longer be snapshotted counts as changed; otherwise both identity and
    // owner must match, and the path is the same because the snapshot is taken again at that path.
    return now && now->identity == recorded.identity && now->owner == recorded.owner;
}

} // namespace

// Each named failure kind maps to its own word; Io and any value not listed fall through to
// kIoException.
std::string_view workspace_error_kind_word(const WorkspaceError& error) {
    switch (error.kind()) {
    case WorkspaceError::Kind::InvalidApiVersion:
        return "InvalidApiVersion";
    case WorkspaceError::Kind::NotDirectChild:
        return "NotDirectChild";
    case WorkspaceError::Kind::IdentityMismatch:
        return "IdentityMismatch";
    case WorkspaceError::Kind::InsecureParent:
        return "InsecureParent";
    case WorkspaceError::Kind::Io:
        break;
    }
    return kIoException;
}

std::expected<PathSnapshot, std::string> snapshot_directory(const fs::path& path) {
    return batch_project_snapshot(path, true);
}

std::expected<PathSnapshot, std::string> snapshot_file(const fs::path& path) {
    return batch_project_snapshot(path, false);
}

std::expected<void, std::string> verify_file_snapshot(const PathSnapshot& snapshot) {
    if (!batch_project_unchanged(snapshot, false)) {
        return batch_project_refusal(kIllegalArgument);
    }
    return {};
}

// The package folder must already be a real folder, not a link. It is opened as a handle, and the
// two permission folders are made through that handle, in the order "permissionsets" then
// "profiles".
std::expected<void, std::string> check_permission_project_layout(const fs::path& root) {
    const fs::path default_folder = normalize_absolute_path(root / kPackageFolder);
    auto status = platform::status_no_follow(default_folder);
    if (!status || status->kind != platform::FileKind::Directory) {
        return batch_project_refusal(kIllegalArgument);
    }
    auto folder = platform::FolderHandle::open(default_folder);
    if (!folder) {
        return batch_project_refusal(kIllegalArgument);
    }
    for (const std::string_view name : {"permissionsets", "profiles"}) {
        // Made here and nowhere else: a folder already standing at the name was not made by us.
        if (auto made = folder->make_new_folder(name); !made) {
            return batch_project_refusal(kIoException);
        }
        auto made_status =
            platform::status_no_follow(default_folder / platform::path_from_text(name));
        // The new entry is checked again without following links, so something other than a plain
        // folder now standing at the name is refused.
        if (!made_status || made_status->kind != platform::FileKind::Directory) {
            return batch_project_refusal(kIllegalArgument);
        }
    }
    return {};
}

std::expected<PermissionBatchProject, std::string>
capture_permission_project(const fs::path& root, std::shared_ptr<Workspace> workspace) {
    // A root with no parent breaks an invariant instead of producing a refusal word.
    check_invariant(root.has_parent_path(), "permission deployment project root has a parent");
    const fs::path normal_root = normalize_absolute_path(root);
    // The project root must sit directly in the workspace root. For example, root W/source-project
    // is accepted with workspace root W, and anything deeper or elsewhere is refused.
    if (normal_root.parent_path() != normalize_absolute_path(workspace->root())) {
        return batch_project_refusal(kIllegalArgument);
    }
    const fs::path default_folder = normalize_absolute_path(normal_root / kPackageFolder);
    // The order is fixed: workspace root, project root, package directory, main, default,
    // permissionsets and profiles. The header's accessors and the chain check in
    // verify_permission_project index by these positions.
    const std::array<fs::path, 7> paths{
        normal_root.parent_path(),    normal_root,    normal_root / kPackageDirectory,
        default_folder.parent_path(), default_folder, default_folder / "permissionsets",
        default_folder / "profiles"};
    // From here the project holds the workspace, so each early return below lets it go together
    // with the project.
    PermissionBatchProject project{normal_root, {}, std::move(workspace)};
    project.folders.reserve(paths.size());
    for (const fs::path& path : paths) {
        auto snapshot = snapshot_directory(path);
        // The first folder that cannot be snapshotted ends the capture with its word, and later
        // folders are not read.
        if (!snapshot) {
            return std::unexpected(std::move(snapshot.error()));
        }
        project.folders.push_back(std::move(*snapshot));
    }
    if (auto verified = verify_permission_project(project); !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    return project;
}

std::expected<void, std::string> verify_permission_project(const PermissionBatchProject& project) {
    const std::vector<PathSnapshot>& folders = project.folders;
    // Refusing any count but seven keeps every index used below, up to 6, in range.
    if (folders.size() != 7) {
        return batch_project_refusal(kIllegalArgument);
    }
    // Each of root, its package directory, main and default below the one before; both
    // permission folders below default.
    const std::array<std::pair<std::size_t, std::size_t>, 6> chain{
        {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 4}}};
    // Pairs are (child, parent) positions; the lexical parent of each child's normalized path must
    // equal the recorded parent path.
    for (const auto& [child, parent] : chain) {
        if (folders[child].path.parent_path() != folders[parent].path) {
            return batch_project_refusal(kIllegalArgument);
        }
    }
    for (const PathSnapshot& folder : folders) {
        // Every folder must share the first snapshot's owner, the workspace root's, and must still
        // be the same folder at its path.
        if (folder.owner != folders.front().owner || !batch_project_unchanged(folder, true)) {
            return batch_project_refusal(kIllegalArgument);
        }
    }
    return {};
}

std::expected<PermissionBatchProject, std::string>
prepare_permission_workspace(const WorkspaceSettings& settings, std::string_view api_version) {
    auto workspace = prepare_workspace(settings, api_version);
    if (!workspace) {
        // A workspace failure is reported only by its kind's word, for example "NotDirectChild".
        return std::unexpected(std::string(workspace_error_kind_word(workspace.error())));
    }
    const fs::path root = (*workspace)->source_project();
    if (auto checked = check_permission_project_layout(root); !checked) {
        // The batch fails either way; the workspace goes with the last reference if not now.
        (void)remove_workspace(**workspace);
        return std::unexpected(std::move(checked.error()));
    }
    // Capture verifies the new project immediately, so a folder changed since the layout check
    // already fails here.
    return capture_permission_project(root, std::move(*workspace));
}

} // namespace wrenfold
