#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "platform/current_process.h"
#include "platform/descriptor_posix.h"
#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

std::atomic<std::uint64_t> g_sequence{0};

} // namespace

std::expected<bool, OsError> replace_user_file_in_pieces(
    const std::filesystem::path& path,
    const std::function<bool(const std::function<bool(std::string_view)>& write)>& produce) {
    // The calls below take C strings: a NUL inside the path would cut it short and write the
    // file somewhere the user never named.
    if (const auto checked = system_path(path); !checked) {
        return std::unexpected(checked.error());
    }
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temporary =
        folder / fmt::format(".{}.{}.{}.tmp", path.filename().string(), current_process_id(),
                             g_sequence.fetch_add(1));
    // The rename puts a new inode in place, so the old file's permission bits are carried over
    // by hand: a user's private (0600) file must not come back readable by everyone. The
    // set-id and sticky bits are not carried.
    std::optional<mode_t> kept_mode;
    struct stat old_status {};
    if (::stat(path.c_str(), &old_status) == 0 && S_ISREG(old_status.st_mode)) {
        kept_mode = old_status.st_mode & 0777;
    }
    // A fresh name only: never through a link or over a file someone placed there. While it is
    // written, a replacement is no more open than owner-only.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kept_mode ? 0600 : 0666);
    if (fd < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    int error = 0;
    const bool kept = produce([&](std::string_view bytes) {
        if (error == 0 && !write_all_bytes(fd, bytes)) {
            error = errno;
        }
        return error == 0;
    });
    if (!kept && error == 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    if (error == 0 && kept_mode && ::fchmod(fd, *kept_mode) != 0) {
        error = errno;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // A failed close can report a deferred write error.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::unexpected(OsError::from_errno(error));
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace wrenfold::platform
