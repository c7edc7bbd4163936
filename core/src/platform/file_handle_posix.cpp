/*
 * The POSIX FileHandle owns a descriptor and closes it on destruction or when move assignment
 * replaces it; -1 marks a handle that owns nothing. write_all loops over write until every byte is
 * out. identity reads the status of the open descriptor, so it names the file actually opened
 * rather than whatever the path holds now.
 */
#include "platform/file_handle.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

#include "platform/file_status_internal.h"

namespace wrenfold::platform {

FileHandle::~FileHandle() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

// The source is left at -1 so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Self-move is skipped; otherwise the descriptor would be closed and then kept.
    if (this != &other) {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::expected<void, OsError> FileHandle::write_all(std::string_view bytes) {
    // A closed or moved-from handle reports EBADF without calling write.
    if (descriptor_ < 0) {
        return std::unexpected(OsError::from_errno(EBADF));
    }
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(OsError::from_errno(errno));
        }
        if (written == 0) {
            return std::unexpected(OsError::other("the file accepted no more bytes"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<FileIdentity, OsError> FileHandle::identity() const {
    if (descriptor_ < 0) {
        return std::unexpected(OsError::from_errno(EBADF));
    }
    const auto status = status_of_descriptor(descriptor_);
    if (!status) {
        return std::unexpected(status.error());
    }
    return identity_from_status(*status);
}

} // namespace wrenfold::platform
