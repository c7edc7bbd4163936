#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace wrenfold::platform {
namespace {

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
    request.argv = {"/bin/sh", "-c", "ls /proc/$$/fd; read line; echo \"stdin:$line\""};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    std::string out = read_all(child->take_stdout());
    close_descriptor(child->take_stderr());
    ::close(leaked);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    // The shell's own descriptors, listed from outside it: 0, 1, 2; stdin is at its end at once.
    // No pipeline in the shell: while it builds one it holds the pipe's ends for a moment.
    EXPECT_EQ(out, "0\n1\n2\nstdin:\n");
}

// Cut at the NUL, "touch {folder}/made\0x" would have made "made"; and git would have run in
// the folder named before the NUL.
TEST(PlatformProcess, AnArgumentOrFolderHoldingANulStartsNothing) {
    const std::string folder = ::testing::TempDir();
    const std::string made = folder + "/wrenfold-nul-made";
    std::remove(made.c_str());
    SpawnRequest argument;
    argument.argv = {"/usr/bin/touch", made + std::string("\0x", 2)};
    SpawnRequest working;
    working.argv = {"/usr/bin/touch", "wrenfold-nul-made"};
    working.working_folder = std::filesystem::path(folder + std::string("\0/elsewhere", 11));
    for (const SpawnRequest& request : {argument, working}) {
        auto child = spawn_process(request);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().value(), EINVAL);
    }
    EXPECT_NE(::access(made.c_str(), F_OK), 0);
}

TEST(PlatformProcess, ASignalledChildReportsOneHundredTwentyEightPlusTheSignal) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "kill -9 $$"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(137));
}

// The runner decides from this list whether a finished program left anything running, and the
// tests read it to prove nothing was; it must see every running member and no zombie.
TEST(PlatformProcess, LiveGroupMembersListsTheRunningMembersOnly) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "sleep 600 & echo $!; exec sleep 600"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    const int group = child->pid();
    close_descriptor(child->take_stderr());
    int out = child->take_stdout();
    std::string line;
    char c = 0;
    while (read_some(out, std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') {
        line += c;
    }
    close_descriptor(out);
    const int grandchild = std::stoi(line);

    auto members = live_group_members(group);
    ASSERT_TRUE(members) << "this system lists process groups";
    std::sort(members->begin(), members->end());
    std::vector<int> expected{group, grandchild};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*members, expected);

    // The leader ended but not reaped (a zombie) is no longer a running member.
    signal_process_group(group, GroupSignal::Kill);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    for (int attempt = 0; attempt < 2000 && !live_group_members(group).value().empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(live_group_members(group).value().empty());
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(137));
}

TEST(PlatformProcess, TheChildGetsTheInheritedEnvironmentWithoutTheRemovedNames) {
    ::setenv("WRENFOLD_TEST_REMOVED", "inherited", 1);
    ::setenv("WRENFOLD_TEST_KEPT", "inherited", 1);
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c",
                    "echo \"${WRENFOLD_TEST_REMOVED-unset} ${WRENFOLD_TEST_KEPT-unset} "
                    "${WRENFOLD_TEST_SET-unset}\""};
    request.removed_environment = {"WRENFOLD_TEST_REMOVED", "WRENFOLD_TEST_SET"};
    request.environment = {{"WRENFOLD_TEST_SET", "set"}};
    auto child = spawn_process(request);
    ::unsetenv("WRENFOLD_TEST_REMOVED");
    ::unsetenv("WRENFOLD_TEST_KEPT");
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    EXPECT_EQ(read_all(child->take_stdout()), "unset inherited set\n");
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
}

TEST(PlatformProcess, ThreadNamesKeepTheFirstFifteenBytes) {
    std::string seen;
    std::thread([&] {
        set_current_thread_name("tarnwick-process-stream");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "tarnwick-proces");
}

} // namespace
} // namespace wrenfold::platform
