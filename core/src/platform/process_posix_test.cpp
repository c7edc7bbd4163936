#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/fake_sf.h"

namespace wrenfold::platform {
namespace {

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

// A child reading requests from a pipe gets them byte for byte and sees their end when the pipe
// closes; once it has ended, a further request is a broken pipe, not a signal that ends us.
TEST(PlatformProcess, APipedStandardInputCarriesRequestsUntilTheChildEnds) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "read first; echo \"got:$first\"; cat"};
    request.piped_input = true;
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    const int input = child->take_stdin();
    ASSERT_GE(input, 0);
    EXPECT_FALSE(write_all(input, "one\ntwo \r\n"));
    close_descriptor(input);
    EXPECT_EQ(read_all(child->take_stdout()), "got:one\ntwo \r\n");
    close_descriptor(child->take_stderr());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));

    SpawnRequest gone;
    gone.argv = {"/bin/true"};
    gone.piped_input = true;
    auto ended = spawn_process(gone);
    ASSERT_TRUE(ended) << ended.error().message();
    ASSERT_TRUE(ended->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    const int late = ended->take_stdin();
    EXPECT_EQ(write_all(late, "request\n"), std::errc::broken_pipe);
    close_descriptor(late);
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

// Whether the process is gone entirely: neither running nor left as a zombie.
bool process_is_gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A program that ended while something it started runs on in its group: the group reads as
// running (and can still be signalled) until that member has ended too; the program's own exit
// code is kept, not the code of the kill that ended the rest.
TEST(PlatformProcess, TheGroupRunsUntilWhatTheChildLeftInItHasEnded) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "sleep 600 & echo $!; exit 5"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    int out = child->take_stdout();
    const int grandchild = std::stoi(read_line(out));
    close_descriptor(out);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));

    auto state = child->reap_group();
    ASSERT_TRUE(state) << state.error().message();
    if (*state == GroupState::Unknown) {
        GTEST_SKIP() << "this system cannot see the rest of a group";
    }
    EXPECT_EQ(*state, GroupState::Running);
    EXPECT_FALSE(process_is_gone(grandchild));

    child->signal_group(GroupSignal::Kill);
    EXPECT_EQ(wait_for_group_state(*child, GroupState::Ended), GroupState::Ended);
    EXPECT_TRUE(child->reaped());
    EXPECT_EQ(child->exit_code(), std::optional<std::int32_t>(5));
    EXPECT_TRUE(process_is_gone(grandchild)) << "the ended grandchild was left a zombie";
}

// A daemon that left the group of the program that started it is no member to end, but once it
// ends it must not stay behind as a zombie of ours.
TEST(PlatformProcess, ADescendantThatLeftItsGroupIsNotLeftAZombie) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "setsid sh -c 'echo $$; exec sleep 0.3' &"};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    int out = child->take_stdout();
    const int daemon = std::stoi(read_line(out));
    close_descriptor(out);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(wait_for_group_state(*child, GroupState::Ended), GroupState::Ended);

    // Later children come and go while the daemon ends.
    bool gone = false;
    for (int attempt = 0; attempt < 400 && !gone; ++attempt) {
        SpawnRequest later;
        later.argv = {"/bin/true"};
        auto next = spawn_process(later);
        ASSERT_TRUE(next) << next.error().message();
        ASSERT_TRUE(next->wait_for_exit(std::chrono::seconds(60)).value_or(false));
        (void)wait_for_group_state(*next, GroupState::Ended);
        gone = process_is_gone(daemon);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "process " << daemon << " is still there";
}

// Four threads start children one after another until a SIGTERM, sent once some have started,
// ends this process; the children are kept, so each group stays one of ours.
[[noreturn]] void start_children_until_terminated(const std::string& mark) {
    end_child_groups_on_termination_signals();
    std::atomic<int> started{0};
    for (int thread = 0; thread < 4; ++thread) {
        std::thread([&started, mark] {
            std::vector<ChildProcess> children;
            for (int start = 0; start < 150; ++start) {
                SpawnRequest request;
                request.argv = {"/bin/sleep", mark};
                if (auto child = spawn_process(request)) {
                    children.push_back(std::move(*child));
                    started.fetch_add(1);
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(60));
        }).detach();
    }
    while (started.load() < 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::abort();
}

// A termination signal may come while other threads start children. Every child started by the
// time this process ends is ended with it: none may be left running in a group of its own, missed
// because its group was not noted yet, or started while the groups were being ended.
TEST(PlatformProcessDeathTest, ATerminationSignalWhileChildrenStartLeavesNoneRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (std::getenv("WRENFOLD_TEST_START_MARK") == nullptr) {
        ::setenv("WRENFOLD_TEST_START_MARK", ("600." + std::to_string(::getpid()) + "3").c_str(),
                 1);
    }
    const std::string mark = std::getenv("WRENFOLD_TEST_START_MARK");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EXIT(start_children_until_terminated(mark), ::testing::KilledBySignal(SIGTERM), "");
        std::vector<int> left;
        for (int attempt = 0; attempt < 500; ++attempt) {
            left = testing::live_processes_with_argument(mark);
            if (left.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(left.empty()) << "round " << round << ": " << left.size() << " left running";
        for (const int pid : left) {
            ::kill(pid, SIGKILL);
        }
    }
}

TEST(PlatformProcess, TheChildGetsTheInheritedEnvironmentWithoutTheRemovedNames) {
    // A name ending in '*' removes every name that begins with the rest, and only those.
    const char* inherited[] = {"WRENFOLD_TEST_REMOVED", "WRENFOLD_TEST_KEPT",
                               "WRENFOLD_TEST_GROUP_1", "WRENFOLD_TEST_GROUPED"};
    for (const char* name : inherited) {
        ::setenv(name, "inherited", 1);
    }
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c",
                    "echo \"${WRENFOLD_TEST_REMOVED-unset} ${WRENFOLD_TEST_KEPT-unset} "
                    "${WRENFOLD_TEST_SET-unset} ${WRENFOLD_TEST_GROUP_1-unset} "
                    "${WRENFOLD_TEST_GROUPED-unset} ${WRENFOLD_TEST_GROUP_SET-unset}\""};
    request.removed_environment = {"WRENFOLD_TEST_REMOVED", "WRENFOLD_TEST_SET",
                                   "WRENFOLD_TEST_GROUP_*"};
    request.environment = {{"WRENFOLD_TEST_SET", "set"}, {"WRENFOLD_TEST_GROUP_SET", "set"}};
    auto child = spawn_process(request);
    for (const char* name : inherited) {
        ::unsetenv(name);
    }
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    EXPECT_EQ(read_all(child->take_stdout()), "unset inherited set unset inherited set\n");
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
}

// Where the system's temporary folder takes no file, a child's error file is made in the spare
// folder the caller gives, unnamed there and the owner's alone; without one there is none.
TEST(PlatformProcess, AnErrorFileIsMadeInTheSpareFolderWhereTheTemporaryFolderTakesNone) {
    const testing::TemporaryFolderTakingNoFile temporary;
    if (!temporary.refusing()) {
        GTEST_SKIP() << testing::TemporaryFolderTakingNoFile::kNoRefusingFolder;
    }
    const std::filesystem::path& spare = temporary.spare();
    EXPECT_FALSE(open_error_file());

    auto opened = open_error_file(spare);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(std::filesystem::is_empty(spare));
    struct stat info {};
    ASSERT_EQ(::fstat(*opened, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "echo kept >&2"};
    request.error_file = *opened;
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stdout());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    EXPECT_EQ(read_error_file(*opened, std::nullopt).value_or("unreadable"), "kept\n");
    close_descriptor(*opened);
    EXPECT_TRUE(std::filesystem::is_empty(spare));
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
