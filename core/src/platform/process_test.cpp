/*
 * Tests the process layer end to end: each test spawns a shell or program, drains what it writes
 * through read_all, waits with a timeout, and then reaps the exit code, so waiting always comes
 * before reaping.
 */
#include "platform/process.h"

#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace wrenfold::platform {
namespace {

// Reads until read_some reports end of input (zero) or fails, keeping what arrived before a
// failure; it also closes the descriptor, so the caller must not close it again.
std::string read_all(int fd) {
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

TEST(PlatformProcess, TheChildInheritsOnlyItsThreeStandardDescriptors) {
    // A descriptor opened without close-on-exec, as a careless library might.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    SpawnRequest request;
    // tr joins the listing onto one line, so descriptors 0, 1 and 2 read as "0 1 2 ".
    request.argv = {"/bin/sh", "-c",
                    "ls /proc/$$/fd | tr '\\n' ' '; read line; echo \"stdin:$line\""};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    std::string out = read_all(child->take_stdout());
    close_descriptor(child->take_stderr());
    ::close(leaked);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    // The shell's own descriptors, listed from outside it: 0, 1, 2; stdin is at its end at once.
    EXPECT_EQ(out, "0 1 2 stdin:\n");
}

TEST(PlatformProcess, ASignalledChildReportsOneHundredTwentyEightPlusTheSignal) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "kill -9 $$"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    // kill -9 is SIGKILL, so the reported code is 128 + 9 = 137.
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(137));
}

TEST(PlatformProcess, ThreadNamesKeepTheFirstFifteenBytes) {
    std::string seen;
    std::thread([&] {
        set_current_thread_name("tarnwick-process-stream");
        seen = current_thread_name();
    }).join();
    // "tarnwick-process-stream" cut to its first fifteen bytes leaves "tarnwick-proces".
    EXPECT_EQ(seen, "tarnwick-proces");
}

} // namespace
} // namespace wrenfold::platform
