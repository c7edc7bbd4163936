// For the process tests of both system families: reading what a child printed and waiting for
// its group to reach a state.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <thread>

#include "platform/process.h"

namespace wrenfold::platform {

// Everything up to the end of the stream; the read end is closed afterwards.
inline std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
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
    std::string line;
    char c = 0;
    while (read_some(fd, std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') {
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
