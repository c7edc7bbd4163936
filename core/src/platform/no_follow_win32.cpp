/*
 * Both openers go through one helper that opens the path with CreateFileW without following a
 * reparse point, then refuses a handle whose attributes show a reparse point or a folder before
 * handing it on.
 */
#include "platform/no_follow.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {
namespace {

std::expected<FileHandle, OsError> create_with(const std::filesystem::path& path, DWORD access,
                                               DWORD disposition) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // Opening the reparse point itself: a link planted at the path is never written through.
    Handle handle(::CreateFileW(
        wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        return std::unexpected(last_os_error());
    }
    const auto info = handle_info(handle.get());
    if (!info) {
        return std::unexpected(info.error());
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself instead of refusing it, so these
    // attributes are what reveal a link.
    if ((info->attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return std::unexpected(os_error_of(ERROR_CANT_ACCESS_FILE));
    }
    // Ownership passes from Handle to FileHandle through release, so the handle is not closed
    // twice.
    return FileHandle(handle_to_int(handle.release()));
}

} // namespace

std::expected<FileHandle, OsError> open_no_follow(const std::filesystem::path& path) {
    return create_with(path, GENERIC_WRITE, CREATE_NEW);
}

std::expected<FileHandle, OsError> open_append_no_follow(const std::filesystem::path& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file.
    return create_with(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
}

} // namespace wrenfold::platform
