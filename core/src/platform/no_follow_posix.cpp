/*
 * Both openers share one helper that converts the path, adds O_NOFOLLOW and O_CLOEXEC to the
 * caller's flags, and returns the descriptor or the errno as an OsError.
 */
#include "platform/no_follow.h"

#include <cerrno>

#include <fcntl.h>

#include "platform/system_path.h"

namespace wrenfold::platform {

namespace {

std::expected<FileHandle, OsError> open_with(const std::filesystem::path& path, int flags) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // O_NOFOLLOW makes open fail when the last component of the path is a symbolic link; the 0600
    // mode is used only when O_CREAT makes a new file.
    const int descriptor = open(text->c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    return FileHandle(descriptor);
}

} // namespace

std::expected<FileHandle, OsError> open_no_follow(const std::filesystem::path& path) {
    // O_CREAT with O_EXCL fails with EEXIST on anything at the path, a dangling link included.
    return open_with(path, O_WRONLY | O_CREAT | O_EXCL);
}

std::expected<FileHandle, OsError> open_append_no_follow(const std::filesystem::path& path) {
    return open_with(path, O_WRONLY | O_APPEND | O_CREAT);
}

} // namespace wrenfold::platform
