// Names a file or folder by what it is on disk rather than by its path, so that a caller can
// notice that a path was replaced between two of its steps (workspace folders, remembered files).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/file_status.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// Device, inode (never 0) and birth time (0 where the file system keeps none). The change time
// is deliberately not part of it: chmod and rename change it without replacing the file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth_time = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Refuses an inode of 0: "file index is zero: file identity is not unique on this volume".
std::expected<FileIdentity, OsError> identity_from_status(const FileStatus& status);

// The identity of the path itself; a link at its end is judged as the link.
std::expected<FileIdentity, OsError> file_identity_of(const std::filesystem::path& path);

} // namespace wrenfold::platform
