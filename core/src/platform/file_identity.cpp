/*
 * Builds a FileIdentity from a status record, refusing inode 0 because it cannot tell files apart.
 * file_identity_of reads that record without following a final link.
 */
#include "platform/file_identity.h"

namespace wrenfold::platform {

std::expected<FileIdentity, OsError> identity_from_status(const FileStatus& status) {
    // Example: device 3 with inode 0 is refused; device 3, inode 9, birth time 5 becomes {3, 9,
    // 5}.
    if (status.inode == 0) {
        return std::unexpected(
            OsError::other("file index is zero: file identity is not unique on this volume"));
    }
    return FileIdentity{status.device, status.inode, status.birth_time};
}

std::expected<FileIdentity, OsError> file_identity_of(const std::filesystem::path& path) {
    const auto status = status_no_follow(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return identity_from_status(*status);
}

} // namespace wrenfold::platform
