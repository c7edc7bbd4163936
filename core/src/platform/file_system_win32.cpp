/*
 * Implements the platform file-system calls on Windows over the wide extended-length form from
 * `long_wide_path`, so deep paths get past the old length limit. Folder creation climbs up the
 * path until a parent can be made, then makes each child on the way back down. Removal and the
 * kind query first open a handle and read its status with `status_of_handle`, so the kind checked
 * and the object acted on are the same one. Removal opens without following links and refuses
 * folders.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <string>

#include "platform/file_status_win32.h"
#include "platform/handle_win32.h"

namespace wrenfold::platform {
namespace {

// Makes the folder `wide` (extended-length form) after its missing ancestors. The walk stops at
// the root of the volume, which the system never lets us make.
std::expected<void, OsError> create_folder_chain(const std::wstring& wide) {
    if (::CreateDirectoryW(wide.c_str(), nullptr)) {
        return {};
    }
    DWORD error = ::GetLastError();
    // A parent is missing, so the last name is stripped, the parent is made first, and then this
    // folder is tried once more. For \\?\C:\a\b the separator stands before b, so \\?\C:\a is made
    // first. For \\?\C:\a the separator sits at index 6, inside the prefix, so the walk stops
    // there.
    if (error == ERROR_PATH_NOT_FOUND) {
        const auto separator = wide.find_last_of(L'\\');
        // "\\?\C:\" and a share's root have no parent we could make.
        if (separator == std::wstring::npos || separator < 7) {
            return std::unexpected(os_error_of(error));
        }
        if (auto parent = create_folder_chain(wide.substr(0, separator)); !parent) {
            return parent;
        }
        if (::CreateDirectoryW(wide.c_str(), nullptr)) {
            return {};
        }
        error = ::GetLastError();
    }
    // The failure of the second try is checked here too, so a folder made by another process
    // between the two tries counts as success.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // Something stands there already (or the name is a volume root): a folder, links
        // followed, is what was asked for.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {};
        }
    }
    return std::unexpected(os_error_of(error));
}

} // namespace

std::expected<void, OsError> create_folders(const std::filesystem::path& path) {
    auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    while (wide->size() > 1 && wide->back() == L'\\') {
        wide->pop_back();
    }
    return create_folder_chain(*wide);
}

std::expected<std::vector<FolderEntry>, OsError>
list_folder_entries(const std::filesystem::path& path) {
    const auto folder = open_folder(path, true);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return list_folder(folder->get());
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    // The open does not follow a link at the path, so a link is removed itself. DELETE access
    // allows the deletion through the handle, and FILE_READ_ATTRIBUTES lets its status be read.
    const auto opened = open_existing_no_follow(path, DELETE | FILE_READ_ATTRIBUTES);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const auto status = status_of_handle(opened->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    // A folder is refused with EISDIR, which `error_kind_wording` words as "is a directory".
    if (status->kind == FileKind::Directory) {
        return std::unexpected(OsError::from_errno(EISDIR));
    }
    return delete_opened(opened->get());
}

std::expected<FileKind, OsError> kind_following_links(const std::filesystem::path& path) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links to their target.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. All share modes
    // are granted, so a file others hold open can still be inspected.
    const Handle opened(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) {
        return std::unexpected(last_os_error());
    }
    const auto status = status_of_handle(opened.get());
    if (!status) {
        return std::unexpected(status.error());
    }
    return status->kind;
}

std::ifstream open_input_stream(const std::filesystem::path& path) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::ifstream();
    }
    // The wide extended-length form is handed over as a path, so the stream opens that form
    // unchanged.
    return std::ifstream(std::filesystem::path(*wide), std::ios::binary);
}

bool file_names_ignore_case() {
    // Windows file names compare without regard to letter case.
    return true;
}

std::expected<std::filesystem::path, OsError> system_temp_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    // On success GetTempPathW returns the length without the terminator. When the buffer is too
    // small it returns the size needed, so a length above the buffer size means the path did not
    // fit.
    if (length == 0 || length > folder.size()) {
        return std::unexpected(last_os_error());
    }
    // Cuts the string to the characters written, dropping the unused terminators.
    folder.resize(length);
    return std::filesystem::path(folder);
}

} // namespace wrenfold::platform
