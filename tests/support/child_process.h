// For the process tests of both system families: reading what a child printed, within a bound,
// and waiting for its group to reach a state.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace wrenfold::platform {

// How long a test waits for a helper child's output: far above the few seconds a helper takes
// under wine on a loaded machine, far below ctest's limit for the whole run, so that a helper that
// never answers fails its own case.
inline constexpr std::chrono::seconds kChildAnswerLimit{60};

// Whether `fd` has data or its writers are gone before `deadline`; a failure of the case naming
// `what` otherwise.
inline bool readable_before(int fd, std::chrono::steady_clock::time_point deadline,
                            std::string_view what) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() > 0 && wait_readable(fd, left)) {
        return true;
    }
    ADD_FAILURE() << "The helper child gave no " << what << " within " << kChildAnswerLimit.count()
                  << " s.";
    return false;
}

// Everything up to the end of the stream; the read end is closed afterwards.
inline std::string read_all(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kChildAnswerLimit;
    std::string text;
    char buffer[4096];
    for (;;) {
        if (!readable_before(fd, deadline, "end of its output")) {
            break;
        }
        auto count = read_some(fd, buffer);
        if (!count || *count == 0) {
            break;
        }
        text.append(buffer, *count);
    }
    close_descriptor(fd);
    return text;
}

// The bytes before the next line feed (or the end of the stream).
inline std::string read_line(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kChildAnswerLimit;
    std::string line;
    char c = 0;
    while (readable_before(fd, deadline, "line") &&
           read_some(fd, std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// What `reap_group` gives once it gives `wanted`, or after half a minute.
inline GroupState wait_for_group_state(ChildProcess& child, GroupState wanted) {
    GroupState state = GroupState::Running;
    for (int attempt = 0; attempt < 3000; ++attempt) {
        state = child.reap_group().value();
        if (state == wanted) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state;
}

} // namespace wrenfold::platform
