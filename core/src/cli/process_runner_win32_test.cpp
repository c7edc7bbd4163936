// The process runner and a process session on Windows (under wine on the build machine): a
// one-shot run ended at its time-out with everything it started, standard error kept where the
// temporary folder is missing, and a long-lived child that answers through its piped standard
// input.
#include "cli/process_runner.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/helper_program_win32.h"
#include "support/scratch_folder.h"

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
    const auto result = runner.run_with_changes(command, std::nullopt, std::chrono::seconds(60),
                                                never, {}, Leftovers::Leave, std::nullopt);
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

// TMP and TEMP, which the system's temporary folder is read from, naming a folder that does not
// exist for the life of the object.
class MissingTemporaryFolder {
public:
    explicit MissingTemporaryFolder(const std::filesystem::path& missing) {
        for (const wchar_t* name : kNames) {
            std::wstring value(32767, L'\0');
            const DWORD size =
                ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
            value.resize(size);
            previous_.push_back(size == 0 ? std::nullopt : std::optional(value));
            ::SetEnvironmentVariableW(name, missing.c_str());
        }
    }
    MissingTemporaryFolder(const MissingTemporaryFolder&) = delete;
    MissingTemporaryFolder& operator=(const MissingTemporaryFolder&) = delete;
    ~MissingTemporaryFolder() {
        for (std::size_t index = 0; index < std::size(kNames); ++index) {
            ::SetEnvironmentVariableW(kNames[index],
                                      previous_[index] ? previous_[index]->c_str() : nullptr);
        }
    }

private:
    static constexpr const wchar_t* kNames[] = {L"TMP", L"TEMP"};
    std::vector<std::optional<std::wstring>> previous_;
};

// Whether the folder is empty or becomes so within ten seconds: under wine a child's own handle
// on a file may close a few milliseconds after the child is seen to have ended.
bool empties(const std::filesystem::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::is_empty(folder)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Where the temporary folder is missing, a child's error file is made in the spare folder given
// and goes from there once closed; without one there is none.
TEST(ProcessRunnerWindows, AnErrorFileIsMadeInTheSpareFolderWhereTheTemporaryFolderIsMissing) {
    const platform::ScratchFolder scratch;
    const std::filesystem::path spare = scratch / "spare";
    std::filesystem::create_directory(spare);
    const MissingTemporaryFolder missing(scratch / "missing");
    EXPECT_FALSE(platform::open_error_file());

    auto opened = platform::open_error_file(spare);
    ASSERT_TRUE(opened) << opened.error().message();
    platform::SpawnRequest request;
    request.argv = {"cmd.exe", "/c", "echo kept>&2"};
    request.error_file = *opened;
    auto child = platform::spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    platform::close_descriptor(child->take_stdout());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    EXPECT_EQ(platform::read_error_file(*opened, std::nullopt).value_or("unreadable"), "kept\r\n");
    platform::close_descriptor(*opened);
    EXPECT_TRUE(empties(spare));
}

// A run that keeps standard error in a file still gives git's messages back where the temporary
// folder is missing: from a file in the folder given, or through a pipe without one.
TEST(ProcessRunnerWindows, StandardErrorComesBackWhereTheTemporaryFolderIsMissing) {
    const platform::ScratchFolder scratch;
    const std::filesystem::path spare = scratch / "spare";
    std::filesystem::create_directory(spare);
    const MissingTemporaryFolder missing(scratch / "missing");
    const ProcessRunner runner;
    const NeverCancelled never;
    const std::vector<std::string> command = {"cmd.exe", "/c", "echo refused>&2& exit 1"};
    for (const auto& folder : {std::optional(spare), std::optional<std::filesystem::path>()}) {
        SCOPED_TRACE(folder ? "the folder given" : "none given");
        const auto result =
            runner.run_with_changes(command, std::nullopt, std::chrono::seconds(60), never, {},
                                    Leftovers::LeaveWithErrorFile, folder);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->stderr_text, "refused\r\n");
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_TRUE(empties(spare));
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
