// A `CommandRunner` for unit tests of CLI readers: answers each call with the next scripted
// result (the last one again when the script runs out) and records what it was asked, so tests
// can check exact command lines, working folders and time limits without starting a process.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/process_runner.h"

namespace wrenfold::testing {

class QueuedRunner final : public CommandRunner {
public:
    struct Call {
        std::vector<std::string> command; // the program first
        std::optional<std::filesystem::path> folder;
        std::chrono::nanoseconds timeout{};
    };

    // Queues a process that printed `stdout_text` and ended with `exit_code`.
    QueuedRunner& then(std::string stdout_text, std::int32_t exit_code = 0, bool timed_out = false,
                       std::string stderr_text = {}) {
        return then_result(
            ProcessOutput{std::move(stdout_text), std::move(stderr_text), exit_code, timed_out});
    }
    QueuedRunner& then_result(ProcessResult result) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(result));
        return *this;
    }

    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<std::filesystem::path>& folder,
                                       std::chrono::nanoseconds timeout, const CancelCheck&,
                                       std::span<const EnvironmentPair>) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back(
            {std::vector<std::string>(command.begin(), command.end()), folder, timeout});
        if (script_.empty()) {
            return ProcessOutput{"", "queued runner: nothing scripted\n", 127, false};
        }
        ProcessResult next = script_.front();
        if (script_.size() > 1) {
            script_.pop_front();
        }
        return next;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<ProcessResult> script_;
    mutable std::vector<Call> calls_;
};

} // namespace wrenfold::testing
