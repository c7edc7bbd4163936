/*
 * Implements moving and destroying a ChildProcess. A move hands every field over and leaves the
 * source at the values of a default-constructed object, so the source's own destructor sees no
 * child, group or pipe.
 */
#include "platform/process.h"

// What the two system families share of a child: moving its handles and letting them go.
namespace wrenfold::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(std::exchange(other.group_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      group_held_(std::exchange(other.group_held_, false)),
      exit_fd_(std::exchange(other.exit_fd_, -1)), stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // What this object held is let go before the other's fields overwrite it, or it would be
        // lost unreleased.
        release();
        pid_ = std::exchange(other.pid_, -1);
        group_ = std::exchange(other.group_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        group_held_ = std::exchange(other.group_held_, false);
        exit_fd_ = std::exchange(other.exit_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

} // namespace wrenfold::platform
