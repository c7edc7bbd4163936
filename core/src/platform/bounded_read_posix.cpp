#include "platform/bounded_read.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor_posix.h"
#include "platform/system_path.h"

namespace wrenfold::platform {

std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come; the flag
    // changes nothing for the regular files that are read.
    const Descriptor file(::open(text->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        return std::unexpected(OsError::from_errno(EISDIR));
    }
    // A FIFO, socket or device has no length to check and may never end or never answer.
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(OsError::invalid_input("not a regular file"));
    }
    return read_to_end_bounded(
        file.get(), status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0, limit);
}

} // namespace wrenfold::platform
