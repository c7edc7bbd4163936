#include "cli/process_runner.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abort.h"
#include "support/fake_sf.h"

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
class CancelWhen final : public CancelCheck {
public:
    explicit CancelWhen(std::function<bool()> flip) : flip_(std::move(flip)) {}
    bool is_cancelled() const override { return flip_(); }

private:
    std::function<bool()> flip_;
};

class AlwaysCancelled final : public CancelCheck {
public:
    bool is_cancelled() const override { return true; }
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
    fake.log_env({"WRENFOLD_EXTRA"}).add_rule(Json{{"args_prefix", Json::array()}});
    ProcessRunner runner;
    ASSERT_TRUE(runner.run(command(fake, {"plain"}), std::nullopt, kLong, NeverCancelled{}));
    const std::vector<EnvironmentPair> extra{
        {"SF_DISABLE_AUTOUPDATE", "0"}, {"WRENFOLD_EXTRA", "first"}, {"WRENFOLD_EXTRA", "second"}};
    ASSERT_TRUE(runner.run_with_environment(command(fake, {"extra"}), std::nullopt, kLong,
                                            NeverCancelled{}, extra));
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].env.at("SF_DISABLE_AUTOUPDATE"), "1");
    EXPECT_EQ(calls[0].env.at("SF_SKIP_NEW_VERSION_CHECK"), "true");
    EXPECT_FALSE(calls[0].env.contains("WRENFOLD_EXTRA"));
    EXPECT_EQ(calls[1].env.at("SF_DISABLE_AUTOUPDATE"), "0");
    EXPECT_EQ(calls[1].env.at("SF_SKIP_NEW_VERSION_CHECK"), "true");
    EXPECT_EQ(calls[1].env.at("WRENFOLD_EXTRA"), "second");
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
    EXPECT_TRUE(fake.call_log_text().empty());
}

TEST(ProcessRunner, AnEmptyCommandIsAProgrammingFault) {
    ProcessRunner runner;
    EXPECT_THROW(runner.run({}, std::nullopt, kLong, NeverCancelled{}), Abort);
}

// Time-out and cancellation must leave nothing of the tree alive: the fake starts a grandchild in
// its group, and in some cases both ignore SIGTERM so only the forced kill ends them.
struct StopCase {
    const char* name;
    bool cancel;
    bool ignore_term;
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
    CancelWhen cancel([&] {
        running = running || std::filesystem::exists(pid_file);
        return c.cancel && running;
    });
    // The time-out leaves the fake ample time to start and set up its signal handling first.
    const std::chrono::nanoseconds timeout = c.cancel ? kLong : std::chrono::nanoseconds(3s);
    ProcessResult result = runner.run(command(fake, {"hang"}), std::nullopt, timeout, cancel);
    auto pids = read_pids(pid_file);
    ASSERT_TRUE(pids) << "the fake never ran";
    EXPECT_EQ(pids->group, pids->leader) << "the child leads a process group of its own";
    if (c.cancel) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), CliError::Kind::Cancelled);
        EXPECT_EQ(result.error().text(), "Salesforce CLI process was cancelled");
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

INSTANTIATE_TEST_SUITE_P(TimeOutAndCancel, ProcessRunnerStop,
                         ::testing::Values(StopCase{"Cancelled", true, false},
                                           StopCase{"CancelledStubborn", true, true},
                                           StopCase{"TimedOut", false, false},
                                           StopCase{"TimedOutStubborn", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    // The run came back while the grandchild (600 s) still holds both pipes open.
    auto alive = testing::live_processes_in_group(pids->group);
    EXPECT_THAT(alive, ::testing::Contains(pids->grandchild));
    // The grandchild would otherwise outlive the test.
    (void)ProcessRunner().run(
        std::vector<std::string>{"/bin/kill", "-KILL", std::to_string(pids->grandchild)},
        std::nullopt, kLong, NeverCancelled{});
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
