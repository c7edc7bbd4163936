// Helpers for the tests of the git modules: temporary repositories made with the real git, a
// scripted command runner for the failures real git cannot be made to show (a missing program,
// a time-out), and the "cli" records a run wrote. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/process_runner.h"
#include "git/git_runner.h"
#include "logging/memory_log_sink.h"
#include "support/scratch_folder.h"

namespace wrenfold::git::testing {

inline constexpr std::chrono::seconds kSetupTimeout{60};

// Runs git for setting up a fixture, with a fixed identity and without system configuration.
// `may_fail`: a non-zero exit (a merge that conflicts on purpose) is expected.
inline std::string setup_git(const std::filesystem::path& folder,
                             std::vector<std::string> arguments, bool may_fail = false) {
    std::vector<std::string> command = {"git", "-C", folder.native()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const EnvironmentPair environment[] = {
        {"GIT_AUTHOR_NAME", "Test"},    {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
        {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    const ProcessRunner runner;
    auto result = runner.run_with_environment(command, std::nullopt, kSetupTimeout,
                                              NeverCancelled{}, environment);
    if (!result || (result->exit_code != 0 && !may_fail)) {
        ADD_FAILURE() << "git setup failed: " << command[3] << ": "
                      << (result ? result->stderr_text : result.error().text());
        return {};
    }
    return result->stdout_text;
}

inline void write_file(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
}

// `head` ("/"-ended) and folders of 99 letters below it, "/"-ended, `length` bytes in all: with a
// repository's or worktree's own path in front, longer than the system takes in one piece.
inline std::string deep_folder(std::string head, std::size_t length) {
    while (length - head.size() > 101) {
        head += std::string(99, 'd') + "/";
    }
    head += std::string(length - head.size() - 1, 'e') + "/";
    return head;
}

// A scratch folder holding a repository with branch "main", made with `init -b main`.
class TestRepository {
public:
    TestRepository() : root_(scratch_.path() / "repo") {
        std::filesystem::create_directories(root_);
        git({"init", "-q", "-b", "main"});
    }

    const std::filesystem::path& root() const { return root_; }
    const platform::ScratchFolder& scratch() const { return scratch_; }

    std::string git(std::vector<std::string> arguments) const {
        return setup_git(root_, std::move(arguments));
    }
    void write(const std::string& relative, std::string_view content) const {
        write_file(root_ / relative, content);
    }
    void commit_all(const std::string& message = "change") const {
        git({"add", "-A"});
        git({"commit", "-q", "--no-gpg-sign", "-m", message});
    }
    // Commits the files (path, content) through the index and lets git write them into the
    // working tree, a name at a time: for paths too long to write below the root in one piece.
    // Whatever else the working tree holds goes back to the commit.
    void commit_through_index(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& message = "change") const {
        const std::filesystem::path blob = scratch_.path() / "blob";
        for (const auto& [path, content] : files) {
            write_file(blob, content);
            std::string id = git({"hash-object", "-w", blob.native()});
            id.erase(id.find_last_not_of('\n') + 1);
            git({"update-index", "--add", "--cacheinfo", "100644," + id + "," + path});
        }
        git({"commit", "-q", "--no-gpg-sign", "-m", message});
        git({"reset", "-q", "--hard"});
    }

private:
    platform::ScratchFolder scratch_;
    std::filesystem::path root_;
};

// Answers every run with the same scripted result and remembers the command lines. The version
// probe gets its own answer when one is given, so that git can fail a command and still work.
class ScriptedCommandRunner final : public CommandRunner {
public:
    explicit ScriptedCommandRunner(ProcessResult answer,
                                   std::optional<ProcessResult> version_answer = std::nullopt)
        : answer_(std::move(answer)), version_answer_(std::move(version_answer)) {}

    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<std::filesystem::path>&,
                                       std::chrono::nanoseconds timeout, const CancelCheck&,
                                       std::span<const EnvironmentPair>) const override {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(command.begin(), command.end());
        timeouts_.push_back(timeout);
        if (version_answer_ && command.size() == 2 && command[1] == "version") {
            return *version_answer_;
        }
        return answer_;
    }

    std::vector<std::vector<std::string>> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::chrono::nanoseconds> timeouts() const {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    ProcessResult answer_;
    std::optional<ProcessResult> version_answer_;
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> commands_;
    mutable std::vector<std::chrono::nanoseconds> timeouts_;
};

inline ProcessResult start_failure() {
    return std::unexpected(
        CliError(CliProcessFailed{"Could not start process: No such file or directory",
                                  std::make_error_code(std::errc::no_such_file_or_directory)}));
}

// What the process runner reports for a child that printed more than it keeps.
inline ProcessResult capture_overflow() {
    return std::unexpected(
        CliError(CliProcessFailed{"printed more than the limit and was stopped",
                                  std::make_error_code(std::errc::value_too_large)}));
}

inline ProcessResult finished(std::string out, std::string err, std::int32_t code,
                              bool timed_out = false) {
    return ProcessOutput{std::move(out), std::move(err), code, timed_out};
}

// A process runner that keeps git's output as bytes, as the assembly's does.
inline std::shared_ptr<const CommandRunner> byte_runner() {
    return std::make_shared<ProcessRunner>(kDefaultCaptureLimit, CapturedOutput::Bytes);
}

// The real git through a byte runner, as the assembly builds it.
inline std::shared_ptr<const GitRunner> real_runner() {
    return std::make_shared<const GitRunner>(new_git_runner(byte_runner()));
}

// A runner over the real git whose records go to a sink the test reads.
struct LoggedRunner {
    explicit LoggedRunner(
        LogLevel level = LogLevel::Standard,
        std::shared_ptr<const CommandRunner> commands = std::make_shared<ProcessRunner>())
        : sink(std::make_shared<MemoryLogSink>()),
          runner(std::make_shared<const GitRunner>(with_session_logger(
              new_git_runner(std::move(commands)), new_session_logger(sink, level)))) {}

    // The "cli" records written so far, parsed.
    std::vector<nlohmann::json> cli_records() const {
        std::vector<nlohmann::json> records;
        for (const auto& line : sink->lines()) {
            auto record = nlohmann::json::parse(line);
            if (record.value("event", "") == "cli") {
                records.push_back(std::move(record));
            }
        }
        return records;
    }

    std::shared_ptr<MemoryLogSink> sink;
    std::shared_ptr<const GitRunner> runner;
};

} // namespace wrenfold::git::testing
