/*
 * Implements the standard streams on POSIX with raw `read`, `writev` and `write` on descriptors 0,
 * 1 and 2. Each call retries after `EINTR`, and other failures become `strerror_r` text or, for
 * standard error, are dropped.
 */
#include "platform/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace wrenfold::platform {
namespace {

std::string error_text(int error) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

} // namespace

std::expected<std::size_t, std::string> read_standard_input(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n >= 0) {
            // A count of 0 is end of input and is returned as it is.
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            return std::unexpected(error_text(errno));
        }
    }
}

std::expected<void, std::string> write_standard_output(std::span<const std::string_view> pieces) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const std::string_view piece : pieces) {
        // Empty pieces are dropped, so each vector left holds at least one byte.
        if (!piece.empty()) {
            vectors.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
        }
    }
    std::size_t first = 0;
    while (first < vectors.size()) {
        // One call takes at most `IOV_MAX` vectors; the rest go in later passes.
        const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t n = ::writev(STDOUT_FILENO, vectors.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(error_text(errno));
        }
        auto left = static_cast<std::size_t>(n);
        // Skips the vectors written in full and trims the partly written one. For example, with
        // pieces of 3 and 5 bytes and `n` = 4, the first vector is consumed and the second starts
        // 1 byte in with 4 bytes left.
        while (first < vectors.size() && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            ++first;
        }
        if (left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return {};
}

void write_standard_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other failure gives up on the rest of the text without reporting it.
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ignore_broken_pipe_signal() {
    // Once the signal is ignored, a write to a closed pipe fails with `EPIPE`, which
    // `write_standard_output` reports as text.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace wrenfold::platform
