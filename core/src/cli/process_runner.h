// Runs one child process (the Salesforce CLI, or git) to its end, a time-out or a cancellation,
// capturing both output streams. The command gateway and the git runner each hold a
// `CommandRunner`; `ProcessRunner` is the real one, tests may stand a fake in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli_error.h"
#include "model/cancel_check.h"

namespace wrenfold {

using EnvironmentPair = std::pair<std::string, std::string>;

// How a child's environment differs from the one it inherits: the `removed` names left out
// (a name ending in '*' leaves out every name that begins with the rest), then `added` set in
// order. The defaults of a run (see `CommandRunner`) come between the two.
struct EnvironmentChanges {
    std::span<const std::string> removed;
    std::span<const EnvironmentPair> added;
};

// What becomes of the processes a program left running in its process group once it has ended
// by itself. `End`: they are ended with it, so that no call goes on behind the caller's back.
// `Leave`: they are the user's (a commit hook's background job, an editor save it started) and
// run on as they would after the same command in a terminal; the run does not wait for the
// output pipes they may still hold open, and what they write there later is read and dropped. A
// time-out or a cancel of the run, or this process's end while the program runs, ends the whole
// group either way. `LeaveWithErrorFile`: as `Leave`, and the program's standard error is a file
// of this process's own rather than a pipe, read once the program has ended: what the processes
// it left write there later (git runs its hooks with their output on its standard error) never
// meets a closed pipe, not even once this process has ended. Where no such file can be made, the
// run reads standard error through a pipe as `Leave` does: only what a leftover prints after
// this process's end is lost then.
enum class Leftovers : std::uint8_t { End, Leave, LeaveWithErrorFile };

// What a finished run gives. A time-out or a non-zero exit code is data, not an error.
struct ProcessOutput {
    // The captured bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD; the bytes
    // unchanged from a runner that keeps them (see `CapturedOutput`).
    std::string stdout_text;
    std::string stderr_text;
    // The exit code; 128 + the signal number when a signal ended the process; -1 when unknown.
    std::int32_t exit_code = 0;
    bool timed_out = false;
};

using ProcessResult = std::expected<ProcessOutput, CliError>;

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // `command` holds the program (a path or a bare name) and then its arguments. The child gets
    // the inherited environment without FORCE_COLOR, then SF_DISABLE_AUTOUPDATE=1,
    // SF_SKIP_NEW_VERSION_CHECK=true and SF_DISABLE_TELEMETRY=true, then `extra_environment` in
    // order (which may override any of them).
    virtual ProcessResult
    run_with_environment(std::span<const std::string> command,
                         const std::optional<std::filesystem::path>& folder,
                         std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                         std::span<const EnvironmentPair> extra_environment) const = 0;

    // The same with `changes.removed` left out of the inherited environment as well, and what
    // the program leaves running when it ends by itself ended or left as `leftovers` says; the
    // file of `Leftovers::LeaveWithErrorFile` is made in `error_file_folder` where the system's
    // temporary folder takes none (see `platform::open_error_file`). A stand-in that starts no
    // process may keep this default, which hands on the added variables alone.
    virtual ProcessResult
    run_with_changes(std::span<const std::string> command,
                     const std::optional<std::filesystem::path>& folder,
                     std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                     const EnvironmentChanges& changes, Leftovers leftovers,
                     const std::optional<std::filesystem::path>& error_file_folder) const {
        (void)leftovers;
        (void)error_file_folder;
        return run_with_environment(command, folder, timeout, cancel, changes.added);
    }

    ProcessResult run(std::span<const std::string> command,
                      const std::optional<std::filesystem::path>& folder,
                      std::chrono::nanoseconds timeout, const CancelCheck& cancel) const {
        return run_with_environment(command, folder, timeout, cancel, {});
    }
};

// Output kept per stream. A child that prints more is ended and the run fails: the whole answer
// is held in memory, parsed and redacted, so an endless printer must not take the machine down.
// The largest real answers (record and field listings) stay well below it.
inline constexpr std::size_t kDefaultCaptureLimit = std::size_t{64} << 20;

// How the captured streams are handed back. Git prints file contents and file names that need
// not be UTF-8, and decoding would corrupt them.
// Whether a run failed because the child printed more than the capture limit (and was stopped),
// as opposed to a process that could not be started or read.
bool is_capture_limit_failure(const CliError& error);

enum class CapturedOutput : std::uint8_t { Utf8Lossy, Bytes };

// Whether a read of a process session failed because its deadline passed (the child was ended).
bool is_time_out_failure(const CliError& error);

struct RunEntry;

// A one-shot run's place among the runs under way, which `wait_for_cancelled_runs` waits for:
// taken before its child starts, left once nothing of the child's process group runs any more,
// however long that takes past the forced kill's bound. A stand-in runner that plays a child
// holds one as the real runner does.
class RunRegistration {
public:
    // None when the check says cancelled already: the run must not start then. `label` names the
    // run where it is shown (see `cancelled_runs_left`).
    static std::optional<RunRegistration> enter(const CancelCheck& cancel, std::string label);
    RunRegistration(RunRegistration&& other) noexcept;
    RunRegistration& operator=(RunRegistration&&) = delete;
    ~RunRegistration();

    // The process group of the run's child, whose running members are named with the run.
    void set_group(int group) noexcept;
    // For a run that stays registered after its call has returned (and its check may be gone):
    // what the check says now stands for it from here on.
    void outlive_check();

private:
    explicit RunRegistration(std::shared_ptr<RunEntry> entry);
    std::shared_ptr<RunEntry> entry_;
};

// Waits up to `bound` until no one-shot run started under a check that now says cancelled is left,
// each having ended its child's whole process group. A cancelled operation says so only after
// this, so that no CLI call of it goes on in an org behind the user's back. True when none is left.
bool wait_for_cancelled_runs(std::chrono::milliseconds bound);
// The cancelled runs still left, each named by its program and command words, and the ids of
// its processes still running where the system shows them: "sf org list (process 41, 57)".
std::vector<std::string> cancelled_runs_left();

// A child kept running across several exchanges, such as git's object reader: requests written to
// its standard input, answers read from its standard output as they come. A read waits at most
// until its deadline and stops as soon as the operation is cancelled; either ends the child's
// whole process group as a one-shot run's time-out or cancel does, and so does standard error
// beyond the capture limit. Nothing the child started outlives the session: finishing it, or
// dropping it unfinished, ends the group.
class ProcessSession {
public:
    using Clock = std::chrono::steady_clock;

    // Started with the environment of a one-shot run with those changes; a cancelled check keeps
    // it from starting.
    static std::expected<ProcessSession, CliError>
    start(std::span<const std::string> command, const std::optional<std::filesystem::path>& folder,
          const CancelCheck& cancel, const EnvironmentChanges& changes = {});

    ProcessSession(ProcessSession&&) noexcept;
    ProcessSession& operator=(ProcessSession&&) noexcept;
    ~ProcessSession();

    std::expected<void, CliError> write(std::string_view bytes);
    // The bytes before the next line feed, which is consumed too. A line longer than `limit`
    // fails as unreadable.
    std::expected<std::string, CliError> read_line(std::size_t limit, Clock::time_point deadline,
                                                   const CancelCheck& cancel);
    // Exactly `count` bytes appended to `out`, or read and dropped when `out` is null.
    std::expected<void, CliError> read_exact(std::size_t count, std::string* out,
                                             Clock::time_point deadline, const CancelCheck& cancel);
    // Bytes taken from standard output so far.
    std::uint64_t bytes_read() const noexcept;

    // Closes standard input and gives the child up to `timeout` to end (timed out when it does
    // not, and then ended); what is still in standard output is dropped. The output holds
    // standard error and the exit code; after an ended read, the code the group's end gave.
    ProcessOutput finish(std::chrono::nanoseconds timeout);

private:
    struct State;
    explicit ProcessSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class ProcessRunner final : public CommandRunner {
public:
    // `capture_limit`: bytes kept per stream; none means no limit.
    explicit ProcessRunner(std::optional<std::size_t> capture_limit = kDefaultCaptureLimit,
                           CapturedOutput captured = CapturedOutput::Utf8Lossy)
        : capture_limit_(capture_limit), captured_(captured) {}

    ProcessResult
    run_with_environment(std::span<const std::string> command,
                         const std::optional<std::filesystem::path>& folder,
                         std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                         std::span<const EnvironmentPair> extra_environment) const override;
    ProcessResult
    run_with_changes(std::span<const std::string> command,
                     const std::optional<std::filesystem::path>& folder,
                     std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                     const EnvironmentChanges& changes, Leftovers leftovers,
                     const std::optional<std::filesystem::path>& error_file_folder) const override;

    std::optional<std::size_t> capture_limit() const noexcept { return capture_limit_; }

private:
    std::optional<std::size_t> capture_limit_;
    CapturedOutput captured_;
};

} // namespace wrenfold
