// The one way the system runs git: `git -C <folder> --literal-pathspecs ...` (`commit` and
// `worktree add`, which name no pathspec and run the user's hooks, without the option, so the
// hooks see the user's git) as a child process with a fixed time-out, ended early only when the
// operation it serves is cancelled, one "cli" session-log record per run, and the user-facing text
// of a failed run. No run takes the repository, index or pathspec settings of the server's own
// environment. Built once by the server assembly and shared read-only by every repository command
// and git port.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/process_runner.h"
#include "logging/session_logger.h"

namespace wrenfold::git {

inline constexpr std::chrono::seconds kGitTimeout{60};
inline constexpr std::chrono::seconds kGitProbeTimeout{5};
// Characters kept of a failure detail.
inline constexpr std::size_t kGitDetailLimit = 2048;

// A git release, as `git version` names it.
struct GitVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    auto operator<=>(const GitVersion&) const = default;
};

// The oldest git the system works with (Debian 11's): every option it gives git is at least that
// old. An older git would fail at the first newer option with a text of its own.
inline constexpr GitVersion kGitFloor{2, 30, 0};

// A completed run, whatever its exit code. The streams are what the command runner captured:
// the raw bytes from a runner made with `CapturedOutput::Bytes`, as the assembly's is.
struct GitOutput {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;

    bool operator==(const GitOutput&) const = default;
};

// `OutputTooLarge`: the child printed more than the command runner keeps and was stopped. It is
// no start failure: git worked, the answer (a large blob, say) was only too big to hold.
// `Ended`: a git kept running for several requests (`GitSession`) ended before it answered; the
// message is what it said, as for a failed run.
enum class GitRunErrorKind : std::uint8_t {
    StartFailed = 0,
    TimedOut = 1,
    Cancelled = 2,
    OutputTooLarge = 3,
    Ended = 4,
};

struct GitRunError {
    GitRunErrorKind kind = GitRunErrorKind::StartFailed;
    std::string message;

    const std::string& text() const noexcept { return message; }
    bool operator==(const GitRunError&) const = default;
};

GitRunError make_git_run_error(GitRunErrorKind kind);

using GitRunResult = std::expected<GitOutput, GitRunError>;

// Immutable after assembly; safe to use from several threads at once.
class GitRunner {
public:
    GitRunner(std::string program, std::shared_ptr<const CommandRunner> runner,
              std::shared_ptr<SessionLogger> logger)
        : program_(std::move(program)), runner_(std::move(runner)), logger_(std::move(logger)) {}

    const std::string& program() const noexcept { return program_; }
    const CommandRunner& command_runner() const noexcept { return *runner_; }
    SessionLogger& session_logger() const noexcept { return *logger_; }
    std::chrono::nanoseconds timeout() const noexcept { return timeout_; }
    const std::optional<std::filesystem::path>& error_file_folder() const noexcept {
        return error_file_folder_;
    }

private:
    friend GitRunner with_session_logger(GitRunner runner, std::shared_ptr<SessionLogger> logger);
    friend GitRunner with_error_file_folder(GitRunner runner, std::filesystem::path folder);
    // The same runner with another time limit per run; tests use it to reach the time-out quickly.
    GitRunner with_git_timeout(GitRunner runner, std::chrono::nanoseconds timeout);
    friend GitRunner with_git_timeout(GitRunner runner, std::chrono::nanoseconds timeout);

    std::string program_;
    std::shared_ptr<const CommandRunner> runner_;
    std::shared_ptr<SessionLogger> logger_;
    std::chrono::nanoseconds timeout_ = kGitTimeout;
    // Where a run that may start a hook takes the file for git's standard error when the system's
    // temporary folder takes none.
    std::optional<std::filesystem::path> error_file_folder_;
    // Set once a version probe found the git new enough; shared by the copies of the runner.
    std::shared_ptr<std::atomic<bool>> floor_met_ = std::make_shared<std::atomic<bool>>(false);

    friend std::optional<std::string> git_floor_failure(const GitRunner& runner);
};

// Program "git" and a private logger that writes nothing until the shared one is installed.
GitRunner new_git_runner(std::shared_ptr<const CommandRunner> runner);
GitRunner with_session_logger(GitRunner runner, std::shared_ptr<SessionLogger> logger);
// The same runner taking the file its hooks' messages go to (see `Leftovers::LeaveWithErrorFile`)
// in `folder` where the system's temporary folder takes none: a folder of the server's own that
// only its user may enter, made before the runs that need it.
GitRunner with_error_file_folder(GitRunner runner, std::filesystem::path folder);

// Runs git in `folder` with the arguments (the sub-command first). A non-zero exit code is data;
// only a start failure, a time-out or a cancellation reported by the runner is an error.
GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments);
// The same for a run on behalf of an operation that can be cancelled: a cancelled check keeps git
// from starting, and ends a running git (and the hooks it started) as soon as it reports it.
// Once git has ended by itself, what its hooks left running in the background runs on.
GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments, const CancelCheck& cancel);
// The same with variables added to git's environment (another index file, say); the hooks git
// starts see them too.
GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments, const CancelCheck& cancel,
                     std::span<const EnvironmentPair> environment);

// Whose settings a run reads. `Own`: those of a repository the system made and configured for
// itself, and nothing the server's environment lays over them.
enum class GitSettings : std::uint8_t { User = 0, Own = 1 };

// A git kept running for several requests on behalf of one operation (`cat-file --batch`): started
// as a run is, each answer read within the runner's time-out from the moment its request was sent,
// and ended, with everything it started, as soon as the operation is cancelled or a read fails.
// It writes one "cli" record when it ends, with the number of requests it answered.
class GitSession {
public:
    static std::expected<GitSession, GitRunError> start(const GitRunner& runner,
                                                        const std::filesystem::path& folder,
                                                        std::span<const std::string> arguments,
                                                        const CancelCheck& cancel,
                                                        GitSettings settings = GitSettings::User);
    GitSession(GitSession&&) noexcept;
    GitSession& operator=(GitSession&&) = delete;
    // Finishes the session when that was not done.
    ~GitSession();

    // Sends one request; its answer is read within the time-out from now.
    std::expected<void, GitRunError> send(std::string_view request);
    // Sends `count` requests at once (their lines one after the other); each answer is read
    // within the time-out from now. Git answers in request order: the answers of requests sent
    // earlier are read first.
    std::expected<void, GitRunError> send_many(std::string_view requests, std::size_t count);
    // The answer's next line without its line feed; a longer line than `limit` is a failure.
    std::expected<std::string, GitRunError> read_line(std::size_t limit);
    // The answer's next `count` bytes appended to `out`, or dropped when `out` is null.
    std::expected<void, GitRunError> read_exact(std::size_t count, std::string* out);
    // One more request answered, for the record; the next answer is the next request's.
    void count_answer() noexcept;

    // Ends git (standard input closed, within the time-out) and writes the record; once.
    void finish();

private:
    GitSession(const GitRunner& runner, const std::filesystem::path& folder,
               std::span<const std::string> arguments, const CancelCheck& cancel,
               ProcessSession process);
    // Maps a failed read or write; a child that ended is finished here for what it said.
    GitRunError failure(const CliError& error);
    std::chrono::steady_clock::time_point answer_deadline() const;

    const GitRunner* runner_;
    std::filesystem::path folder_;
    std::vector<std::string> arguments_;
    const CancelCheck* cancel_;
    std::optional<ProcessSession> process_;
    std::chrono::steady_clock::time_point started_;
    // When the answers of the requests not yet answered are due, oldest first; the last due time
    // stands when none is left.
    std::deque<std::chrono::steady_clock::time_point> deadlines_;
    std::chrono::steady_clock::time_point deadline_;
    std::uint64_t answers_ = 0;
    std::optional<GitRunError> failed_;
    std::optional<GitOutput> ended_;
};

// True when `git version` starts, ends within 5 seconds, exits with 0 and names no version older
// than the floor (an answer without a version passes).
bool probe_git_version(const GitRunner& runner);

// The version in `git version`'s answer ("git version 2.39.5", "git version 2.45.1.windows.1",
// "git version 2.39.3 (Apple Git-145)"); nothing when it names none.
std::optional<GitVersion> parse_git_version(std::string_view answer);

// What the user is told of a git older than the floor.
std::string git_below_floor_text(const GitVersion& version);

// The text of `git_below_floor_text` when the git on PATH answers a version older than the floor;
// nothing when it is new enough, names no version, or does not answer (the runs that follow say
// so in their own words). Only a git below the floor is asked again (the user may install
// another meanwhile): the runner asks once otherwise.
std::optional<std::string> git_floor_failure(const GitRunner& runner);

// The detail of a failed run for the user: standard error (else standard output) trimmed, URL
// credentials, session ids and secret values removed, the given local paths and any other absolute
// path reduced to last names, made one line, at most 2048 characters. Empty when both streams are
// blank.
std::string describe_git_failure(const GitOutput& output,
                                 std::span<const std::filesystem::path> paths);
// The same, but never empty: a failed run with silent streams is named by its exit code, so that
// it never reads as an empty message or an "ok" record.
std::string git_failure_text(const GitOutput& output, std::span<const std::filesystem::path> paths);

// A reported cancellation becomes Cancelled, output beyond the capture limit OutputTooLarge, every
// other runner failure StartFailed. The operating system's reason is dropped.
GitRunError map_git_start_error(const CliError& error);

// "git" and the leading words of the arguments (up to the first option); "git" alone without.
std::string git_command_label(std::string_view program, std::span<const std::string> arguments);
// The arguments as the detailed log shows them: URL credentials and secrets removed, the
// repository folder named by its last name, any other absolute path cut to its last segment.
std::vector<std::string> git_log_arguments(std::span<const std::string> arguments,
                                           const std::filesystem::path& folder);

} // namespace wrenfold::git
