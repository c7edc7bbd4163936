/*
 * The Windows FileHandle stores a HANDLE as an int and turns it back with int_to_handle. Ownership
 * works as on POSIX: -1 owns nothing, and a move leaves the source at -1. Writing goes to
 * write_all_handle and identity to status_of_handle.
 */
#include "platform/file_handle.h"

#include <cerrno>
#include <utility>

#include "platform/file_status_win32.h"

namespace wrenfold::platform {

FileHandle::~FileHandle() {
    if (descriptor_ >= 0) {
        ::CloseHandle(int_to_handle(descriptor_));
    }
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::CloseHandle(int_to_handle(descriptor_));
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::expected<void, OsError> FileHandle::write_all(std::string_view bytes) {
    if (descriptor_ < 0) {
        return std::unexpected(OsError::from_errno(EBADF));
    }
    // last_os_error is read right after the failed call, before anything else can change the
    // thread's last error.
    if (!write_all_handle(int_to_handle(descriptor_), bytes)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<FileIdentity, OsError> FileHandle::identity() const {
    if (descriptor_ < 0) {
        return std::unexpected(OsError::from_errno(EBADF));
    }
    const auto status = status_of_handle(int_to_handle(descriptor_));
    if (!status) {
        return std::unexpected(status.error());
    }
    return identity_from_status(*status);
}

} // namespace wrenfold::platform
