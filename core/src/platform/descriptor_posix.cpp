/*
 * POSIX helpers over raw descriptors: an owning wrapper that closes on destruction, a write loop
 * that survives interrupted and short writes, a replacement through a temporary file that writes,
 * flushes, closes, renames and then syncs the folder, a read that grows its buffer to one byte
 * past a limit, and a folder listing that types each entry without following links. Failures come
 * back as errno values or an OsError. replace_with_temporary closes the temporary descriptor it is
 * given, and read_folder_stream closes the stream it is given.
 */
#include "platform/descriptor_posix.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenfold::platform {

Descriptor::~Descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool write_all_bytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write that returns zero would loop forever, so it is stopped here, and EIO is set so
        // the caller has an errno to report.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        // Short writes can happen. Dropping the written prefix resumes at the first unwritten
        // byte.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int replace_with_temporary(int folder_fd, int temporary_fd, const char* temporary, const char* name,
                           std::string_view bytes) {
    // The fsync makes the bytes durable before the name points at them; without it a crash could
    // leave the name on an empty or partial file. Because of the short-circuit, fsync only runs
    // when every write succeeded.
    bool ok = write_all_bytes(temporary_fd, bytes) && ::fsync(temporary_fd) == 0;
    // errno is taken now because the close below may overwrite it.
    int error = ok ? 0 : errno;
    // A failed close can report a deferred write error, so it counts.
    if (::close(temporary_fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Within one folder, renameat swaps the name in a single step, so readers see either the old
    // file or the new one.
    if (ok && ::renameat(folder_fd, temporary, folder_fd, name) != 0) {
        ok = false;
        error = errno;
    }
    // The temporary name is unlinked on any failure, and the error of the first failing step is
    // returned.
    if (!ok) {
        ::unlinkat(folder_fd, temporary, 0);
        return error;
    }
    // The new file is in place whatever this answers.
    ::fsync(folder_fd);
    return 0;
}

std::expected<std::string, BoundedReadError>
read_to_end_bounded(int fd, std::uint64_t expected_size, std::uint64_t limit) {
    // Example: expected_size 10 and limit 5 give FileTooLarge before any read.
    if (expected_size > limit) {
        return std::unexpected(FileTooLarge{});
    }
    // One byte more than expected tells the end of the file without a second buffer.
    const std::uint64_t cap = limit < UINT64_MAX ? limit + 1 : limit;
    // The extra byte leaves room for the read that finds the end. Example: expected_size 100 gives
    // 101 bytes; 100 are filled, the next read returns 0 with no resize, and the string is cut
    // back to 100.
    std::string bytes(static_cast<std::size_t>(expected_size + 1), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The buffer grows to double its size plus 4096, never past cap. Example: 101 becomes
            // 4298 when the cap allows.
            bytes.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(bytes.size()) * 2 + 4096, cap)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(OsError::from_errno(errno));
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        // filled passes the limit only by reading beyond it, for example when a file grew after
        // its size was taken.
        if (filled > limit) {
            return std::unexpected(FileTooLarge{});
        }
    }
    bytes.resize(filled);
    return bytes;
}

std::expected<std::vector<FolderEntry>, OsError> read_folder_stream(DIR* stream) {
    std::vector<FolderEntry> entries;
    while (true) {
        // A null readdir means either the end or a failure, and only errno tells the two apart, so
        // errno is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        FolderEntry listed{std::string(name), EntryType::Other};
        switch (entry->d_type) {
        case DT_REG:
            listed.type = EntryType::Regular;
            break;
        case DT_DIR:
            listed.type = EntryType::Folder;
            break;
        case DT_LNK:
            listed.type = EntryType::Link;
            break;
        // Some file systems leave d_type unset. fstatat, relative to the stream's own descriptor
        // and without following links, fills the gap; if it fails, the entry stays Other.
        case DT_UNKNOWN: {
            struct stat info {};
            if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISREG(info.st_mode)) {
                    listed.type = EntryType::Regular;
                } else if (S_ISDIR(info.st_mode)) {
                    listed.type = EntryType::Folder;
                } else if (S_ISLNK(info.st_mode)) {
                    listed.type = EntryType::Link;
                }
            }
            break;
        }
        default:
            break; // FIFO, socket, device
        }
        entries.push_back(std::move(listed));
    }
    // The error is saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(stream);
    if (error != 0) {
        return std::unexpected(OsError::from_errno(error));
    }
    return entries;
}

} // namespace wrenfold::platform
