/*
 * Builds a FileStatus from an open Windows handle. The volume, file index and creation time come
 * from handle_info, and the kind comes from the attributes, with name-surrogate reparse points
 * taken as links before the directory bit is looked at. status_no_follow opens the path without
 * following a final link, asking only to read attributes.
 */
#include "platform/file_status.h"

#include "platform/file_status_win32.h"

namespace wrenfold::platform {

std::expected<FileStatus, OsError> status_of_handle(HANDLE handle) {
    const auto info = handle_info(handle);
    if (!info) {
        return std::unexpected(info.error());
    }
    FileStatus status;
    status.device = info->volume;
    status.inode = info->index;
    status.birth_time = info->created;
    if ((info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
            return std::unexpected(last_os_error());
        }
        // A link or junction names something else; other reparse points (deduplicated or
        // cloud files) are the file itself.
        if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
            // This returns before the directory check, so a directory junction counts as a link,
            // not a folder.
            status.kind = FileKind::SymbolicLink;
            return status;
        }
    }
    if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = FileKind::Directory;
    } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
        status.kind = FileKind::Regular;
    }
    return status;
}

std::expected<FileStatus, OsError> status_no_follow(const std::filesystem::path& path) {
    const auto handle = open_existing_no_follow(path, FILE_READ_ATTRIBUTES);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return status_of_handle(handle->get());
}

bool is_named_pipe(const std::filesystem::path& /*path*/) {
    return false;
}

} // namespace wrenfold::platform
