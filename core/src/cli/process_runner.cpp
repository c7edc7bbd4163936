#include "cli/process_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "platform/process.h"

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

constexpr const char* kProcessCancelledBeforeStart =
    "Salesforce CLI process was cancelled before start";
constexpr const char* kProcessCancelled = "Salesforce CLI process was cancelled";
constexpr const char* kUnreadable = "Could not read Salesforce CLI process output";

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
    const std::shared_ptr<CaptureSignal> signal;
    const std::optional<std::size_t> limit;
};

void capture_stream(const std::shared_ptr<StreamCapture>& capture, int fd) {
    platform::set_current_thread_name("tarnwick-process-stream");
    std::array<char, kReadSize> buffer;
    while (!capture->stop.load()) {
        // A descendant may hold the pipe open for ever: wait in slices so a stop is seen.
        if (!platform::wait_readable(fd, kStopCheckInterval)) {
            continue;
        }
        auto count = platform::read_some(fd, buffer);
        if (capture->stop.load()) {
            break;
        }
        if (!count) {
            std::lock_guard lock(capture->failure_mutex);
            capture->failure = count.error();
            break;
        }
        if (*count == 0) {
            break;
        }
        std::lock_guard lock(capture->content_mutex);
        std::size_t room = capture->limit ? *capture->limit - capture->content.size() : *count;
        capture->content.append(buffer.data(), std::min(room, *count));
        if (*count > room) {
            // Stop reading: the writer gets a broken pipe and the run ends the process tree.
            capture->overflowed.store(true);
            break;
        }
    }
    platform::close_descriptor(fd);
    {
        std::lock_guard lock(capture->signal->mutex);
        capture->done.store(true);
    }
    capture->signal->changed.notify_all();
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
    bool overflowed() const { return out->overflowed.load() || err->overflowed.load(); }
};

std::expected<std::string, CliError> drain_capture(StreamCapture& capture,
                                                   Clock::time_point deadline, bool ignore_failures,
                                                   CapturedOutput captured) {
    {
        std::unique_lock lock(capture.signal->mutex);
        capture.signal->changed.wait_until(lock, deadline, [&] { return capture.done.load(); });
    }
    if (!capture.done.load()) {
        capture.stop.store(true);
    } else if (!ignore_failures) {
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

CliError overflow_error(std::size_t limit) {
    return CliError(CliProcessFailed{
        fmt::format("Salesforce CLI process printed more than {} bytes on one output stream and "
                    "was stopped",
                    limit),
        std::make_error_code(std::errc::value_too_large)});
}

} // namespace

bool is_capture_limit_failure(const CliError& error) {
    const CliProcessFailed* failed = error.get<CliProcessFailed>();
    return failed && failed->os_error == std::errc::value_too_large;
}

ProcessResult
ProcessRunner::run_with_environment(std::span<const std::string> command,
                                    const std::optional<std::filesystem::path>& folder,
                                    std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                    std::span<const EnvironmentPair> extra) const {
    check_invariant(!command.empty(), "Process command must not be empty");
    if (cancel.is_cancelled()) {
        return std::unexpected(CliError(CliCancelled{kProcessCancelledBeforeStart}));
    }

    platform::SpawnRequest request;
    request.argv.assign(command.begin(), command.end());
    request.working_folder = folder;
    // With FORCE_COLOR inherited the CLI colours its JSON, and every answer reads as malformed.
    request.removed_environment.emplace_back("FORCE_COLOR");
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
    platform::ChildProcess& child = *spawned;

    auto signal = std::make_shared<CaptureSignal>();
    Captures captures;
    try {
        captures.out = start_capture(child.take_stdout(), signal, capture_limit_);
        captures.err = start_capture(child.take_stderr(), signal, capture_limit_);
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
            return std::unexpected(CliError(CliCancelled{kProcessCancelled}));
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
    auto err = drain_capture(*captures.err, deadline, timed_out, captured_);
    if (!err) {
        return std::unexpected(std::move(err.error()));
    }
    if (captures.overflowed()) {
        // The whole group has ended already (above), whoever printed too much.
        return std::unexpected(overflow_error(*capture_limit_));
    }
    return ProcessOutput{std::move(*out), std::move(*err), exit_code, timed_out};
}

} // namespace wrenfold
