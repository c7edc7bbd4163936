#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/current_process.h"

namespace wrenfold::platform {
namespace {

std::atomic<std::uint64_t> g_sequence{0};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

std::expected<void, OsError> replace_user_file(const std::filesystem::path& path,
                                               std::string_view bytes) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temporary =
        folder / fmt::format(".{}.{}.{}.tmp", path.filename().string(), current_process_id(),
                             g_sequence.fetch_add(1));
    // A fresh name only: never through a link or over a file someone placed there.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    int error = write_all(fd, bytes);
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
    return {};
}

} // namespace wrenfold::platform
