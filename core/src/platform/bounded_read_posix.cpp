#include "platform/bounded_read.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    const Descriptor file(::open(text->c_str(), O_RDONLY | O_CLOEXEC));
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
    if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) > limit) {
        return std::unexpected(FileTooLarge{});
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) {
                return std::unexpected(FileTooLarge{});
            }
            bytes.resize(std::min<std::uint64_t>(bytes.size() * 2 + 4096, limit + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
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
        if (filled > limit) {
            return std::unexpected(FileTooLarge{});
        }
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace wrenfold::platform
