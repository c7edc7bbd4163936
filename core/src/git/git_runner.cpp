#include "git/git_runner.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "cli/command_gateway.h"
#include "domain/unicode_text.h"
#include "git/sanitize.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStartFailed = "Could not start the git process.";
constexpr std::string_view kGitTimedOut = "The git command timed out.";
constexpr std::string_view kGitCancelled = "The git command was cancelled.";
constexpr std::string_view kGitEnded = "The git command ended before it answered.";
constexpr std::string_view kOutputTooLarge =
    "The git command printed more than the server keeps of one answer and was stopped.";

std::chrono::nanoseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

bool detailed(const SessionLogger& logger) {
    return session_log_level(logger) == LogLevel::Detailed;
}

// The label names the command; like the logged arguments it never carries URL credentials or
// the repository folder's absolute path, nor any other absolute path among its words (the
// temporary worktree of "worktree add").
std::string redacted_label(const GitRunner& runner, std::span<const std::string> arguments,
                           const std::filesystem::path& folder) {
    return shorten_absolute_paths(replace_repository_path(
        strip_url_credentials(git_command_label(runner.program(), arguments)), folder));
}

// The commands that run the user's hooks and name no path of the system's: git would hand
// "--literal-pathspecs" on to the hooks (as GIT_LITERAL_PATHSPECS), and a hook's own pattern
// ("git diff --cached -- '*.cls'") would then match nothing.
bool runs_user_hooks(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return false;
    }
    return arguments[0] == "commit" ||
           (arguments[0] == "worktree" && arguments.size() > 1 && arguments[1] == "add");
}

// The runs that may start a hook of the user's: `commit` and `worktree add` (their own hooks),
// `update-ref` (reference-transaction) and the index writes `update-index` and `reset`
// (post-index-change). Git runs a hook with its output on git's standard error, so that is where
// what a hook leaves running prints: a file of the server's own there, rather than a pipe, lets
// such a job print on to its end after the server has read git's messages, or has ended.
bool may_start_hooks(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        return false;
    }
    const std::string& command = arguments[0];
    return runs_user_hooks(arguments) || command == "update-ref" || command == "update-index" ||
           command == "reset";
}

std::vector<std::string> git_command_line(const GitRunner& runner,
                                          const std::filesystem::path& folder,
                                          std::span<const std::string> arguments) {
    std::vector<std::string> command;
    command.reserve(arguments.size() + 4);
    command.push_back(runner.program());
    command.emplace_back("-C");
    // The folder's own bytes: a lossy text would send git to a different folder.
    command.push_back(platform::path_text(folder));
    if (!runs_user_hooks(arguments)) {
        command.emplace_back("--literal-pathspecs");
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// What of the server's own environment a run leaves out: variables that would send git to another
// repository, index or object store than the folder the run names, or read the paths the
// system hands over as other pathspecs than it wrote. A run then sets its own (another index
// file, a scratch work tree); what git hands on to the hooks it starts is git's affair. A
// repository of the system's own also leaves out the settings laid over its configuration
// file (`git -c`, GIT_CONFIG_COUNT and its keys, another global or system file).
std::span<const std::string> left_out_variables(GitSettings settings) {
    static const std::vector<std::string> user = {"GIT_DIR",
                                                  "GIT_WORK_TREE",
                                                  "GIT_INDEX_FILE",
                                                  "GIT_OBJECT_DIRECTORY",
                                                  "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                  "GIT_COMMON_DIR",
                                                  "GIT_NAMESPACE",
                                                  "GIT_LITERAL_PATHSPECS",
                                                  "GIT_GLOB_PATHSPECS",
                                                  "GIT_NOGLOB_PATHSPECS",
                                                  "GIT_ICASE_PATHSPECS"};
    static const std::vector<std::string> own = [] {
        std::vector<std::string> all = user;
        all.emplace_back("GIT_CONFIG_*");
        return all;
    }();
    return settings == GitSettings::Own ? own : user;
}

// The record of a run or session that began at `started`, before its outcome is known.
CliCallRecord new_record(const GitRunner& runner, const std::filesystem::path& folder,
                         std::span<const std::string> arguments, Clock::time_point started) {
    CliCallRecord record;
    record.duration = since(started);
    record.command = redacted_label(runner, arguments, folder);
    if (detailed(runner.session_logger())) {
        record.argv = git_log_arguments(arguments, folder);
    }
    return record;
}

} // namespace

GitRunError make_git_run_error(GitRunErrorKind kind) {
    switch (kind) {
    case GitRunErrorKind::TimedOut:
        return {kind, std::string(kGitTimedOut)};
    case GitRunErrorKind::Cancelled:
        return {kind, std::string(kGitCancelled)};
    case GitRunErrorKind::OutputTooLarge:
        return {kind, std::string(kOutputTooLarge)};
    case GitRunErrorKind::Ended:
        return {kind, std::string(kGitEnded)};
    case GitRunErrorKind::StartFailed:
        break;
    }
    return {GitRunErrorKind::StartFailed, std::string(kStartFailed)};
}

GitRunner new_git_runner(std::shared_ptr<const CommandRunner> runner) {
    return GitRunner("git", std::move(runner), new_disabled_session_logger());
}

GitRunner with_session_logger(GitRunner runner, std::shared_ptr<SessionLogger> logger) {
    if (logger) {
        runner.logger_ = std::move(logger);
    }
    return runner;
}

GitRunner with_error_file_folder(GitRunner runner, std::filesystem::path folder) {
    runner.error_file_folder_ = std::move(folder);
    return runner;
}

GitRunner with_git_timeout(GitRunner runner, std::chrono::nanoseconds timeout) {
    runner.timeout_ = timeout;
    return runner;
}

GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments) {
    return run_git(runner, folder, arguments, NeverCancelled{});
}

GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments, const CancelCheck& cancel) {
    return run_git(runner, folder, arguments, cancel, {});
}

GitRunResult run_git(const GitRunner& runner, const std::filesystem::path& folder,
                     std::span<const std::string> arguments, const CancelCheck& cancel,
                     std::span<const EnvironmentPair> environment) {
    const std::vector<std::string> command = git_command_line(runner, folder, arguments);
    const auto started = Clock::now();
    // What the user's hooks start in the background is theirs, as with git in a terminal.
    ProcessResult result = runner.command_runner().run_with_changes(
        command, std::nullopt, runner.timeout(), cancel,
        EnvironmentChanges{left_out_variables(GitSettings::User), environment},
        may_start_hooks(arguments) ? Leftovers::LeaveWithErrorFile : Leftovers::Leave,
        runner.error_file_folder());

    CliCallRecord record = new_record(runner, folder, arguments, started);
    SessionLogger& logger = runner.session_logger();

    GitRunResult answer;
    if (!result) {
        GitRunError error = map_git_start_error(result.error());
        record.error = error.message;
        answer = std::unexpected(std::move(error));
    } else {
        record.exit_code = result->exit_code;
        record.stdout_bytes = result->stdout_text.size();
        record.stderr_bytes = result->stderr_text.size();
        if (result->timed_out) {
            record.timed_out = true;
            record.error = std::string(kGitTimedOut);
            answer = std::unexpected(make_git_run_error(GitRunErrorKind::TimedOut));
        } else {
            GitOutput output{std::move(result->stdout_text), std::move(result->stderr_text),
                             result->exit_code};
            if (output.exit_code != 0) {
                const std::filesystem::path paths[] = {folder};
                record.error = git_failure_text(output, paths);
            }
            answer = std::move(output);
        }
    }
    log_cli_call(logger, std::move(record));
    return answer;
}

std::expected<GitSession, GitRunError> GitSession::start(const GitRunner& runner,
                                                         const std::filesystem::path& folder,
                                                         std::span<const std::string> arguments,
                                                         const CancelCheck& cancel,
                                                         GitSettings settings) {
    const auto started = Clock::now();
    auto process =
        ProcessSession::start(git_command_line(runner, folder, arguments), std::nullopt, cancel,
                              EnvironmentChanges{left_out_variables(settings), {}});
    if (!process) {
        CliCallRecord record = new_record(runner, folder, arguments, started);
        GitRunError error = map_git_start_error(process.error());
        record.error = error.message;
        log_cli_call(runner.session_logger(), std::move(record));
        return std::unexpected(std::move(error));
    }
    return GitSession(runner, folder, arguments, cancel, std::move(*process));
}

GitSession::GitSession(const GitRunner& runner, const std::filesystem::path& folder,
                       std::span<const std::string> arguments, const CancelCheck& cancel,
                       ProcessSession process)
    : runner_(&runner), folder_(folder), arguments_(arguments.begin(), arguments.end()),
      cancel_(&cancel), process_(std::move(process)), started_(Clock::now()),
      deadline_(started_ + runner.timeout()) {}

GitSession::GitSession(GitSession&& other) noexcept
    : runner_(other.runner_), folder_(std::move(other.folder_)),
      arguments_(std::move(other.arguments_)), cancel_(other.cancel_),
      process_(std::exchange(other.process_, std::nullopt)), started_(other.started_),
      deadlines_(std::move(other.deadlines_)), deadline_(other.deadline_), answers_(other.answers_),
      failed_(std::move(other.failed_)), ended_(std::move(other.ended_)) {}

GitSession::~GitSession() {
    finish();
}

std::expected<void, GitRunError> GitSession::send(std::string_view request) {
    return send_many(request, 1);
}

std::expected<void, GitRunError> GitSession::send_many(std::string_view requests,
                                                       std::size_t count) {
    if (failed_) {
        return std::unexpected(*failed_);
    }
    if (cancel_->is_cancelled()) {
        failed_ = make_git_run_error(GitRunErrorKind::Cancelled);
        finish();
        return std::unexpected(*failed_);
    }
    deadline_ = Clock::now() + runner_->timeout();
    deadlines_.insert(deadlines_.end(), count, deadline_);
    if (auto written = process_->write(requests); !written) {
        return std::unexpected(failure(written.error()));
    }
    return {};
}

void GitSession::count_answer() noexcept {
    ++answers_;
    if (!deadlines_.empty()) {
        deadlines_.pop_front();
    }
}

std::chrono::steady_clock::time_point GitSession::answer_deadline() const {
    return deadlines_.empty() ? deadline_ : deadlines_.front();
}

std::expected<std::string, GitRunError> GitSession::read_line(std::size_t limit) {
    if (failed_) {
        return std::unexpected(*failed_);
    }
    auto line = process_->read_line(limit, answer_deadline(), *cancel_);
    if (!line) {
        return std::unexpected(failure(line.error()));
    }
    return std::move(*line);
}

std::expected<void, GitRunError> GitSession::read_exact(std::size_t count, std::string* out) {
    if (failed_) {
        return std::unexpected(*failed_);
    }
    if (auto read = process_->read_exact(count, out, answer_deadline(), *cancel_); !read) {
        return std::unexpected(failure(read.error()));
    }
    return {};
}

GitRunError GitSession::failure(const CliError& error) {
    if (error.kind() == CliError::Kind::Cancelled) {
        failed_ = make_git_run_error(GitRunErrorKind::Cancelled);
    } else if (is_time_out_failure(error)) {
        failed_ = make_git_run_error(GitRunErrorKind::TimedOut);
    } else if (is_capture_limit_failure(error)) {
        failed_ = make_git_run_error(GitRunErrorKind::OutputTooLarge);
    } else {
        // Git closed its answers (or they could not be read): what it said tells why.
        finish();
        const std::filesystem::path paths[] = {folder_};
        failed_ = ended_ ? GitRunError{GitRunErrorKind::Ended, git_failure_text(*ended_, paths)}
                         : make_git_run_error(GitRunErrorKind::Ended);
        return *failed_;
    }
    finish();
    return *failed_;
}

void GitSession::finish() {
    if (!process_ || ended_) {
        return;
    }
    ProcessOutput output = process_->finish(runner_->timeout());
    CliCallRecord record = new_record(*runner_, folder_, arguments_, started_);
    record.exit_code = output.exit_code;
    record.stdout_bytes = process_->bytes_read();
    record.stderr_bytes = output.stderr_text.size();
    record.objects = answers_;
    ended_ = GitOutput{{}, std::move(output.stderr_text), output.exit_code};
    const std::filesystem::path paths[] = {folder_};
    if (failed_) {
        record.timed_out = failed_->kind == GitRunErrorKind::TimedOut;
        record.error = failed_->message;
    } else if (output.timed_out) {
        record.timed_out = true;
        record.error = std::string(kGitTimedOut);
    } else if (ended_->exit_code != 0) {
        record.error = git_failure_text(*ended_, paths);
    }
    log_cli_call(runner_->session_logger(), std::move(record));
}

namespace {

struct ProbeAnswer {
    bool answered = false; // started, ended in time, exit code 0
    std::optional<GitVersion> version;
};

ProbeAnswer probe_git(const GitRunner& runner) {
    const std::vector<std::string> command = {runner.program(), "version"};
    const std::vector<std::string> arguments = {"version"};
    const auto started = Clock::now();
    const NeverCancelled never;
    ProcessResult result = runner.command_runner().run_with_changes(
        command, std::nullopt, kGitProbeTimeout, never, {left_out_variables(GitSettings::User), {}},
        Leftovers::End, std::nullopt);

    CliCallRecord record;
    record.duration = since(started);
    record.command = git_command_label(runner.program(), arguments);
    SessionLogger& logger = runner.session_logger();
    if (detailed(logger)) {
        record.argv = arguments;
    }
    ProbeAnswer answer;
    if (!result) {
        record.error = map_git_start_error(result.error()).message;
    } else {
        record.exit_code = result->exit_code;
        record.stdout_bytes = result->stdout_text.size();
        record.stderr_bytes = result->stderr_text.size();
        const GitOutput output{result->stdout_text, result->stderr_text, result->exit_code};
        std::string detail = describe_git_failure(output, {});
        if (result->timed_out) {
            record.timed_out = true;
            record.error = detail.empty() ? std::string(kGitTimedOut) : std::move(detail);
        } else if (result->exit_code != 0) {
            record.error = detail.empty()
                               ? fmt::format("The git version probe exited with code {} and no "
                                             "output.",
                                             result->exit_code)
                               : std::move(detail);
        } else {
            answer.answered = true;
            answer.version = parse_git_version(result->stdout_text);
            if (answer.version && *answer.version < kGitFloor) {
                record.error = git_below_floor_text(*answer.version);
            }
        }
    }
    log_cli_call(logger, std::move(record));
    return answer;
}

} // namespace

bool probe_git_version(const GitRunner& runner) {
    const ProbeAnswer answer = probe_git(runner);
    return answer.answered && !(answer.version && *answer.version < kGitFloor);
}

std::optional<GitVersion> parse_git_version(std::string_view answer) {
    constexpr std::string_view kLead = "git version ";
    answer = trim_white_space(answer);
    if (!answer.starts_with(kLead)) {
        return std::nullopt;
    }
    answer.remove_prefix(kLead.size());
    GitVersion version;
    int* const parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t read = 0;
    for (int* part : parts) {
        const auto [end, error] =
            std::from_chars(answer.data(), answer.data() + answer.size(), *part);
        if (error != std::errc{}) {
            break;
        }
        ++read;
        answer.remove_prefix(static_cast<std::size_t>(end - answer.data()));
        if (!answer.starts_with('.')) {
            break;
        }
        answer.remove_prefix(1);
    }
    // A major and a minor at least: "git version 2" names no release.
    if (read < 2) {
        return std::nullopt;
    }
    return version;
}

std::string git_below_floor_text(const GitVersion& version) {
    return fmt::format("The git on PATH is version {}.{}.{}, and this needs git {}.{} or later. "
                       "Install a newer git, make it the first on PATH, and try again.",
                       version.major, version.minor, version.patch, kGitFloor.major,
                       kGitFloor.minor);
}

std::optional<std::string> git_floor_failure(const GitRunner& runner) {
    if (runner.floor_met_->load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    const ProbeAnswer answer = probe_git(runner);
    if (answer.version && *answer.version < kGitFloor) {
        return git_below_floor_text(*answer.version);
    }
    // A git that does not answer is not asked again either: the run that follows fails in its own
    // words, and a hanging one would cost its time-out on every request.
    runner.floor_met_->store(true, std::memory_order_relaxed);
    return std::nullopt;
}

std::string describe_git_failure(const GitOutput& output,
                                 std::span<const std::filesystem::path> paths) {
    std::string_view chosen = trim_white_space(output.stderr_text);
    if (chosen.empty()) {
        chosen = trim_white_space(output.stdout_text);
    }
    if (chosen.empty()) {
        return {};
    }
    std::string text = strip_url_credentials(decode_utf8_lossy(chosen));
    // A hook, a credential helper or a remote may print session ids and tokens: they are hidden
    // as on every screen, here while the lines are still apart (a secret's value ends with its
    // line), so the log record and the screen carry the same text.
    text = redact_secret_assignments(text);
    text = redact_local_paths(text, paths);
    text = shorten_absolute_paths(text);
    text = replace_control_characters(text);
    return std::string(first_characters(text, kGitDetailLimit));
}

std::string git_failure_text(const GitOutput& output,
                             std::span<const std::filesystem::path> paths) {
    std::string detail = describe_git_failure(output, paths);
    if (!detail.empty()) {
        return detail;
    }
    return fmt::format("git exited with code {}.", output.exit_code);
}

GitRunError map_git_start_error(const CliError& error) {
    if (error.kind() == CliError::Kind::Cancelled) {
        return make_git_run_error(GitRunErrorKind::Cancelled);
    }
    if (is_capture_limit_failure(error)) {
        return make_git_run_error(GitRunErrorKind::OutputTooLarge);
    }
    return make_git_run_error(GitRunErrorKind::StartFailed);
}

std::string git_command_label(std::string_view program, std::span<const std::string> arguments) {
    std::string words = command_words(arguments);
    std::string label(program);
    if (!words.empty() || (!arguments.empty() && arguments.front().empty())) {
        label += ' ';
        label += words;
    }
    return label;
}

std::vector<std::string> git_log_arguments(std::span<const std::string> arguments,
                                           const std::filesystem::path& folder) {
    std::vector<std::string> out;
    out.reserve(arguments.size());
    // Any other absolute path (the temporary worktree in the workspace) is cut to its last name
    // too, as the command label is.
    for (const auto& argument : arguments) {
        out.push_back(shorten_absolute_paths(replace_repository_path(
            redact_secret_assignments(strip_url_credentials(argument)), folder)));
    }
    return out;
}

} // namespace wrenfold::git
