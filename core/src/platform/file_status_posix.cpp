/*
 * Reads a FileStatus on POSIX through status_at. On Linux it first tries statx to get a birth time
 * and falls back to stat; only the low 12 mode bits are kept as permissions. Paths go through
 * system_path and are read with AT_SYMLINK_NOFOLLOW, an open descriptor is read with
 * AT_EMPTY_PATH, and is_named_pipe uses a plain lstat.
 */
#include "platform/file_status.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/file_status_internal.h"
#include "platform/system_path.h"

namespace wrenfold::platform {

namespace {

FileKind file_kind_of(std::uint32_t mode) {
    // Only the file-type bits are compared; FIFOs, sockets and devices become Other.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileKind::Regular;
    case S_IFDIR:
        return FileKind::Directory;
    case S_IFLNK:
        return FileKind::SymbolicLink;
    default:
        return FileKind::Other;
    }
}

FileStatus from_stat(const struct stat& info) {
    return FileStatus{
        static_cast<std::uint64_t>(info.st_dev),          static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint32_t>(info.st_uid),          file_kind_of(info.st_mode),
        static_cast<std::uint32_t>(info.st_mode & 07777), 0};
}

// statx is missing on old kernels and refused by some container sandboxes; plain stat then
// serves without a birth time.
bool statx_unavailable(int error) {
    return error == ENOSYS || error == EPERM;
}

std::expected<FileStatus, OsError> status_at(int dir_fd, const char* path, int flags) {
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx extended {};
    if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
        FileStatus status{
            static_cast<std::uint64_t>(makedev(extended.stx_dev_major, extended.stx_dev_minor)),
            static_cast<std::uint64_t>(extended.stx_ino),
            static_cast<std::uint32_t>(extended.stx_uid),
            file_kind_of(extended.stx_mode),
            static_cast<std::uint32_t>(extended.stx_mode & 07777),
            0};
        // The birth time is kept only when statx filled it and it is not before the epoch.
        // Example: 2 seconds and 5 nanoseconds give 2000000005.
        if ((extended.stx_mask & STATX_BTIME) != 0 && extended.stx_btime.tv_sec >= 0) {
            status.birth_time =
                static_cast<std::uint64_t>(extended.stx_btime.tv_sec) * 1'000'000'000u +
                extended.stx_btime.tv_nsec;
        }
        return status;
    }
    // Any other statx failure is final; only ENOSYS and EPERM fall through to stat.
    if (!statx_unavailable(errno)) {
        return std::unexpected(OsError::from_errno(errno));
    }
#endif
    struct stat info {};
    // An empty path stands for the descriptor itself, so fstat is used; a named path goes to
    // fstatat with the given flags.
    const int result = path[0] == '\0' ? fstat(dir_fd, &info) : fstatat(dir_fd, path, &info, flags);
    if (result != 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    return from_stat(info);
}

} // namespace

std::expected<FileStatus, OsError> status_of_descriptor(int fd) {
    return status_at(fd, "", AT_EMPTY_PATH);
}

std::expected<FileStatus, OsError> status_no_follow(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    return status_at(AT_FDCWD, text->c_str(), AT_SYMLINK_NOFOLLOW);
}

bool is_named_pipe(const std::filesystem::path& path) {
    const auto text = system_path(path);
    struct stat info {};
    // Any failure, including a path that cannot be converted, answers false.
    return text && lstat(text->c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace wrenfold::platform
