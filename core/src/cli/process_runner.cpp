#include "cli/process_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "platform/process.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{50};
constexpr milliseconds kDrainTime{500};
constexpr milliseconds kTerminateGrace{500};
// A process that outlives SIGKILL this long is stuck in the kernel; it is reaped later.
constexpr milliseconds kKillWaitBound{5000};
// How often a capture thread blocked on a held-open pipe looks at its stop flag.
constexpr milliseconds kStopCheckInterval{100};
// How often the members of an ending process group are looked at.
constexpr milliseconds kGroupCheckInterval{10};
constexpr std::size_t kReadSize = 8192;
// The most a stopped capture still reads: more than any pipe holds, so that all a program that
// has ended wrote is taken.
constexpr std::size_t kStoppedReadLimit = std::size_t{1} << 20;
// How often a group that outlived the forced kill's bound is sent SIGKILL again.
constexpr milliseconds kLingerKillInterval{1000};

constexpr const char* kProcessCancelledBeforeStart =
    "Salesforce CLI process was cancelled before start";
constexpr const char* kProcessCancelled = "Salesforce CLI process was cancelled";
constexpr const char* kUnreadable = "Could not read Salesforce CLI process output";

} // namespace

// Outside the unnamed namespace: a process session's state, declared in the header, holds them.
namespace process_capture {

// Wakes a run that waits for its capture threads.
struct CaptureSignal {
    std::mutex mutex;
    std::condition_variable changed;
};

// Shared by a run and one capture thread; either side may outlive the other.
struct StreamCapture {
    StreamCapture(std::shared_ptr<CaptureSignal> signal, std::optional<std::size_t> limit)
        : signal(std::move(signal)), limit(limit) {}

    std::mutex content_mutex;
    std::string content;
    std::mutex failure_mutex;
    std::optional<std::error_code> failure;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> overflowed{false};
    // Set once the program has ended while something it left may hold the pipe open: what is in
    // the pipe then is all of the program's output, and the capture is done once it is read.
    std::atomic<bool> settle{false};
    const std::shared_ptr<CaptureSignal> signal;
    const std::optional<std::size_t> limit;
};

} // namespace process_capture

struct RunEntry {
    // Guarded by the registry's mutex: the check is the caller's and lives as long as its call;
    // a run that outlives its call keeps instead what the check said when the call returned.
    const CancelCheck* cancel = nullptr;
    bool cancelled = false;
    std::string label;
    std::atomic<int> group{-1}; // its child's process group once started
};

namespace {

using process_capture::CaptureSignal;
using process_capture::StreamCapture;

void mark_done(StreamCapture& capture) {
    {
        std::lock_guard lock(capture.signal->mutex);
        capture.done.store(true);
    }
    capture.signal->changed.notify_all();
}

// What processes the program left write to its output after its end is no part of the answer,
// but is read and dropped until they close the pipe: their writes must not fail (nor end them
// with SIGPIPE), as they would not in the terminal the program could have been run from.
void drop_until_closed(int fd) {
    std::array<char, kReadSize> buffer;
    for (;;) {
        auto count = platform::read_some(fd, buffer);
        if (!count || *count == 0) {
            return;
        }
    }
}

void capture_stream(const std::shared_ptr<StreamCapture>& capture, int fd) {
    platform::set_current_thread_name("tarnwick-process-stream");
    std::array<char, kReadSize> buffer;
    bool dropping = false;
    std::size_t taken_since_stop = 0;
    for (;;) {
        // A descendant may hold the pipe open for ever: wait in slices so a stop is seen. Read
        // before the look at the pipe, a settle or a stop finds there everything the program
        // wrote: a stopped capture still takes what is in the pipe (a program that has ended
        // left its whole answer there, however late this thread comes to read it on a busy
        // machine), and ends once the pipe holds nothing more or a pipe's worth has come since.
        const bool settled = capture->settle.load();
        const bool stopping = capture->stop.load();
        if (!platform::wait_readable(fd,
                                     settled || stopping ? milliseconds(0) : kStopCheckInterval)) {
            if (settled || stopping) {
                dropping = settled;
                break;
            }
            continue;
        }
        auto count = platform::read_some(fd, buffer);
        if (!count) {
            std::lock_guard lock(capture->failure_mutex);
            capture->failure = count.error();
            break;
        }
        if (*count == 0) {
            break;
        }
        {
            std::lock_guard lock(capture->content_mutex);
            std::size_t room = capture->limit ? *capture->limit - capture->content.size() : *count;
            capture->content.append(buffer.data(), std::min(room, *count));
            if (*count > room) {
                // Stop reading: the writer gets a broken pipe and the run ends the process tree.
                capture->overflowed.store(true);
                break;
            }
        }
        if (stopping && (taken_since_stop += *count) >= kStoppedReadLimit) {
            // What keeps writing after the program's end is no part of its answer.
            dropping = settled;
            break;
        }
    }
    if (dropping) {
        mark_done(*capture);
        drop_until_closed(fd);
    }
    platform::close_descriptor(fd);
    mark_done(*capture);
}

std::shared_ptr<StreamCapture> start_capture(int fd, const std::shared_ptr<CaptureSignal>& signal,
                                             std::optional<std::size_t> limit) {
    auto capture = std::make_shared<StreamCapture>(signal, limit);
    std::thread([capture, fd] { capture_stream(capture, fd); }).detach();
    return capture;
}

// Waits until nothing of the child's group runs any more, or the deadline. Gives what it saw
// last; a group that cannot be watched counts as running, so that it is forced.
platform::GroupState wait_for_group_end(platform::ChildProcess& child, Clock::time_point deadline) {
    for (;;) {
        auto state = child.reap_group();
        if (!state) {
            return platform::GroupState::Running;
        }
        if (*state != platform::GroupState::Running) {
            return *state;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return platform::GroupState::Running;
        }
        auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        // While the child runs its end wakes the wait at once; after it, what it left in its
        // group is looked at again shortly.
        auto child_ended = child.reaped() ? std::expected<bool, std::error_code>(true)
                                          : child.wait_for_exit(milliseconds(0));
        if (child_ended && !*child_ended) {
            (void)child.wait_for_exit(left);
        } else {
            std::this_thread::sleep_for(std::min(kGroupCheckInterval, left));
        }
    }
}

// SIGTERM to the group, up to 500 ms for the whole group to end, then SIGKILL to the group so
// no descendant survives. The group is signalled only while a process of it is ours and not yet
// reaped: its id stays reserved then, so the signals can never reach a stranger that took it.
// Returns the child's exit code, or -1 when it could not be reaped in time.
std::int32_t kill_process_tree(platform::ChildProcess& child) {
    child.signal_group(platform::GroupSignal::Terminate);
    auto state = wait_for_group_end(child, Clock::now() + kTerminateGrace);
    if (state != platform::GroupState::Ended) {
        child.signal_group(platform::GroupSignal::Kill);
        state = wait_for_group_end(child, Clock::now() + kKillWaitBound);
    }
    if (state == platform::GroupState::Unknown) {
        // The rest of the group cannot be seen: the forced kill above ended it, and the child,
        // kept unreaped until then, is reaped now.
        (void)child.try_reap();
    }
    return child.exit_code().value_or(-1); // an unreaped child is reaped when it is let go
}

struct Captures {
    std::shared_ptr<StreamCapture> out;
    std::shared_ptr<StreamCapture> err;
    ~Captures() {
        if (out) {
            out->stop.store(true);
        }
        if (err) {
            err->stop.store(true);
        }
    }
    bool overflowed() const { return out->overflowed.load() || (err && err->overflowed.load()); }
};

std::expected<std::string, CliError> drain_capture(StreamCapture& capture,
                                                   Clock::time_point deadline, bool ignore_failures,
                                                   CapturedOutput captured) {
    {
        std::unique_lock lock(capture.signal->mutex);
        capture.signal->changed.wait_until(lock, deadline, [&] { return capture.done.load(); });
        if (!capture.done.load()) {
            // Something the program left holds the pipe open, or the thread has not yet been
            // given the time to read: stopped, it takes what the pipe holds and ends at once.
            capture.stop.store(true);
            capture.signal->changed.wait(lock, [&] { return capture.done.load(); });
        }
    }
    if (!ignore_failures) {
        std::optional<std::error_code> failure;
        {
            std::lock_guard lock(capture.failure_mutex);
            failure = std::exchange(capture.failure, std::nullopt);
        }
        if (failure) {
            return std::unexpected(CliError(CliProcessFailed{kUnreadable, *failure}));
        }
    }
    std::string bytes;
    {
        std::lock_guard lock(capture.content_mutex);
        bytes = capture.content;
    }
    if (captured == CapturedOutput::Bytes) {
        return bytes;
    }
    return decode_utf8_lossy(bytes);
}

CliError overflow_error(std::size_t limit);

// Standard error as far as the program's group wrote it into its file by now, as a capture
// keeps it; more than the limit fails as a capture that overflowed does.
std::expected<std::string, CliError> read_error_file(int fd, std::optional<std::size_t> limit,
                                                     CapturedOutput captured) {
    auto text = platform::read_error_file(fd, limit ? std::optional(*limit + 1) : std::nullopt);
    if (!text) {
        return std::unexpected(CliError(CliProcessFailed{kUnreadable, text.error()}));
    }
    if (limit && text->size() > *limit) {
        return std::unexpected(overflow_error(*limit));
    }
    return captured == CapturedOutput::Bytes ? std::move(*text) : decode_utf8_lossy(*text);
}

CliError overflow_error(std::size_t limit) {
    return CliError(CliProcessFailed{
        fmt::format("Salesforce CLI process printed more than {} bytes on one output stream and "
                    "was stopped",
                    limit),
        std::make_error_code(std::errc::value_too_large)});
}

// The one-shot runs under way, by the check each was started with; a waiter for cancelled runs
// sleeps on `ended`. Leaked: a run on a thread that outlives `main` still leaves it.
struct RunRegistry {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<RunEntry>> runs;
};

RunRegistry& run_registry() {
    static RunRegistry* const registry = new RunRegistry;
    return *registry;
}

// Under the registry's mutex.
bool is_cancelled_run(const std::shared_ptr<RunEntry>& run) {
    return run->cancel != nullptr ? run->cancel->is_cancelled() : run->cancelled;
}

// What a run is named by where it is shown: the program's file name and the words after it up to
// the first option, so that no value the command line carries (a query, a path) is shown.
std::string run_label(std::span<const std::string> command) {
    std::string label = command.empty()
                            ? std::string()
                            : platform::path_text(platform::path_from_text(command[0]).filename());
    for (std::size_t index = 1; index < command.size() && !command[index].starts_with('-');
         ++index) {
        label += ' ';
        label += command[index];
    }
    return label;
}

// Checks the run's group once more, forcing it again now and then, until nothing of it runs, and
// only then lets the run leave the registry: a process that outlived the forced kill's bound (one
// the loaded system has not yet run to its end) still belongs to the cancelled call.
void keep_until_group_ends(platform::ChildProcess child, RunRegistration registration) {
    registration.outlive_check();
    try {
        std::thread([child = std::move(child), registration = std::move(registration)]() mutable {
            platform::set_current_thread_name("wrenfold-linger");
            auto next_kill = Clock::now();
            for (;;) {
                auto state = child.reap_group();
                if (!state || *state != platform::GroupState::Running) {
                    return;
                }
                if (Clock::now() >= next_kill) {
                    child.signal_group(platform::GroupSignal::Kill);
                    next_kill = Clock::now() + kLingerKillInterval;
                }
                std::this_thread::sleep_for(kGroupCheckInterval);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to watch it: the run leaves the registry now, as it did before the bound.
    }
}

std::expected<platform::ChildProcess, CliError>
spawn_child(std::span<const std::string> command,
            const std::optional<std::filesystem::path>& folder, const EnvironmentChanges& changes,
            bool piped_input, int error_file = -1) {
    platform::SpawnRequest request;
    request.error_file = error_file;
    request.argv.assign(command.begin(), command.end());
    request.working_folder = folder;
    request.piped_input = piped_input;
    // With FORCE_COLOR inherited the CLI colours its JSON, and every answer reads as malformed.
    request.removed_environment.emplace_back("FORCE_COLOR");
    request.removed_environment.insert(request.removed_environment.end(), changes.removed.begin(),
                                       changes.removed.end());
    const std::span<const EnvironmentPair> extra = changes.added;
    request.environment.reserve(extra.size() + 3);
    request.environment.emplace_back("SF_DISABLE_AUTOUPDATE", "1");
    request.environment.emplace_back("SF_SKIP_NEW_VERSION_CHECK", "true");
    // Telemetry prints a notice on standard error and sends usage data of the user's orgs.
    request.environment.emplace_back("SF_DISABLE_TELEMETRY", "true");
    request.environment.insert(request.environment.end(), extra.begin(), extra.end());

    auto spawned = platform::spawn_process(request);
    if (!spawned) {
        return std::unexpected(CliError(CliProcessFailed{
            fmt::format("Could not start Salesforce CLI process: {}", spawned.error().message()),
            spawned.error()}));
    }
    return std::move(*spawned);
}

} // namespace

std::optional<RunRegistration> RunRegistration::enter(const CancelCheck& cancel,
                                                      std::string label) {
    RunRegistry& registry = run_registry();
    auto entry = std::make_shared<RunEntry>();
    entry->cancel = &cancel;
    entry->label = std::move(label);
    std::lock_guard lock(registry.mutex);
    if (cancel.is_cancelled()) {
        return std::nullopt;
    }
    registry.runs.push_back(entry);
    return RunRegistration(std::move(entry));
}

RunRegistration::RunRegistration(std::shared_ptr<RunEntry> entry) : entry_(std::move(entry)) {}
RunRegistration::RunRegistration(RunRegistration&& other) noexcept = default;

RunRegistration::~RunRegistration() {
    if (!entry_) {
        return;
    }
    RunRegistry& registry = run_registry();
    {
        std::lock_guard lock(registry.mutex);
        std::erase(registry.runs, entry_);
    }
    registry.ended.notify_all();
}

void RunRegistration::outlive_check() {
    if (!entry_) {
        return;
    }
    std::lock_guard lock(run_registry().mutex);
    entry_->cancelled = entry_->cancel->is_cancelled();
    entry_->cancel = nullptr;
}

void RunRegistration::set_group(int group) noexcept {
    if (entry_) {
        entry_->group.store(group);
    }
}

bool wait_for_cancelled_runs(std::chrono::milliseconds bound) {
    RunRegistry& registry = run_registry();
    std::unique_lock lock(registry.mutex);
    return registry.ended.wait_for(
        lock, bound, [&] { return std::ranges::none_of(registry.runs, is_cancelled_run); });
}

std::vector<std::string> cancelled_runs_left() {
    std::vector<std::pair<std::string, int>> runs;
    {
        RunRegistry& registry = run_registry();
        std::lock_guard lock(registry.mutex);
        for (const auto& run : registry.runs) {
            if (is_cancelled_run(run)) {
                runs.emplace_back(run->label, run->group.load());
            }
        }
    }
    std::vector<std::string> named;
    for (auto& [label, group] : runs) {
        const auto members =
            group > 0 ? platform::live_group_members(group) : std::optional<std::vector<int>>();
        if (members && !members->empty()) {
            std::vector<std::string> ids;
            for (const int member : *members) {
                ids.push_back(std::to_string(member));
            }
            label += fmt::format(" (process {})", fmt::join(ids, ", "));
        }
        named.push_back(std::move(label));
    }
    return named;
}

bool is_capture_limit_failure(const CliError& error) {
    const CliProcessFailed* failed = error.get<CliProcessFailed>();
    return failed && failed->os_error == std::errc::value_too_large;
}

ProcessResult
ProcessRunner::run_with_environment(std::span<const std::string> command,
                                    const std::optional<std::filesystem::path>& folder,
                                    std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                    std::span<const EnvironmentPair> extra) const {
    return run_with_changes(command, folder, timeout, cancel, EnvironmentChanges{{}, extra},
                            Leftovers::End, std::nullopt);
}

ProcessResult ProcessRunner::run_with_changes(
    std::span<const std::string> command, const std::optional<std::filesystem::path>& folder,
    std::chrono::nanoseconds timeout, const CancelCheck& cancel, const EnvironmentChanges& changes,
    Leftovers leftovers, const std::optional<std::filesystem::path>& error_file_folder) const {
    check_invariant(!command.empty(), "Process command must not be empty");
    // Left last, once the child's group has ended, whichever way the run ends.
    std::optional<RunRegistration> registration =
        RunRegistration::enter(cancel, run_label(command));
    if (!registration) {
        return std::unexpected(CliError(CliCancelled{kProcessCancelledBeforeStart}));
    }

    // Standard error into a file of ours, when asked: what the program leaves running may print
    // there (git runs its hooks with their output on its standard error) after our end too.
    // Where no file can be made the run still goes on, reading standard error through a pipe.
    struct ErrorFile {
        int fd = -1;
        ~ErrorFile() { platform::close_descriptor(fd); }
    } error_file;
    if (leftovers == Leftovers::LeaveWithErrorFile) {
        error_file.fd = platform::open_error_file(error_file_folder).value_or(-1);
    }
    auto spawned = spawn_child(command, folder, changes, false, error_file.fd);
    if (!spawned) {
        return std::unexpected(std::move(spawned.error()));
    }
    platform::ChildProcess& child = *spawned;
    registration->set_group(child.pid());
    // A group that outlived the forced kill's bound keeps the run registered until it has ended.
    struct Linger {
        std::optional<RunRegistration>& registration;
        platform::ChildProcess& child;
        ~Linger() {
            auto state = child.reap_group();
            if (state && *state == platform::GroupState::Running) {
                keep_until_group_ends(std::move(child), std::move(*registration));
                registration.reset();
            }
        }
    } linger{registration, child};

    auto signal = std::make_shared<CaptureSignal>();
    Captures captures;
    try {
        captures.out = start_capture(child.take_stdout(), signal, capture_limit_);
        if (error_file.fd < 0) {
            captures.err = start_capture(child.take_stderr(), signal, capture_limit_);
        }
    } catch (const std::system_error&) {
        kill_process_tree(child);
        abort_invariant("spawn stream capture thread");
    }

    const auto started = Clock::now();
    std::int32_t exit_code = -1;
    bool timed_out = false;
    for (;;) {
        if (cancel.is_cancelled()) {
            kill_process_tree(child);
            return std::unexpected(CliError(CliCancelled{kProcessCancelled, true}));
        }
        if (captures.overflowed()) {
            kill_process_tree(child);
            return std::unexpected(overflow_error(*capture_limit_));
        }
        auto ended = child.wait_for_exit(milliseconds(0));
        if (!ended) {
            kill_process_tree(child);
            return std::unexpected(CliError(CliProcessFailed{kUnreadable, ended.error()}));
        }
        if (*ended && leftovers != Leftovers::End && !captures.overflowed()) {
            // What the program left running is not ours to end: the group is let go of, and the
            // answer is the output as far as the program wrote it.
            auto reaped = child.try_reap();
            if (!reaped || !*reaped) {
                kill_process_tree(child);
                return std::unexpected(CliError(CliProcessFailed{
                    kUnreadable,
                    reaped ? std::make_error_code(std::errc::no_child_process) : reaped.error()}));
            }
            exit_code = **reaped;
            child.leave_group();
            captures.out->settle.store(true);
            if (captures.err) {
                captures.err->settle.store(true);
            }
            break;
        }
        if (*ended) {
            // No process of a call outlives it: what the program left running in its group (a
            // grandchild holding the pipes, a flood after an overflow) is ended too.
            auto group = child.reap_group();
            if (!group) {
                kill_process_tree(child);
                return std::unexpected(CliError(CliProcessFailed{kUnreadable, group.error()}));
            }
            // The child's own code: it had ended before anything was signalled.
            exit_code = *group == platform::GroupState::Ended ? child.exit_code().value_or(-1)
                                                              : kill_process_tree(child);
            break;
        }
        const auto elapsed = Clock::now() - started;
        if (elapsed >= timeout) {
            exit_code = kill_process_tree(child);
            timed_out = true;
            break;
        }
        // Wakes at once when the child ends; the slice bounds how late a cancel is seen.
        auto left = std::chrono::duration_cast<milliseconds>(timeout - elapsed) + milliseconds(1);
        (void)child.wait_for_exit(std::min(kPollInterval, left));
    }

    const auto deadline = Clock::now() + kDrainTime;
    auto out = drain_capture(*captures.out, deadline, timed_out, captured_);
    if (!out) {
        return std::unexpected(std::move(out.error()));
    }
    auto err = captures.err ? drain_capture(*captures.err, deadline, timed_out, captured_)
                            : read_error_file(error_file.fd, capture_limit_, captured_);
    if (!err) {
        return std::unexpected(std::move(err.error()));
    }
    if (captures.overflowed()) {
        // The whole group has ended already (above), whoever printed too much.
        return std::unexpected(overflow_error(*capture_limit_));
    }
    return ProcessOutput{std::move(*out), std::move(*err), exit_code, timed_out};
}

namespace {

constexpr const char* kSessionTimedOut = "Process did not answer in time and was stopped";
constexpr const char* kSessionEnded = "Process ended before it answered";
constexpr const char* kSessionLineTooLong = "Process answered with a line longer than expected";
// Standard output is read in pieces of this size; what a read does not take waits for the next.
constexpr std::size_t kSessionReadSize = std::size_t{64} << 10;

CliError session_failure(const char* text, std::errc code) {
    return CliError(CliProcessFailed{text, std::make_error_code(code)});
}

} // namespace

bool is_time_out_failure(const CliError& error) {
    const CliProcessFailed* failed = error.get<CliProcessFailed>();
    return failed && failed->os_error == std::errc::timed_out;
}

struct ProcessSession::State {
    platform::ChildProcess child;
    int input = -1;
    int output = -1;
    std::shared_ptr<process_capture::CaptureSignal> signal =
        std::make_shared<process_capture::CaptureSignal>();
    std::shared_ptr<process_capture::StreamCapture> errors;
    // Read from standard output and not yet taken: the bytes from `offset` on.
    std::string pending;
    std::size_t offset = 0;
    std::uint64_t taken = 0;
    // The leader's exit code once the session has ended the group or seen the child end.
    std::optional<std::int32_t> exit_code;

    ~State() {
        close_streams();
        end_group();
        if (errors) {
            errors->stop.store(true);
        }
    }

    void close_streams() noexcept {
        platform::close_descriptor(std::exchange(input, -1));
        platform::close_descriptor(std::exchange(output, -1));
    }

    void end_group() {
        if (!exit_code && !child.reaped()) {
            exit_code = kill_process_tree(child);
        }
    }

    // Ends the group and gives `error` back: a failed read leaves the answer stream unusable.
    std::unexpected<CliError> fail(CliError error) {
        end_group();
        return std::unexpected(std::move(error));
    }

    std::size_t available() const noexcept { return pending.size() - offset; }

    // Waits for more output until the deadline, a cancel or the end of the stream.
    std::expected<void, CliError> fill(Clock::time_point deadline, const CancelCheck& cancel) {
        if (output < 0) {
            return std::unexpected(session_failure(kSessionEnded, std::errc::broken_pipe));
        }
        for (;;) {
            if (cancel.is_cancelled()) {
                return fail(CliError(CliCancelled{kProcessCancelled, true}));
            }
            if (errors->overflowed.load()) {
                return fail(overflow_error(kDefaultCaptureLimit));
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return fail(session_failure(kSessionTimedOut, std::errc::timed_out));
            }
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
            if (!platform::wait_readable(output, std::min(kPollInterval, left))) {
                continue;
            }
            // What was taken goes, so that a stream of answers never grows the buffer; the
            // output is read straight behind what is left.
            pending.erase(0, std::exchange(offset, 0));
            const std::size_t kept = pending.size();
            std::expected<std::size_t, std::error_code> count;
            pending.resize_and_overwrite(kept + kSessionReadSize, [&](char* data, std::size_t) {
                count = platform::read_some(output, std::span<char>(data + kept, kSessionReadSize));
                return kept + count.value_or(0);
            });
            if (!count) {
                return fail(CliError(CliProcessFailed{kUnreadable, count.error()}));
            }
            if (*count == 0) {
                // The child closed its output, most likely by ending: `finish` tells how.
                return std::unexpected(session_failure(kSessionEnded, std::errc::broken_pipe));
            }
            return {};
        }
    }
};

ProcessSession::ProcessSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessSession::ProcessSession(ProcessSession&&) noexcept = default;
ProcessSession& ProcessSession::operator=(ProcessSession&&) noexcept = default;
ProcessSession::~ProcessSession() = default;

std::expected<ProcessSession, CliError>
ProcessSession::start(std::span<const std::string> command,
                      const std::optional<std::filesystem::path>& folder, const CancelCheck& cancel,
                      const EnvironmentChanges& changes) {
    check_invariant(!command.empty(), "Process command must not be empty");
    if (cancel.is_cancelled()) {
        return std::unexpected(CliError(CliCancelled{kProcessCancelledBeforeStart}));
    }
    auto spawned = spawn_child(command, folder, changes, true);
    if (!spawned) {
        return std::unexpected(std::move(spawned.error()));
    }
    auto state = std::make_unique<State>();
    state->child = std::move(*spawned);
    state->input = state->child.take_stdin();
    state->output = state->child.take_stdout();
    try {
        state->errors =
            start_capture(state->child.take_stderr(), state->signal, kDefaultCaptureLimit);
    } catch (const std::system_error&) {
        state->end_group();
        abort_invariant("spawn stream capture thread");
    }
    return ProcessSession(std::move(state));
}

std::expected<void, CliError> ProcessSession::write(std::string_view bytes) {
    if (state_->input < 0) {
        return std::unexpected(session_failure(kSessionEnded, std::errc::broken_pipe));
    }
    if (const std::error_code failed = platform::write_all(state_->input, bytes)) {
        return std::unexpected(CliError(CliProcessFailed{kSessionEnded, failed}));
    }
    return {};
}

std::expected<std::string, CliError> ProcessSession::read_line(std::size_t limit,
                                                               Clock::time_point deadline,
                                                               const CancelCheck& cancel) {
    State& state = *state_;
    std::size_t searched = state.offset;
    for (;;) {
        const std::size_t end = state.pending.find('\n', searched);
        if (end != std::string::npos && end - state.offset <= limit) {
            std::string line = state.pending.substr(state.offset, end - state.offset);
            state.offset = end + 1;
            state.taken += line.size() + 1;
            return line;
        }
        if (state.available() > limit) {
            return state.fail(session_failure(kSessionLineTooLong, std::errc::bad_message));
        }
        searched = state.pending.size();
        const std::size_t kept = state.offset;
        if (auto more = state.fill(deadline, cancel); !more) {
            return std::unexpected(std::move(more.error()));
        }
        // `fill` drops the bytes taken before it, moving the rest to the front.
        if (state.offset != kept) {
            searched -= kept - state.offset;
        }
    }
}

std::expected<void, CliError> ProcessSession::read_exact(std::size_t count, std::string* out,
                                                         Clock::time_point deadline,
                                                         const CancelCheck& cancel) {
    State& state = *state_;
    while (count > 0) {
        if (state.available() == 0) {
            if (auto more = state.fill(deadline, cancel); !more) {
                return std::unexpected(std::move(more.error()));
            }
            continue;
        }
        const std::size_t piece = std::min(count, state.available());
        if (out != nullptr) {
            out->append(state.pending, state.offset, piece);
        }
        state.offset += piece;
        state.taken += piece;
        count -= piece;
    }
    return {};
}

std::uint64_t ProcessSession::bytes_read() const noexcept {
    return state_->taken;
}

ProcessOutput ProcessSession::finish(std::chrono::nanoseconds timeout) {
    State& state = *state_;
    // Standard output closes too: a child blocked on printing an answer nobody reads ends on
    // the broken pipe rather than at the time-out.
    state.close_streams();
    bool timed_out = false;
    if (!state.exit_code) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto now = Clock::now();
            const auto left =
                now >= deadline
                    ? milliseconds(0)
                    : std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
            auto ended = state.child.wait_for_exit(std::min(kPollInterval, left));
            if (ended && *ended) {
                // What the program left running in its group ends with it; its own code stands.
                auto group = state.child.reap_group();
                state.exit_code = group && *group == platform::GroupState::Ended
                                      ? state.child.exit_code().value_or(-1)
                                      : kill_process_tree(state.child);
                break;
            }
            if (!ended || now >= deadline) {
                timed_out = ended && !*ended;
                state.end_group();
                break;
            }
        }
    }
    auto errors =
        drain_capture(*state.errors, Clock::now() + kDrainTime, timed_out, CapturedOutput::Bytes);
    return ProcessOutput{
        {}, errors ? std::move(*errors) : std::string(), state.exit_code.value_or(-1), timed_out};
}

} // namespace wrenfold
