#include "platform/folder_tree.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_status_win32.h"
#include "platform/handle_win32.h"

namespace wrenfold::platform {
namespace {

// DELETE access lets each folder be deleted through the same handle it was emptied through.
constexpr DWORD kWalkAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | DELETE;

// How often a folder that keeps getting new entries while it is emptied is listed again before
// the removal gives up.
constexpr int kRefillLimit = 8;

// One folder of the walk, open with delete access: its sub-folders still to empty.
struct Frame {
    Handle folder;
    std::vector<std::string> pending;
    // Set back to false when deleting the emptied folder fails with ENOTEMPTY, so the next turn
    // lists it again.
    bool listed = false;
    int refills = 0;
};

// Deletes every entry of the folder that is not a folder (a link or junction is deleted itself,
// never its target) and returns the names of the sub-folders.
std::expected<std::vector<std::string>, OsError> remove_files_in(HANDLE folder) {
    auto entries = list_folder(folder);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    std::vector<std::string> folders;
    for (const auto& entry : *entries) {
        if (entry.type == EntryType::Folder) {
            folders.push_back(entry.name);
            continue;
        }
        // Each entry is opened by name below the folder and deleted through that handle; ENOENT
        // means it vanished after the listing.
        auto opened =
            open_in_folder(folder, widen(entry.name), DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
        if (!opened) {
            if (opened.error().code() == ENOENT) {
                continue;
            }
            return std::unexpected(opened.error());
        }
        if (auto deleted = delete_opened(opened->get()); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return folders;
}

} // namespace

std::expected<std::filesystem::path, OsError> canonical_path(const std::filesystem::path& path) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and attribute access is
    // enough to ask for its final path.
    const Handle handle(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        return std::unexpected(last_os_error());
    }
    // "\\?\C:" of a drive path, the volume the handle was opened on.
    const bool on_drive = wide->size() >= 6 && wide->starts_with(LR"(\\?\)") && (*wide)[5] == L':';
    // "\\?\" is four characters, so in "\\?\C:\x" index 4 holds the drive letter and index 5 the
    // colon; the first six characters are passed on.
    auto resolved = final_path_of(handle.get(), on_drive ? std::wstring_view(*wide).substr(0, 6)
                                                         : std::wstring_view());
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    std::wstring& final_path = *resolved;
    // The usual spelling of the same folder: "C:\x" for "\\?\C:\x", "\\server\x" for a share.
    if (final_path.starts_with(LR"(\\?\UNC\)")) {
        // The 8-character prefix "\\?\UNC\" becomes "\\": "\\?\UNC\server\share" gives
        // "\\server\share".
        final_path.replace(0, 8, LR"(\\)");
    } else if (final_path.starts_with(LR"(\\?\)") && final_path.size() >= 6 &&
               final_path[5] == L':') {
        // "\\?\C:\x" loses its 4-character prefix and becomes "C:\x".
        final_path.erase(0, 4);
    }
    return std::filesystem::path(final_path);
}

std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path) {
    auto root = open_existing_no_follow(path, kWalkAccess);
    if (!root) {
        if (root.error().code() == ENOENT) {
            return {};
        }
        return std::unexpected(root.error());
    }
    const auto status = status_of_handle(root->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    // Anything but a folder at the top, a link included, is deleted as the single entry it is.
    if (status->kind != FileKind::Directory) {
        return delete_opened(root->get());
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{std::move(*root), {}, false, 0});
    while (!stack.empty()) {
        // Taken afresh each turn, because push_back may move the frames.
        Frame& top = stack.back();
        if (!top.listed) {
            auto folders = remove_files_in(top.folder.get());
            if (!folders) {
                return std::unexpected(folders.error());
            }
            top.pending = std::move(*folders);
            top.listed = true;
        }
        if (!top.pending.empty()) {
            const std::string name = std::move(top.pending.back());
            top.pending.pop_back();
            // Opened below the parent's handle, so depth never forms a long path; any failure to
            // open a listed sub-folder ends the removal.
            auto below = open_in_folder(top.folder.get(), widen(name), kWalkAccess, FILE_OPEN,
                                        FILE_DIRECTORY_FILE);
            if (!below) {
                return std::unexpected(below.error());
            }
            const auto below_status = status_of_handle(below->get());
            if (!below_status) {
                return std::unexpected(below_status.error());
            }
            // Something other than a folder at that name now, such as a link or junction, is
            // deleted itself.
            if (below_status->kind != FileKind::Directory) {
                if (auto deleted = delete_opened(below->get()); !deleted) {
                    return std::unexpected(deleted.error());
                }
                continue;
            }
            stack.push_back(Frame{std::move(*below), {}, false, 0});
            continue;
        }
        if (auto deleted = delete_opened(top.folder.get()); !deleted) {
            // Something was made in the folder while it was emptied: list it again.
            if (deleted.error().code() == ENOTEMPTY && ++top.refills <= kRefillLimit) {
                // With kRefillLimit at 8, a folder is listed at most nine times before its
                // ENOTEMPTY is returned.
                top.listed = false;
                continue;
            }
            return std::unexpected(deleted.error());
        }
        stack.pop_back();
    }
    return {};
}

std::expected<void, OsError> remove_link(const std::filesystem::path& path) {
    const auto link = open_existing_no_follow(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!link) {
        return std::unexpected(link.error());
    }
    const auto status = status_of_handle(link->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    // Any other kind, a folder or file, gets EINVAL and is left in place.
    if (status->kind != FileKind::SymbolicLink) {
        return std::unexpected(OsError::from_errno(EINVAL));
    }
    return delete_opened(link->get());
}

} // namespace wrenfold::platform
