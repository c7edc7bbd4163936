// What a path is on disk, read without following a link at its end: the record behind file
// identities, owner-only checks and folder trust, and the owner of a path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace wrenfold::platform {

enum class FileKind { Regular, Directory, SymbolicLink, Other };

// Permission bits as the system keeps them (the low 12 bits of the mode).
inline constexpr std::uint32_t kGroupWrite = 0020;
inline constexpr std::uint32_t kOtherWrite = 0002;
inline constexpr std::uint32_t kGroupOrOtherAccess = 0077;
inline constexpr std::uint32_t kSticky = 01000;

struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    FileKind kind = FileKind::Other;
    std::uint32_t permissions = 0;
    // Nanoseconds since the epoch of the file's creation where the file system reports it, else 0.
    std::uint64_t birth_time = 0;
};

std::expected<FileStatus, OsError> status_no_follow(const std::filesystem::path& path);

// Whether a named pipe (a FIFO) stands at the path, a link at its end not followed: a reader
// that opens one waits for a writer. Never on Windows, whose file systems keep none.
bool is_named_pipe(const std::filesystem::path& path);

// The owner (user id) of the path itself, a link not followed.
std::expected<std::uint32_t, OsError> owner_of_path(const std::filesystem::path& path);

} // namespace wrenfold::platform
