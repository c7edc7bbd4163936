/*
 * Creates the private scratch folder and writes private files on POSIX systems. The folder comes
 * from mkdtemp, which picks the random suffix itself. Both file writers open with mode 0600 and
 * without following a final link, then pass the descriptor to write_opened, which loops until
 * every byte is out and closes the descriptor in every case. write_new_private_file demands a name
 * nothing holds yet, while write_private_file may reuse one but checks through fstat that what it
 * opened is a regular file.
 */
#include "platform/private_temp_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_path.h"

namespace wrenfold::platform {

std::expected<std::filesystem::path, std::error_code>
create_private_temp_folder(const std::filesystem::path& parent, std::string_view prefix) {
    // For parent "/tmp" and prefix "wf-" the pattern is "/tmp/wf-XXXXXX"; mkdtemp needs exactly
    // those trailing X characters and overwrites them in place.
    std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // After success the buffer holds the name mkdtemp chose, so it is the created folder's path.
    return std::filesystem::path(pattern);
}

namespace {

// Writes every byte and closes the descriptor.
std::expected<void, std::error_code> write_opened(int descriptor, std::string_view bytes) {
    std::error_code failure;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = std::error_code(errno, std::system_category());
            break;
        }
        // A zero count for a nonzero request makes no progress and would loop forever, so it ends
        // the write as an I/O error.
        if (count == 0) {
            failure = std::make_error_code(std::errc::io_error);
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // The descriptor is closed even after a write failure; a write error takes precedence over a
    // close error, and an interrupted close is neither reported nor retried.
    if (::close(descriptor) != 0 && !failure && errno != EINTR) {
        failure = std::error_code(errno, std::system_category());
    }
    if (failure) {
        return std::unexpected(failure);
    }
    return {};
}

} // namespace

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
    // O_EXCL fails the call if any entry already has the name, a dangling link included; the umask
    // can narrow 0600 further.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return write_opened(descriptor, bytes);
}

std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Non-blocking, so that a FIFO planted at the name fails at once instead of waiting for a
    // reader; anything but a regular file is refused before a byte is written.
    const int descriptor = ::open(
        text->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    return write_opened(descriptor, bytes);
}

} // namespace wrenfold::platform
