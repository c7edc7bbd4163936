/*
 * Implements `FolderHandle` on POSIX with a folder file descriptor and the *at family of calls, so
 * each name is resolved inside the held folder and not from a path string. Each operation on a
 * name first checks that it is one plain component. It then opens or stats the name with
 * O_NOFOLLOW or AT_SYMLINK_NOFOLLOW, so a link at the name is not followed. Opens that could meet
 * a FIFO use O_NONBLOCK, which is cleared only after fstat shows a regular file. The handle owns
 * its descriptor: it is closed on destruction and handed over on move.
 */
#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/current_process.h"
#include "platform/descriptor_posix.h"
#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

// O_DIRECTORY makes a non-folder fail with ENOTDIR, and O_NOFOLLOW makes a link at the last name
// fail with ELOOP. O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno straight away, before any other call can change it.
std::unexpected<OsError> last_os_failure() {
    return std::unexpected(OsError::from_errno(errno));
}

// One name inside a folder: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name) {
    // "." and ".." would step out of a plain one-level lookup, and a "/" would make openat walk
    // several names. A NUL would cut the C string short. Each of these is refused.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The failure is of the invalid-input kind, which `error_kind_wording` words before looking at any
// code.
std::unexpected<OsError> bad_name(std::string_view name) {
    return std::unexpected(OsError::invalid_input(fmt::format("invalid file name: {}", name)));
}

// Shared by all handles and threads of the process. Together with the process id, it keeps the
// temporary names of `replace_file` apart.
std::atomic<std::uint64_t> g_temp_sequence{0};

} // namespace

// A default or moved-from handle holds -1 and closes nothing.
FolderHandle::~FolderHandle() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

// The source is left at -1, so its destructor closes nothing.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check, self-assignment would close the very descriptor it is about to keep.
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::expected<FolderHandle, OsError> FolderHandle::open(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // Only the last name of the path is checked for a link; the folders before it are resolved as
    // usual.
    const int fd = ::open(text->c_str(), kFolderFlags);
    if (fd < 0) {
        return last_os_failure();
    }
    return FolderHandle(fd);
}

std::expected<FolderHandle, OsError> FolderHandle::open_child(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // The open is relative to this folder's descriptor, so only `name` itself is resolved, with
    // the same folder flags.
    const int fd = ::openat(descriptor_, std::string(name).c_str(), kFolderFlags);
    if (fd < 0) {
        return last_os_failure();
    }
    return FolderHandle(fd);
}

std::expected<std::vector<FolderEntry>, OsError> FolderHandle::list() const {
    // The stream owns a copy of the descriptor, so this handle stays usable.
    const int copy = ::openat(descriptor_, ".", kFolderFlags);
    if (copy < 0) {
        return last_os_failure();
    }
    // On success the stream takes over `copy`.
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        // errno is saved before `close`, which may change it.
        const int error = errno;
        ::close(copy);
        return std::unexpected(OsError::from_errno(error));
    }
    return read_folder_stream(stream);
}

std::expected<std::string, OsError> FolderHandle::read_file(std::string_view name,
                                                            std::uint64_t limit) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // O_NONBLOCK so that a FIFO planted at the name cannot hold the open; it is refused below.
    Descriptor fd(::openat(descriptor_, std::string(name).c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return last_os_failure();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return last_os_failure();
    }
    // A folder fails as EISDIR, and any other file that is not regular (FIFO, device, socket)
    // fails as EINVAL.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(OsError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    }
    // A file of exactly `limit` bytes passes. One byte more fails before anything is read.
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::unexpected(OsError::from_errno(EFBIG));
    }
    // Once the file is known to be regular, blocking reads are restored.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return last_os_failure();
    }
    std::string bytes;
    // The size from fstat only sizes the buffer; the loop reads until end of file whatever that
    // size was.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) {
                continue;
            }
            return last_os_failure();
        }
        // Zero bytes means end of file, so a file that shrank while being read just ends sooner.
        if (got == 0) {
            break;
        }
        // A file that grows while it is read cannot make the reader take more than the limit.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            return std::unexpected(OsError::from_errno(EFBIG));
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

std::expected<FolderHandle, OsError> FolderHandle::make_folder(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    const std::string text(name);
    // The mode is 0700 before the umask. A name that already exists is let through to the open
    // below, which decides whether it is a folder.
    if (::mkdirat(descriptor_, text.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return last_os_failure();
    }
    // O_NOFOLLOW refuses a link that stood (or was put) at the name.
    const int fd = ::openat(descriptor_, text.c_str(), kFolderFlags);
    // ENOTDIR here means a file stood at the name, and ELOOP means a link did.
    if (fd < 0) {
        return last_os_failure();
    }
    return FolderHandle(fd);
}

std::expected<void, OsError> FolderHandle::replace_file(std::string_view name,
                                                        std::string_view bytes) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    std::string temporary;
    int fd = -1;
    // O_EXCL: never through anything that already stands at the temporary name.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name is the target's name with a leading dot, this process's id and the next
        // sequence number, as in ".notes.txt.4242.7.tmp". A clash tries the next number, up to 100
        // times.
        temporary =
            fmt::format(".{}.{}.{}.tmp", name, current_process_id(), g_temp_sequence.fetch_add(1));
        fd = ::openat(descriptor_, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        // Any failure other than a clash, such as no space, no permission or a name too long, ends
        // the attempt at once.
        if (fd < 0 && errno != EEXIST) {
            return last_os_failure();
        }
    }
    // All 100 names tried were already taken.
    if (fd < 0) {
        return std::unexpected(OsError::from_errno(EEXIST));
    }
    // `replace_with_temporary` returns 0 or an errno value, and a nonzero value becomes the
    // failure.
    if (const int error = replace_with_temporary(descriptor_, fd, temporary.c_str(),
                                                 std::string(name).c_str(), bytes);
        error != 0) {
        return std::unexpected(OsError::from_errno(error));
    }
    return {};
}

std::expected<FolderHandle, OsError> FolderHandle::make_new_folder(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    const std::string text(name);
    // Unlike `make_folder`, EEXIST is not let through: a file, folder or link at the name all fail
    // here.
    if (::mkdirat(descriptor_, text.c_str(), S_IRWXU) != 0) {
        return last_os_failure();
    }
    // The open does not follow links, in case a link replaced the new folder after it was made.
    const int fd = ::openat(descriptor_, text.c_str(), kFolderFlags);
    if (fd < 0) {
        return last_os_failure();
    }
    return FolderHandle(fd);
}

std::expected<EntryStatus, OsError> FolderHandle::entry_status(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW reports a link at the name as a link.
    if (::fstatat(descriptor_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return last_os_failure();
    }
    if (S_ISREG(info.st_mode)) {
        // Only the owner's execute bit counts: 0744 is executable, while 0644 and 0655 are not.
        return EntryStatus{EntryType::Regular, (info.st_mode & S_IXUSR) != 0};
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryStatus{EntryType::Folder};
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryStatus{EntryType::Link};
    }
    return EntryStatus{EntryType::Other};
}

std::expected<void, OsError> FolderHandle::write_file(std::string_view name, std::string_view bytes,
                                                      bool create_new, bool executable) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // O_NONBLOCK: a FIFO planted at the name fails the open instead of holding it.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                      (create_new ? O_EXCL : O_TRUNC);
    // The mode applies only when the file is made, less the umask. With umask 022, 0777 gives 0755
    // and 0666 gives 0644.
    Descriptor fd(
        ::openat(descriptor_, std::string(name).c_str(), flags, executable ? 0777 : 0666));
    if (fd.get() < 0) {
        return last_os_failure();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return last_os_failure();
    }
    // This is reached for a FIFO or device opened without blocking. A folder already fails the
    // write-only open.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(OsError::from_errno(EINVAL));
    }
    // A file that was there keeps its mode through the truncation.
    if (const mode_t mode = info.st_mode & 07777;
        executable && (mode & S_IXUSR) == 0 &&
        ::fchmod(fd.get(), mode | ((mode & 0444) >> 2)) != 0) {
        // The added bits copy each read bit to the execute bit of the same class: 0644 becomes
        // 0755, 0640 becomes 0750 and 0600 becomes 0700. A file whose owner already has execute is
        // left alone.
        return last_os_failure();
    }
    // Blocking writes are restored now that the file is known to be regular.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return last_os_failure();
    }
    // A false result is reported from errno as it then stands.
    if (!write_all_bytes(fd.get(), bytes)) {
        return last_os_failure();
    }
    return {};
}

std::expected<void, OsError> FolderHandle::remove_file(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // With flags 0 the call removes a file or link, never a folder; a folder fails with the
    // system's error for that.
    if (::unlinkat(descriptor_, std::string(name).c_str(), 0) != 0) {
        return last_os_failure();
    }
    return {};
}

std::expected<void, OsError> FolderHandle::rename_entry(std::string_view from,
                                                        std::string_view to) const {
    if (!is_plain_name(from)) {
        return bad_name(from);
    }
    if (!is_plain_name(to)) {
        return bad_name(to);
    }
    // Both names are resolved in this one folder. A file at `to` is replaced in one step, and a
    // link at `from` is moved itself.
    if (::renameat(descriptor_, std::string(from).c_str(), descriptor_, std::string(to).c_str()) !=
        0) {
        return last_os_failure();
    }
    return {};
}

} // namespace wrenfold::platform
