#include "platform/bounded_read.h"

#include <cerrno>

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // Links are followed: the user named this file. Backup semantics let a folder open, so that
    // it is refused as a folder rather than as a denied access.
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return std::unexpected(last_os_error());
    }
    // A pipe or device has no length to check and may never end or never answer.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(OsError::invalid_input("not a regular file"));
    }
    const auto info = handle_info(file.get());
    if (!info) {
        return std::unexpected(info.error());
    }
    if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(OsError::from_errno(EISDIR));
    }
    return read_handle_bounded(file.get(), info->size, limit);
}

} // namespace wrenfold::platform
