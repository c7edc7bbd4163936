// The process runner and a process session on Windows (under wine on the build machine): a
// one-shot run ended at its time-out with everything it started, and a long-lived child that
// answers through its piped standard input.
#include "cli/process_runner.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/helper_program_win32.h"

namespace wrenfold {
namespace {

using platform::helper_command;
using platform::process_running;

TEST(ProcessRunnerWindows, ATimedOutRunEndsTheChildAndWhatItStarted) {
    const ProcessRunner runner;
    const NeverCancelled never;
    const auto command = helper_command("parent");
    const auto result = runner.run(command, std::nullopt, std::chrono::seconds(2), never);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(result->timed_out);
    // taskkill's "/F" ends a process with exit code 1.
    EXPECT_EQ(result->exit_code, 1);
    const int grandchild = std::stoi(result->stdout_text);
    EXPECT_FALSE(process_running(grandchild)) << grandchild;
}

TEST(ProcessRunnerWindows, ARunLeavesNothingOfTheChildRunningAndKeepsItsExitCode) {
    const ProcessRunner runner;
    const NeverCancelled never;
    const auto command = helper_command("leave");
    const auto result = runner.run(command, std::nullopt, std::chrono::seconds(60), never);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, 5);
    const int grandchild = std::stoi(result->stdout_text);
    EXPECT_FALSE(process_running(grandchild)) << grandchild;
}

// git's hooks may leave work running when git ends: a run that leaves it gives the program's code
// and lets the work run on, also once the run's job is let go.
TEST(ProcessRunnerWindows, ARunLeavingItsLeftoversLetsThemRunOn) {
    const ProcessRunner runner;
    const NeverCancelled never;
    const auto command = helper_command("leave");
    const auto result =
        runner.run_with_changes(command, std::nullopt, std::chrono::seconds(60), never, {},
                                Leftovers::Leave);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_FALSE(result->timed_out);
    EXPECT_EQ(result->exit_code, 5);
    const int grandchild = std::stoi(result->stdout_text);
    EXPECT_TRUE(process_running(grandchild)) << grandchild;
    const platform::Handle left(
        ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(grandchild)));
    if (left.valid()) {
        ::TerminateProcess(left.get(), 1);
    }
}

TEST(ProcessRunnerWindows, ASessionAnswersEachRequestAndFinishesWithTheExitCode) {
    const NeverCancelled never;
    auto session = ProcessSession::start(helper_command("echo"), std::nullopt, never);
    ASSERT_TRUE(session) << session.error().text();
    const auto deadline = ProcessSession::Clock::now() + std::chrono::seconds(60);
    for (const std::string request : {"HEAD:one.xml", "HEAD:two words.xml"}) {
        ASSERT_TRUE(session->write(request + "\n"));
        const auto line = session->read_line(1024, deadline, never);
        ASSERT_TRUE(line) << line.error().text();
        EXPECT_EQ(*line, request);
    }
    const ProcessOutput output = session->finish(std::chrono::seconds(60));
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_FALSE(output.timed_out);
}

TEST(ProcessRunnerWindows, ASessionWhoseChildHasEndedFailsItsWriteAsEnded) {
    const NeverCancelled never;
    auto session = ProcessSession::start(helper_command("exit"), std::nullopt, never);
    ASSERT_TRUE(session) << session.error().text();
    const auto deadline = ProcessSession::Clock::now() + std::chrono::seconds(60);
    const auto line = session->read_line(1024, deadline, never);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().text(), "Process ended before it answered");
    const auto written = session->write("HEAD:one.xml\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Process ended before it answered");
    EXPECT_EQ(session->finish(std::chrono::seconds(60)).exit_code, 0);
}

} // namespace
} // namespace wrenfold
