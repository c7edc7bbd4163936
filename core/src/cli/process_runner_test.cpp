#include "cli/process_runner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abort.h"
#include "platform/process.h"
#include "support/fake_sf.h"
#include "workflow/cancel_token.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;
using testing::FakeSf;
using ::testing::HasSubstr;
using testing::Json;
using ::testing::StartsWith;

constexpr auto kLong = std::chrono::seconds(120);

std::vector<std::string> command(const FakeSf& fake, std::vector<std::string> args) {
    args.insert(args.begin(), fake.program().string());
    return args;
}

struct Pids {
    int leader = 0;
    int group = 0;
    int grandchild = 0;
};

// Waits for the pid file the fake writes once it runs.
std::optional<Pids> read_pids(const std::filesystem::path& file) {
    if (!testing::wait_until([&] { return std::filesystem::exists(file); })) {
        return std::nullopt;
    }
    std::ifstream in(file);
    Pids pids;
    in >> pids.leader >> pids.group >> pids.grandchild;
    return pids;
}

// Reports cancellation once `flip` holds.
class ProcessRunnerCancelWhen final : public CancelCheck {
public:
    explicit ProcessRunnerCancelWhen(std::function<bool()> flip) : flip_(std::move(flip)) {}
    bool is_cancelled() const override { return flip_(); }

private:
    std::function<bool()> flip_;
};

TEST(ProcessRunner, CapturesBothStreamsTheExitCodeAndRunsInTheWorkingFolder) {
    FakeSf fake;
    testing::TempFolder work;
    fake.add_rule(Json{{"args", {"hello"}},
                       {"stdout", "out text\n"},
                       {"stderr", "err text\n"},
                       {"exit", 3},
                       {"files", {{"written/by-sf.txt", "content"}}}});
    ProcessRunner runner;
    auto result = runner.run(command(fake, {"hello"}), work.path(), kLong, NeverCancelled{});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->stdout_text, "out text\n");
    EXPECT_EQ(result->stderr_text, "err text\n");
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_FALSE(result->timed_out);
    EXPECT_TRUE(std::filesystem::exists(work.path() / "written/by-sf.txt"));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].cwd, std::filesystem::canonical(work.path()).string());
}

TEST(ProcessRunner, GivesTheFixedEnvironmentAndLetsExtraPairsOverrideIt) {
    FakeSf fake;
    fake.log_env({"WRENFOLD_EXTRA", "FORCE_COLOR"}).add_rule(Json{{"args_prefix", Json::array()}});
    // Set after the fake noted the inherited values, with a value no environment has, so the
    // call log shows whether it reached the child.
    testing::ScopedEnvironmentVariable colour("FORCE_COLOR", "wrenfold-inherited");
    ProcessRunner runner;
    ASSERT_TRUE(runner.run(command(fake, {"plain"}), std::nullopt, kLong, NeverCancelled{}));
    const std::vector<EnvironmentPair> extra{{"SF_DISABLE_AUTOUPDATE", "0"},
                                             {"WRENFOLD_EXTRA", "first"},
                                             {"WRENFOLD_EXTRA", "second"},
                                             {"SF_DISABLE_TELEMETRY", "false"},
                                             {"FORCE_COLOR", "0"}};
    ASSERT_TRUE(runner.run_with_environment(command(fake, {"extra"}), std::nullopt, kLong,
                                            NeverCancelled{}, extra));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].env.at("SF_DISABLE_AUTOUPDATE"), "1");
    EXPECT_EQ(calls[0].env.at("SF_SKIP_NEW_VERSION_CHECK"), "true");
    EXPECT_EQ(calls[0].env.at("SF_DISABLE_TELEMETRY"), "true");
    EXPECT_FALSE(calls[0].env.contains("WRENFOLD_EXTRA"));
    // An inherited FORCE_COLOR would make the CLI colour its JSON.
    EXPECT_FALSE(calls[0].env.contains("FORCE_COLOR"));
    // The caller's pairs come last and win.
    EXPECT_EQ(calls[1].env.at("SF_DISABLE_AUTOUPDATE"), "0");
    EXPECT_EQ(calls[1].env.at("SF_SKIP_NEW_VERSION_CHECK"), "true");
    EXPECT_EQ(calls[1].env.at("SF_DISABLE_TELEMETRY"), "false");
    EXPECT_EQ(calls[1].env.at("WRENFOLD_EXTRA"), "second");
    EXPECT_EQ(calls[1].env.at("FORCE_COLOR"), "0");
}

TEST(ProcessRunner, FindsABareProgramNameOnTheChildsPath) {
    FakeSf fake;
    fake.add_rule(Json{{"args", {"found"}}, {"stdout", "yes"}});
    ProcessRunner runner;
    const std::vector<EnvironmentPair> extra{fake.path_first_entry()};
    auto result = runner.run_with_environment(std::vector<std::string>{"sf", "found"}, std::nullopt,
                                              kLong, NeverCancelled{}, extra);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->stdout_text, "yes");
}

TEST(ProcessRunner, ReportsStartFailuresWithTheSystemsReason) {
    FakeSf fake;
    ProcessRunner runner;
    struct Case {
        std::vector<std::string> command;
        std::optional<std::filesystem::path> folder;
    };
    const Case cases[] = {
        {{"/nonexistent/folder/sf", "version"}, std::nullopt},
        {{"wrenfold-no-such-program-anywhere"}, std::nullopt},
        {{fake.program().string(), "version"}, std::filesystem::path("/nonexistent/folder")},
    };
    for (const auto& c : cases) {
        auto result = runner.run(c.command, c.folder, kLong, NeverCancelled{});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), CliError::Kind::ProcessFailed);
        EXPECT_EQ(result.error().text(),
                  "Could not start Salesforce CLI process: No such file or directory");
    }
    EXPECT_TRUE(fake.calls().empty());
}

TEST(ProcessRunner, CancellationBeforeStartCreatesNoProcess) {
    FakeSf fake;
    fake.add_rule(Json{{"args_prefix", Json::array()}});
    ProcessRunner runner;
    auto result = runner.run(command(fake, {"version"}), std::nullopt, kLong, AlwaysCancelled{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(result.error().text(), "Salesforce CLI process was cancelled before start");
    EXPECT_FALSE(result.error().get<CliCancelled>()->process_started);
    EXPECT_TRUE(fake.call_log_text().empty());
}

TEST(ProcessRunner, AnEmptyCommandIsAProgrammingFault) {
    ProcessRunner runner;
    EXPECT_THROW(runner.run({}, std::nullopt, kLong, NeverCancelled{}), Abort);
}

// Time-out and cancellation must leave nothing of the tree alive: the fake starts a grandchild in
// its group, and in some cases both ignore SIGTERM so only the forced kill ends them. A run that
// leaves what its program left behind (git's) is ended as wholly as one that does not.
struct StopCase {
    const char* name;
    bool cancel;
    bool ignore_term;
    Leftovers leftovers = Leftovers::End;
};

class ProcessRunnerStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProcessRunnerStop, EndsTheWholeProcessGroup) {
    const StopCase& c = GetParam();
    FakeSf fake;
    const auto pid_file = fake.folder() / "pids";
    fake.add_rule(Json{{"args", {"hang"}},
                       {"stdout", "partial"},
                       {"hang", true},
                       {"ignore_term", c.ignore_term},
                       {"pid_file", pid_file.string()},
                       {"grandchild", {{"seconds", 600}, {"ignore_term", c.ignore_term}}}});
    ProcessRunner runner;
    // Cancel or time out only once the fake and its grandchild are both running.
    std::atomic<bool> running{false};
    ProcessRunnerCancelWhen cancel([&] {
        running = running || std::filesystem::exists(pid_file);
        return c.cancel && running;
    });
    // The time-out leaves the fake ample time to start and set up its signal handling first.
    const std::chrono::nanoseconds timeout = c.cancel ? kLong : std::chrono::nanoseconds(3s);
    ProcessResult result = runner.run_with_changes(command(fake, {"hang"}), std::nullopt, timeout,
                                                   cancel, {}, c.leftovers, std::nullopt);
    auto pids = read_pids(pid_file);
    ASSERT_TRUE(pids) << "the fake never ran";
    EXPECT_EQ(pids->group, pids->leader) << "the child leads a process group of its own";
    if (c.cancel) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), CliError::Kind::Cancelled);
        EXPECT_EQ(result.error().text(), "Salesforce CLI process was cancelled");
        EXPECT_TRUE(result.error().get<CliCancelled>()->process_started);
    } else {
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_TRUE(result->timed_out);
        EXPECT_EQ(result->exit_code, c.ignore_term ? 128 + 9 : 128 + 15);
        EXPECT_EQ(result->stdout_text, "partial");
    }
    EXPECT_TRUE(testing::wait_until([&] {
        return testing::live_processes_in_group(pids->group).empty();
    })) << "group "
        << pids->group << " still has live processes";
}

INSTANTIATE_TEST_SUITE_P(
    TimeOutAndCancel, ProcessRunnerStop,
    ::testing::Values(StopCase{"Cancelled", true, false}, StopCase{"CancelledStubborn", true, true},
                      StopCase{"TimedOut", false, false}, StopCase{"TimedOutStubborn", false, true},
                      StopCase{"CancelledLeaving", true, true, Leftovers::Leave},
                      StopCase{"TimedOutLeaving", false, false, Leftovers::Leave},
                      StopCase{"CancelledLeavingAFile", true, true, Leftovers::LeaveWithErrorFile}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel is announced only after `wait_for_cancelled_runs`: by then no run of the cancelled check
// may have a live process, neither one that was running nor one whose start raced the cancel.
// Runs of a check that was not cancelled are not waited for.
TEST(ProcessRunner, TheWaitForCancelledRunsEndsOnlyOnceTheirGroupsAreGone) {
    FakeSf fake;
    constexpr int kHanging = 3;
    for (int i = 0; i < kHanging; ++i) {
        fake.add_rule(Json{{"args", {"hang", std::to_string(i)}},
                           {"hang", true},
                           {"pid_file", (fake.folder() / std::to_string(i)).string()},
                           {"grandchild", {{"seconds", 600}}}});
    }
    fake.add_rule(Json{{"args", {"other"}}, {"hang", true}});
    fake.add_rule(Json{{"args", {"quick"}}, {"stdout", "ok"}});
    ProcessRunner runner;
    auto token = std::make_shared<CancelToken>();
    const OperationCancelCheck cancel(token, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHanging; ++i) {
        threads.emplace_back([&, i] {
            (void)runner.run(command(fake, {"hang", std::to_string(i)}), std::nullopt, kLong,
                             cancel);
        });
    }
    // Starts one short call after another until one is refused, so that starts race the cancel.
    std::atomic<int> quick_runs{0};
    threads.emplace_back([&] {
        while (runner.run(command(fake, {"quick"}), std::nullopt, kLong, cancel)) {
            ++quick_runs;
        }
    });
    // Another operation's call, which the wait must not take for one of the cancelled.
    auto other_token = std::make_shared<CancelToken>();
    const OperationCancelCheck other(other_token, nullptr);
    std::thread other_thread(
        [&] { (void)runner.run(command(fake, {"other"}), std::nullopt, kLong, other); });

    std::vector<Pids> hanging;
    for (int i = 0; i < kHanging; ++i) {
        auto pids = read_pids(fake.folder() / std::to_string(i));
        ASSERT_TRUE(pids) << "call " << i << " never ran";
        hanging.push_back(*pids);
    }
    ASSERT_TRUE(testing::wait_until([&] { return quick_runs.load() > 0; }));
    token->set();
    EXPECT_TRUE(wait_for_cancelled_runs(std::chrono::milliseconds(20000)));
    for (const Pids& pids : hanging) {
        EXPECT_THAT(testing::live_processes_in_group(pids.group), ::testing::IsEmpty())
            << "group " << pids.group << " outlived the wait";
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    other_token->set();
    other_thread.join();
}

TEST(ProcessRunner, WaitsHalfASecondAfterSigtermBeforeForcingTheGroup) {
    FakeSf fake;
    const auto pid_file = fake.folder() / "pids";
    const auto mark = fake.folder() / "ended-after-term";
    // On SIGTERM the fake takes 200 ms to finish its work (writing the mark) and exits by itself;
    // a runner that sends SIGKILL at once never lets it get there.
    fake.add_rule(Json{{"args", {"slow-exit"}},
                       {"hang", true},
                       {"term_late", {{"seconds", 0.2}, {"exit", 7}, {"mark", mark.string()}}},
                       {"pid_file", pid_file.string()}});
    ProcessRunner runner;
    ProcessRunnerCancelWhen cancel([&] { return std::filesystem::exists(pid_file); });
    auto result = runner.run(command(fake, {"slow-exit"}), std::nullopt, kLong, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::Cancelled);
    EXPECT_TRUE(std::filesystem::exists(mark)) << "SIGKILL came before the grace period ended";
}

// An output cap must end the run even when the child shrugs off its broken pipe and would
// otherwise keep the run waiting until the time-out.
TEST(ProcessRunner, AnOverflowEndsTheRunAtTheCapEvenIfTheChildSurvivesItsBrokenPipe) {
    for (const char* stream : {"stdout", "stderr"}) {
        SCOPED_TRACE(stream);
        FakeSf fake;
        const auto pid_file = fake.folder() / "pids";
        fake.add_rule(Json{{"args", {"flood"}},
                           {"flood", std::string(stream) == "stderr" ? Json("stderr") : Json(true)},
                           {"survive_broken_pipe", true},
                           {"pid_file", pid_file.string()}});
        ProcessRunner runner(std::size_t{1} << 20);
        // Were the cap noticed only once the process ends, the run would still be waiting when
        // this check, long after the cap was reached, cancels it.
        const auto started = std::chrono::steady_clock::now();
        ProcessRunnerCancelWhen late(
            [&] { return std::chrono::steady_clock::now() - started > 20s; });
        auto result = runner.run(command(fake, {"flood"}), std::nullopt, kLong, late);
        ASSERT_FALSE(result) << "timed out: " << result->timed_out;
        EXPECT_EQ(result.error().text(), "Salesforce CLI process printed more than 1048576 bytes "
                                         "on one output stream and was stopped");
        EXPECT_TRUE(is_capture_limit_failure(result.error()));
        auto pids = read_pids(pid_file);
        ASSERT_TRUE(pids);
        EXPECT_TRUE(testing::wait_until(
            [&] { return testing::live_processes_in_group(pids->group).empty(); }));
    }
}

// What `sf` leaves running in its group when it exits by itself is ended with it, whether it
// sleeps holding the pipes, floods them past the cap and survives the broken pipe, or ignores
// SIGTERM; the run still reports the program's own exit code and answer.
TEST(ProcessRunner, EndsWhatTheProgramLeftInItsGroupWhenItExits) {
    struct Case {
        const char* name;
        Json grandchild;
    };
    const Case cases[] = {
        {"holds the pipes", Json{{"seconds", 600}}},
        {"floods and survives the broken pipe",
         Json{{"seconds", 600}, {"flood", true}, {"survive_broken_pipe", true}}},
        {"ignores SIGTERM", Json{{"seconds", 600}, {"ignore_term", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSf fake;
        const auto pid_file = fake.folder() / "pids";
        fake.add_rule(Json{{"args", {"detach"}},
                           {"json", testing::sf_success(Json::object())},
                           {"exit", 3},
                           {"pid_file", pid_file.string()},
                           {"grandchild", c.grandchild}});
        ProcessRunner runner(std::size_t{1} << 20);
        auto result = runner.run(command(fake, {"detach"}), std::nullopt, kLong, NeverCancelled{});
        auto pids = read_pids(pid_file);
        ASSERT_TRUE(pids);
        if (result) {
            EXPECT_EQ(result->exit_code, 3);
            EXPECT_FALSE(result->timed_out);
        } else {
            // The flooding grandchild may fill the cap before it is stopped.
            EXPECT_THAT(result.error().text(), StartsWith("Salesforce CLI process printed more"));
        }
        EXPECT_TRUE(testing::wait_until([&] {
            return testing::live_processes_in_group(pids->group).empty();
        })) << "group "
            << pids->group << " outlived the call";
    }
}

// git from a terminal leaves what its hooks start in the background running. A run that leaves
// its leftovers returns with the program's own output and code while the leftover, still holding
// both pipes (or standard output and the file standard error went to), goes on; the leftover
// finishes its work, printing on the way as it would to the terminal, and once ended it is no
// zombie of ours.
TEST(ProcessRunner, ARunLeavingItsLeftoversReturnsAndLetsThemFinishTheirWork) {
    for (const Leftovers leftovers : {Leftovers::Leave, Leftovers::LeaveWithErrorFile}) {
        SCOPED_TRACE(leftovers == Leftovers::Leave ? "pipes" : "standard error in a file");
        FakeSf fake;
        const auto mark = fake.folder() / "done";
        const std::vector<std::string> hook = {
            "/bin/sh", "-c",
            "echo committed; (sleep 2; echo late; echo late >&2; touch \"$1\") & echo $! >&2; "
            "exit 3",
            "sh", mark.string()};
        const std::vector<std::string> other = {"/bin/true"};
        const ProcessRunner runner;
        auto result = runner.run_with_changes(hook, std::nullopt, kLong, NeverCancelled{}, {},
                                              leftovers, std::nullopt);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_FALSE(std::filesystem::exists(mark)) << "the run waited for what was left";
        EXPECT_EQ(result->exit_code, 3);
        EXPECT_FALSE(result->timed_out);
        EXPECT_EQ(result->stdout_text, "committed\n");
        const int leftover = std::stoi(result->stderr_text);
        EXPECT_EQ(result->stderr_text, std::to_string(leftover) + "\n");
        EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(mark); }))
            << "what was left was ended";
        // Later runs sweep up what ended of the processes let go.
        EXPECT_TRUE(testing::wait_until([&] {
            (void)runner.run(other, std::nullopt, kLong, NeverCancelled{});
            return ::kill(leftover, 0) != 0 && errno == ESRCH;
        })) << "process "
            << leftover << " was left a zombie";
    }
}

// Where the system's temporary folder takes no file, a run that keeps standard error in a file
// takes it in the folder it is given, leaving nothing there, and where that takes none either, or
// none is given, reads standard error through a pipe: git's messages come back every time.
TEST(ProcessRunner, StandardErrorComesBackWhereTheTemporaryFolderTakesNoFile) {
    const testing::TemporaryFolderTakingNoFile temporary;
    if (!temporary.refusing()) {
        GTEST_SKIP() << testing::TemporaryFolderTakingNoFile::kNoRefusingFolder;
    }
    const std::filesystem::path& spare = temporary.spare();
    // What the child's standard error is, told on standard output.
    const std::vector<std::string> hook = {
        "/bin/sh", "-c",
        "if [ -p /dev/fd/2 ]; then echo pipe; elif [ -f /dev/fd/2 ]; then echo file; fi; "
        "echo refused >&2; exit 1"};
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> folder;
        const char* standard_error;
    };
    for (const Case& c :
         {Case{"the folder given", spare, "file\n"}, Case{"none given", std::nullopt, "pipe\n"},
          Case{"the folder given takes none", temporary.refusing(), "pipe\n"}}) {
        SCOPED_TRACE(c.name);
        const ProcessRunner runner;
        auto result = runner.run_with_changes(hook, std::nullopt, kLong, NeverCancelled{}, {},
                                              Leftovers::LeaveWithErrorFile, c.folder);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->stdout_text, c.standard_error);
        EXPECT_EQ(result->stderr_text, "refused\n");
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_TRUE(std::filesystem::is_empty(spare));
    }
}

// A mark for the processes a test starts, shared with the copy of the test binary a death test
// runs in: a sleep argument no other process has.
std::string sleep_mark(const char* variable) {
    if (const char* mark = std::getenv(variable)) {
        return mark;
    }
    const std::string mark = fmt::format("600.{:09}", ::getpid());
    ::setenv(variable, mark.c_str(), 1);
    return mark;
}

// Runs a git-like program that leaves a sleep running and ends, starts another that keeps running,
// and then has this process take a SIGTERM.
[[noreturn]] void end_by_signal_after_git_runs(const std::string& left,
                                               const std::string& running) {
    platform::end_child_groups_on_termination_signals();
    static const ProcessRunner runner;
    const std::vector<std::string> leaving = {"/bin/sh", "-c", "sleep " + left + " & exit 0"};
    (void)runner.run_with_changes(leaving, std::nullopt, kLong, NeverCancelled{}, {},
                                  Leftovers::Leave, std::nullopt);
    std::thread([running] {
        const std::vector<std::string> sleeping = {"/bin/sleep", running};
        (void)runner.run_with_changes(sleeping, std::nullopt, kLong, NeverCancelled{}, {},
                                      Leftovers::Leave, std::nullopt);
    }).detach();
    (void)testing::wait_until(
        [&] { return !testing::live_processes_with_argument(running).empty(); });
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::abort();
}

// At this process's end by a signal, a git run still running is ended with its process group, and
// what an earlier git left behind when it ended by itself runs on.
TEST(ProcessRunnerDeathTest, ATerminationSignalEndsARunningGitButNotWhatAFinishedOneLeft) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string left = sleep_mark("WRENFOLD_TEST_LEFT_MARK") + "1";
    const std::string running = sleep_mark("WRENFOLD_TEST_RUNNING_MARK") + "2";
    EXPECT_EXIT(end_by_signal_after_git_runs(left, running), ::testing::KilledBySignal(SIGTERM),
                "");
    EXPECT_TRUE(testing::wait_until([&] {
        return testing::live_processes_with_argument(running).empty();
    })) << "the running git outlived the process";
    const std::vector<int> leftovers = testing::live_processes_with_argument(left);
    EXPECT_EQ(leftovers.size(), 1U) << "what the finished git left was ended";
    for (const int pid : leftovers) {
        ::kill(pid, SIGKILL);
    }
}

TEST(ProcessRunner, AZeroTimeOutEndsTheProcessAtTheFirstPass) {
    FakeSf fake;
    fake.add_rule(Json{{"args", {"hang"}}, {"hang", true}});
    ProcessRunner runner;
    auto result = runner.run(command(fake, {"hang"}), std::nullopt, 0ns, NeverCancelled{});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->exit_code, 128 + 15);
}

TEST(ProcessRunner, ReturnsWhenTheProgramEndsEvenIfAGrandchildHoldsThePipes) {
    FakeSf fake;
    const auto pid_file = fake.folder() / "pids";
    fake.add_rule(Json{{"args", {"detach"}},
                       {"json", testing::sf_success(Json::object())},
                       {"pid_file", pid_file.string()},
                       {"grandchild", {{"seconds", 600}}}});
    ProcessRunner runner;
    auto result = runner.run(command(fake, {"detach"}), std::nullopt, kLong, NeverCancelled{});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_FALSE(result->timed_out);
    EXPECT_THAT(result->stdout_text, HasSubstr("\"status\": 0"));
    auto pids = read_pids(pid_file);
    ASSERT_TRUE(pids);
    // The grandchild (600 s) held both pipes open; it went with the call.
    EXPECT_TRUE(testing::wait_until([&] {
        auto alive = testing::live_processes_in_group(pids->group);
        return std::find(alive.begin(), alive.end(), pids->grandchild) == alive.end();
    }));
}

TEST(ProcessRunner, ConcurrentRunsOnOneRunnerKeepTheirOutputsApart) {
    FakeSf fake;
    constexpr int kRuns = 6;
    for (int i = 0; i < kRuns; ++i) {
        fake.add_rule(Json{{"args", {"run", std::to_string(i)}},
                           {"stdout", std::string(20000, static_cast<char>('a' + i))},
                           {"stderr", "err " + std::to_string(i)},
                           {"exit", i}});
    }
    const ProcessRunner runner;
    std::vector<std::optional<ProcessResult>> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            results[i] = runner.run(command(fake, {"run", std::to_string(i)}), std::nullopt, kLong,
                                    NeverCancelled{});
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        ASSERT_TRUE(results[i] && *results[i]) << i;
        const ProcessOutput& output = **results[i];
        EXPECT_EQ(output.stdout_text, std::string(20000, static_cast<char>('a' + i)));
        EXPECT_EQ(output.stderr_text, "err " + std::to_string(i));
        EXPECT_EQ(output.exit_code, i);
    }
}

TEST(ProcessRunner, DecodesInvalidUtf8Lossily) {
    FakeSf fake;
    // "a", a lone continuation byte, "b", a truncated 3-byte sequence, "c", an overlong "/".
    fake.add_rule(Json{{"args", {"bytes"}}, {"stdout_base64", "YYBi4oJjwK8="}});
    ProcessRunner runner;
    auto result = runner.run(command(fake, {"bytes"}), std::nullopt, kLong, NeverCancelled{});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->stdout_text, "a\uFFFDb\uFFFDc\uFFFD\uFFFD");
}

TEST(ProcessRunner, EndsAChildThatPrintsWithoutEnd) {
    FakeSf fake;
    const auto pid_file = fake.folder() / "pids";
    fake.add_rule(Json{{"args", {"flood"}}, {"flood", true}, {"pid_file", pid_file.string()}});
    ProcessRunner runner(std::size_t{1} << 20);
    auto result = runner.run(command(fake, {"flood"}), std::nullopt, kLong, NeverCancelled{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::ProcessFailed);
    EXPECT_EQ(result.error().text(), "Salesforce CLI process printed more than 1048576 bytes on "
                                     "one output stream and was stopped");
    auto pids = read_pids(pid_file);
    ASSERT_TRUE(pids);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::live_processes_in_group(pids->group).empty(); }));
}

TEST(ProcessRunner, KeepsOutputUpToTheLimitWhenTheChildStaysWithinIt) {
    FakeSf fake;
    std::string text(1000, 'x');
    fake.add_rule(Json{{"args", {"exact"}}, {"stdout", text}});
    ProcessRunner runner(std::size_t{1000});
    auto result = runner.run(command(fake, {"exact"}), std::nullopt, kLong, NeverCancelled{});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->stdout_text, text);
}

} // namespace
} // namespace wrenfold
