/*
 * Reads a file through a descriptor opened with O_NOFOLLOW and O_NONBLOCK, and uses fstat to
 * confirm it is a regular file. It then clears non-blocking and reads in 64 KiB chunks while
 * enforcing a byte limit. The overload without a limit passes the largest uint64.
 */
#include "platform/descriptor_posix.h"
#include "platform/file_contents.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenfold::platform {
namespace {

// Wraps the current errno in the generic category, so it must be called before anything else can
// change errno.
std::error_code last_error_code() {
    return {errno, std::generic_category()};
}

} // namespace

std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path) {
    return read_regular_file_no_follow(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is refused right after.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return std::unexpected(last_error_code());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(last_error_code());
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(std::make_error_code(
            S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
    }
    // Non-blocking is cleared once the file is known to be regular, so the reads below block
    // normally.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_error_code());
    }
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    // st_size only allows an early refusal. A size reported as zero is still read, because the
    // loop counts the real bytes.
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit)
        return std::unexpected(too_large);
    std::string bytes;
    if (info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error_code());
        }
        if (got == 0)
            break;
        // The check is written as a subtraction so it cannot overflow. Example: limit 100 with 90
        // bytes held makes a 20-byte chunk fail, since 20 > 10.
        if (static_cast<std::uint64_t>(got) > limit - bytes.size())
            return std::unexpected(too_large);
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace wrenfold::platform
