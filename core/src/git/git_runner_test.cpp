/*
 * Tests for the git runner: the exact command line it hands the command runner, the "cli"
 * session-log record each run writes, the user-facing failure text, command labels, the mapping of
 * runner failures, independence from git variables set in the server's environment, and the
 * version probe and parser. Some tests drive a real git against a `TestRepository`. Others give a
 * `ScriptedCommandRunner` that returns one fixed answer and keeps the commands and time-outs it
 * was given, so the runner's own handling can be checked without git. `LoggedRunner` wraps a
 * runner with a session logger whose records and raw lines the tests read back.
 */
#include "git/git_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::finished;
using testing::LoggedRunner;
using testing::ScriptedCommandRunner;
using testing::start_failure;
using testing::TestRepository;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// A real git that fails with exit code 128 still yields a value, not an error. Its record is
// marked "error" and carries the same detail `describe_git_failure` gives the user. At the
// standard level the record holds no "argv".
TEST(GitRunner, NonZeroExitIsDataAndItsRecordCarriesTheDetail) {
    TestRepository repo;
    LoggedRunner logged;
    auto result = run_git(*logged.runner, repo.root(), Args{"rev-parse", "--verify", "nope"});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->exit_code, 128);
    EXPECT_NE(result->stderr_text.find("fatal"), std::string::npos);

    auto ok = run_git(*logged.runner, repo.root(), Args{"symbolic-ref", "--short", "HEAD"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->stdout_text, "main\n");

    const auto records = logged.cli_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["command"], "git rev-parse");
    EXPECT_EQ(records[0]["exitCode"], 128);
    EXPECT_EQ(records[0]["outcome"], "error");
    // The repository root is passed as the path to shorten, so the logged detail matches what the
    // screen would show for this run.
    EXPECT_EQ(records[0]["error"], describe_git_failure(*result, std::vector{repo.root()}));
    EXPECT_EQ(records[0]["stderrBytes"], result->stderr_text.size());
    EXPECT_FALSE(records[0].contains("org"));
    EXPECT_FALSE(records[0].contains("argv")); // level standard
    EXPECT_EQ(records[1]["command"], "git symbolic-ref");
    EXPECT_EQ(records[1]["outcome"], "ok");
    // "main\n" is five bytes, so the byte count is taken from the raw captured stream, line feed
    // included.
    EXPECT_EQ(records[1]["stdoutBytes"], 5);
    EXPECT_FALSE(records[1].contains("error"));
}

// The scripted runner answers every command with an empty success. The folder reaches git only as
// `-C <folder>`, with `--literal-pathspecs` placed before the sub-command, and the run is given
// `kGitTimeout`.
TEST(GitRunner, CommandLineHasTheFixedPrefixTimeOutAndNoWorkingFolder) {
    auto scripted = std::make_shared<ScriptedCommandRunner>(finished("", "", 0));
    const GitRunner runner = new_git_runner(scripted);
    ASSERT_TRUE(run_git(runner, "/srv/repo", Args{"ls-files", "--", "*.xml"}));
    ASSERT_EQ(scripted->commands().size(), 1u);
    EXPECT_EQ(scripted->commands()[0],
              (Args{"git", "-C", "/srv/repo", "--literal-pathspecs", "ls-files", "--", "*.xml"}));
    EXPECT_EQ(scripted->timeouts()[0], kGitTimeout);

    // The probe goes through the same runner but sends bare `git version`, with neither `-C` nor
    // `--literal-pathspecs`.
    EXPECT_TRUE(probe_git_version(runner));
    EXPECT_EQ(scripted->commands()[1], (Args{"git", "version"}));
}

// At the detailed level the record adds "argv". In it, URL credentials are dropped and an absolute
// path inside the repository is rewritten from the folder's last name. The raw sink line is also
// checked, so the full root appears nowhere in it.
TEST(GitRunner, DetailedRecordsNameTheFolderOnlyByItsLastName) {
    TestRepository repo;
    LoggedRunner logged(LogLevel::Detailed);
    const std::string inside = (repo.root() / "missing.txt").string();
    auto result = run_git(*logged.runner, repo.root(),
                          Args{"ls-files", "--error-unmatch", "https://u:pw@host/x", inside});
    ASSERT_TRUE(result);
    const auto records = logged.cli_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["argv"], nlohmann::json(Args{"ls-files", "--error-unmatch",
                                                      "https://host/x", "repo/missing.txt"}));
    const std::string line = logged.sink->lines().back();
    EXPECT_EQ(line.find(repo.root().string()), std::string::npos) << line;
}

// What a hook, a credential helper or a remote prints reaches the session log only as the screen
// shows it: no session id, token, secret value or URL password, at any level; and no absolute
// local path (the workspace's temporary worktree) among the logged arguments.
TEST(GitRunner, FailureRecordsAndArgumentsHoldNoSecretsAndNoLocalPaths) {
    // The pre-commit hook prints several kinds of secret-shaped text to standard error, then exits
    // 1, so the commit fails with that text as its detail.
    TestRepository repo;
    const fs::path hook = repo.root() / ".git/hooks/pre-commit";
    testing::write_file(hook, "#!/bin/sh\n"
                              "echo 'sent Bearer tok-bearer' >&2\n"
                              "echo 'Authorization: tok-authorization' >&2\n"
                              "echo 'Cookie: sid=tok-cookie' >&2\n"
                              "echo 'x-sfdc-session: tok-header' >&2\n"
                              "echo 'session 00D000000000001!AQ.tok-session expired' >&2\n"
                              "echo 'accessToken=tok-access' >&2\n"
                              "echo '\"refresh_token\": \"tok-refresh\"' >&2\n"
                              "echo 'push https://x-access-token:tok-url\"Q@h/x failed' >&2\n"
                              "exit 1\n");
    // The hook is made executable so that git will run it.
    fs::permissions(hook, fs::perms::owner_all);
    repo.write("a.txt", "a");
    repo.git({"add", "a.txt"});
    // The same checks run at both log levels, because the detailed level adds the arguments, and
    // those must be scrubbed too.
    for (const LogLevel level : {LogLevel::Standard, LogLevel::Detailed}) {
        LoggedRunner logged(level);
        // An absolute path under the scratch folder, which must reach the log only as its last
        // segment, "git-worktree-9-9".
        const std::string worktree = (repo.scratch() / "ws/tarnwick/git-worktree-9-9").string();
        // The commit message is itself a secret-shaped argument, so scrubbing has to cover the
        // logged arguments as well as the output.
        auto result = run_git(*logged.runner, repo.root(),
                              Args{"commit", "--no-gpg-sign", "-m", "accessToken=tok-argument"});
        ASSERT_TRUE(result);
        ASSERT_NE(result->exit_code, 0);
        // Adding a worktree for a branch that does not exist fails, which gives a second record,
        // this time for a run without a hook.
        auto added = run_git(*logged.runner, repo.root(),
                             Args{"worktree", "add", worktree, "no-such-branch"});
        ASSERT_TRUE(added);
        ASSERT_NE(added->exit_code, 0);
        const fs::path shown[] = {repo.root()};
        const std::string detail = describe_git_failure(*result, shown);
        const auto records = logged.cli_records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["error"], detail);
        // Every planted secret begins with "tok-", so one search per line catches any of them left
        // unredacted, at either level.
        for (const std::string& line : logged.sink->lines()) {
            EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
            EXPECT_EQ(line.find(repo.scratch().path().string()), std::string::npos) << line;
        }
        EXPECT_NE(detail.find("Bearer [REDACTED]"), std::string::npos) << detail;
        EXPECT_NE(detail.find("https://h/x failed"), std::string::npos) << detail;
        if (level == LogLevel::Detailed) {
            EXPECT_EQ(records[1]["argv"], nlohmann::json(Args{"worktree", "add", "git-worktree-9-9",
                                                              "no-such-branch"}));
        }
    }
}

// A label keeps the sub-command words up to the first option. "worktree add -b ..." stops at "-b".
// With no option at all, every word is kept, path and branch included. An option in first place,
// or no arguments, leaves just "git".
TEST(GitRunner, CommandLabels) {
    struct Case {
        Args arguments;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{"worktree", "add", "-b", "feature", "/w/tree", "HEAD"}, "git worktree add"},
        {{"rev-parse", "--verify", "--quiet", "HEAD"}, "git rev-parse"},
        {{"worktree", "add", "/w/tree", "feature"}, "git worktree add /w/tree feature"},
        {{"--version"}, "git"},
        {{}, "git"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(git_command_label("git", c.arguments), c.label);
    }
}

// Even words that a label keeps are scrubbed. "/srv/repo/../wt" keeps the folder's last name,
// giving "repo/../wt", and the URL loses its user and password.
TEST(GitRunner, RecordedLabelsNeverHoldTheRepositoryFolder) {
    auto scripted = std::make_shared<ScriptedCommandRunner>(finished("", "", 0));
    LoggedRunner logged(LogLevel::Standard, scripted);
    ASSERT_TRUE(run_git(*logged.runner, "/srv/repo",
                        Args{"worktree", "add", "/srv/repo/../wt", "https://u:p@h/b"}));
    EXPECT_EQ(logged.cli_records().at(0)["command"], "git worktree add repo/../wt https://h/b");
}

// Standard error is used unless it is blank, and then standard output. Each line break or tab
// becomes one space without collapsing, so "\r\n\t" gives three spaces. 3000 characters are cut to
// `kGitDetailLimit`, which is 2048. A path under the given folder keeps the folder's last name,
// and any other absolute path keeps only its last segment.
TEST(GitRunner, FailureDetails) {
    const std::filesystem::path repo = "/work/repo";
    struct Case {
        std::string out;
        std::string err;
        std::string detail;
    };
    std::string multibyte;
    // That makes 2000 three-byte characters, 6000 bytes in all. Because they are expected back
    // whole, the 2048 limit must count characters, not bytes.
    for (int i = 0; i < 2000; ++i) {
        multibyte += "\xE2\x82\xAC"; // €
    }
    const std::vector<Case> cases = {
        {"out text\n", " \n\t ", "out text"},
        {"ignored", "  fatal: bad\n", "fatal: bad"},
        {"", "line one\nline two\r\n\tend", "line one line two   end"},
        {"", std::string(3000, 'x'), std::string(2048, 'x')},
        {"", multibyte, multibyte},
        {"", "fatal: unable to access 'https://ada:pw@example.com/r.git/'",
         "fatal: unable to access 'https://example.com/r.git/'"},
        {"", "fatal: cannot open /work/repo/.git/index: denied",
         "fatal: cannot open repo/.git/index: denied"},
        {"", "in /work/repo now", "in repo now"},
        {"", "lock '/var/tmp/x.lock' held", "lock 'x.lock' held"},
        {" ", "\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_git_failure(GitOutput{c.out, c.err, 1}, std::vector{repo}), c.detail)
            << c.err;
    }
    // When the detail is empty, `git_failure_text` names the exit code instead.
    EXPECT_EQ(git_failure_text(GitOutput{"", "", 3}, {}), "git exited with code 3.");
}

// A silent exit of 1 is still recorded as an error, even for a sub-command like `diff --quiet`
// whose code 1 carries meaning. The exit-code text keeps that record from showing an empty error.
TEST(GitRunner, SilentFailureIsStillRecordedAsAnError) {
    auto scripted = std::make_shared<ScriptedCommandRunner>(finished("", "", 1));
    LoggedRunner logged(LogLevel::Standard, scripted);
    ASSERT_TRUE(run_git(*logged.runner, "/srv/repo", Args{"diff", "--quiet"}));
    const auto record = logged.cli_records().at(0);
    EXPECT_EQ(record["outcome"], "error");
    EXPECT_EQ(record["error"], "git exited with code 1.");
}

// Each runner failure becomes the matching `GitRunError`, and its text is the record's error. An
// exit code is recorded only for the time-out case, where the process did finish. There the
// time-out wins over the exit code 0.
TEST(GitRunner, RunnerFailuresAndTimeOuts) {
    struct Case {
        ProcessResult answer;
        GitRunError expected;
        nlohmann::json exit_code;
        bool timed_out;
    };
    const std::vector<Case> cases = {
        {start_failure(), make_git_run_error(GitRunErrorKind::StartFailed), nullptr, false},
        {std::unexpected(CliError(CliCancelled{"cancelled"})),
         make_git_run_error(GitRunErrorKind::Cancelled), nullptr, false},
        // Git worked; its answer was only too large to keep.
        {testing::capture_overflow(), make_git_run_error(GitRunErrorKind::OutputTooLarge), nullptr,
         false},
        // A time-out wins over the exit code the killed process left.
        {finished("partial", "", 0, true), make_git_run_error(GitRunErrorKind::TimedOut), 0, true},
    };
    for (const auto& c : cases) {
        auto scripted = std::make_shared<ScriptedCommandRunner>(c.answer);
        LoggedRunner logged(LogLevel::Standard, scripted);
        auto result = run_git(*logged.runner, "/srv/repo", Args{"status"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        const auto record = logged.cli_records().at(0);
        EXPECT_EQ(record["error"], c.expected.text());
        EXPECT_EQ(record["outcome"], "error");
        EXPECT_EQ(record.contains("timedOut"), c.timed_out);
        if (c.exit_code.is_null()) {
            EXPECT_FALSE(record.contains("exitCode"));
            EXPECT_EQ(record["stdoutBytes"], 0);
        } else {
            EXPECT_EQ(record["exitCode"], c.exit_code);
            // "partial" is seven bytes, so output captured before a time-out is still counted.
            EXPECT_EQ(record["stdoutBytes"], 7);
        }
    }
    // These are the fixed user-facing texts for three of the error kinds.
    EXPECT_EQ(make_git_run_error(GitRunErrorKind::StartFailed).text(),
              "Could not start the git process.");
    EXPECT_EQ(make_git_run_error(GitRunErrorKind::TimedOut).text(), "The git command timed out.");
    EXPECT_EQ(make_git_run_error(GitRunErrorKind::Cancelled).text(),
              "The git command was cancelled.");
}

// Variables set in this process for the life of the object: what the server inherits when it is
// started from a hook's shell or with settings of the user's.
class InheritedVariables {
public:
    // Each variable is set with overwrite on, so it replaces any value this process already had.
    explicit InheritedVariables(std::vector<std::pair<std::string, std::string>> variables)
        : variables_(std::move(variables)) {
        for (const auto& [name, value] : variables_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Copying is deleted so that only one object unsets the variables.
    InheritedVariables(const InheritedVariables&) = delete;
    InheritedVariables& operator=(const InheritedVariables&) = delete;
    // On destruction the variables are removed, not restored, so later tests see none of them.
    ~InheritedVariables() {
        for (const auto& [name, value] : variables_) {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

// A second repository is set up, and variables that would point git at its folder, index and
// objects are set in this process. Runs in the first repository must still read only that
// repository. The config variables add one setting, which runs with the user's settings must still
// see.
TEST(GitRunner, RunsTakeNoRepositoryIndexOrPathspecFromTheInheritedEnvironment) {
    TestRepository repo;
    repo.write("mine.txt", "mine\n");
    repo.commit_all();
    TestRepository other;
    other.write("other.txt", "other\n");
    other.commit_all();
    LoggedRunner logged;
    const fs::path other_git = other.root() / ".git";
    // GIT_CONFIG_PARAMETERS is what `git -c` hands on, and all git 2.30 reads.
    const InheritedVariables inherited(
        {{"GIT_DIR", other_git.native()},
         {"GIT_WORK_TREE", other.root().native()},
         {"GIT_INDEX_FILE", (other_git / "index").native()},
         {"GIT_OBJECT_DIRECTORY", (other_git / "objects").native()},
         {"GIT_ICASE_PATHSPECS", "1"},
         {"GIT_CONFIG_COUNT", "1"},
         {"GIT_CONFIG_KEY_0", "wrenfold.marker"},
         {"GIT_CONFIG_VALUE_0", "inherited"},
         {"GIT_CONFIG_PARAMETERS", "'wrenfold.marker=inherited'"}});

    // "--literal-pathspecs" and an inherited GIT_ICASE_PATHSPECS together are refused by git.
    auto listed = run_git(*logged.runner, repo.root(), Args{"ls-files", "-s", "--", "mine.txt"});
    // Success here also shows the run did not fail on an inherited GIT_ICASE_PATHSPECS clashing
    // with `--literal-pathspecs`.
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->exit_code, 0) << listed->stderr_text;
    // In the staged listing the path follows a tab, so finding "\tmine.txt\n" shows the first
    // repository's index was read.
    EXPECT_NE(listed->stdout_text.find("\tmine.txt\n"), std::string::npos) << listed->stdout_text;
    // The blob must come from the first repository's objects, not from the inherited object
    // folder.
    auto blob = run_git(*logged.runner, repo.root(), Args{"cat-file", "-p", "HEAD:mine.txt"});
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->stdout_text, "mine\n") << blob->stderr_text;

    // The user's settings still count in the user's repository; a repository of the system's own
    // reads its own configuration alone.
    auto user = run_git(*logged.runner, repo.root(), Args{"config", "--get", "wrenfold.marker"});
    ASSERT_TRUE(user);
    // The inherited setting reaches an ordinary run, which uses the user's settings.
    EXPECT_EQ(user->stdout_text, "inherited\n");
    const NeverCancelled never;
    const Args get = {"config", "--get", "wrenfold.marker"};
    // A session with the user's settings prints the inherited value as its first answer line.
    auto kept = GitSession::start(*logged.runner, repo.root(), get, never, GitSettings::User);
    ASSERT_TRUE(kept);
    const auto line = kept->read_line(100);
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(*line, "inherited");
    // With the system's own settings, the inherited value is not seen. `config --get` then ends
    // without printing, so the read reports `Ended` instead of a line.
    auto own = GitSession::start(*logged.runner, repo.root(), get, never, GitSettings::Own);
    ASSERT_TRUE(own);
    const auto nothing = own->read_line(100);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, GitRunErrorKind::Ended);
}

TEST(GitRunner, VersionProbe) {
    {
        // A successful probe writes an "ok" record labelled "git version", with argv ["version"]
        // at the detailed level.
        LoggedRunner logged(LogLevel::Detailed);
        EXPECT_TRUE(probe_git_version(*logged.runner));
        const auto record = logged.cli_records().at(0);
        EXPECT_EQ(record["command"], "git version");
        EXPECT_EQ(record["argv"], nlohmann::json(Args{"version"}));
        EXPECT_EQ(record["outcome"], "ok");
    }
    struct Case {
        ProcessResult answer;
        std::string error;
    };
    // Every case makes the probe fail, and each record's error is checked. A silent exit gets a
    // probe-specific text, and standard error is used when it has text. A time-out with no output
    // gives the time-out text, but the partial "git version 2" output is used when there is some.
    // Version 2.29.3 is below the floor, so it gets `git_below_floor_text`.
    const std::vector<Case> cases = {
        {start_failure(), "Could not start the git process."},
        {finished("", "", 1), "The git version probe exited with code 1 and no output."},
        {finished("", "xcrun: error: invalid active developer path\n", 1),
         "xcrun: error: invalid active developer path"},
        {finished("", "", 0, true), "The git command timed out."},
        {finished("git version 2", "", 0, true), "git version 2"},
        {finished("git version 2.29.3\n", "", 0),
         "The git on PATH is version 2.29.3, and this needs git 2.30 or later. Install a newer "
         "git, make it the first on PATH, and try again."},
    };
    for (const auto& c : cases) {
        auto scripted = std::make_shared<ScriptedCommandRunner>(c.answer);
        LoggedRunner logged(LogLevel::Standard, scripted);
        EXPECT_FALSE(probe_git_version(*logged.runner));
        EXPECT_EQ(scripted->commands().at(0), (Args{"git", "version"}));
        // The probe runs under `kGitProbeTimeout` (5 seconds), not the 60 seconds given to
        // ordinary runs.
        EXPECT_EQ(scripted->timeouts().at(0), kGitProbeTimeout);
        EXPECT_EQ(logged.cli_records().at(0)["error"], c.error);
    }
    // The floor itself passes, and an answer that names no release is no reason to refuse.
    for (const std::string answer : {"git version 2.30.0\n", "git version 2.30.2\n", "git\n"}) {
        SCOPED_TRACE(answer);
        auto scripted = std::make_shared<ScriptedCommandRunner>(finished(answer, "", 0));
        EXPECT_TRUE(probe_git_version(new_git_runner(scripted)));
    }
}

TEST(GitRunner, VersionsAreReadFromTheAnswersOfEveryPlatform) {
    struct Case {
        std::string answer;
        std::optional<GitVersion> version;
    };
    // A missing patch number reads as 0. A major number alone, a "v" prefix or another program's
    // name gives nothing. Text after the third number, such as ".windows.1" or "(Apple Git-145)",
    // is ignored.
    const std::vector<Case> cases = {
        {"git version 2.39.5\n", GitVersion{2, 39, 5}},
        {"git version 2.45.1.windows.1\r\n", GitVersion{2, 45, 1}},
        {"git version 2.39.3 (Apple Git-145)\n", GitVersion{2, 39, 3}},
        {"git version 2.30", GitVersion{2, 30, 0}},
        {"git version 2.9.5", GitVersion{2, 9, 5}},
        {"git version 2", std::nullopt},
        {"git version v2.30.1", std::nullopt},
        {"hub version 2.14.2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_git_version(c.answer), c.version) << c.answer;
    }
    // Numbers compare as numbers: 2.9 is older than the floor, 2.100 newer.
    EXPECT_LT((GitVersion{2, 9, 5}), kGitFloor);
    EXPECT_GT((GitVersion{2, 100, 0}), kGitFloor);
}

} // namespace
} // namespace wrenfold::git
