// Git for the repositories the benchmarks generate: one run in a folder, with a fixed identity
// and no system configuration, so that a generated history is the same on every machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/process_runner.h"

namespace wrenfold::bench {

// Whether `git -C root arguments...` ran and succeeded.
inline bool run_bench_git(const std::filesystem::path& root, std::vector<std::string> arguments) {
    std::vector<std::string> command = {"git", "-C", root.native()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const EnvironmentPair environment[] = {
        {"GIT_AUTHOR_NAME", "Bench"},    {"GIT_AUTHOR_EMAIL", "bench@example.invalid"},
        {"GIT_COMMITTER_NAME", "Bench"}, {"GIT_COMMITTER_EMAIL", "bench@example.invalid"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    const ProcessRunner runner;
    auto result = runner.run_with_environment(command, std::nullopt, std::chrono::minutes(5),
                                              NeverCancelled{}, environment);
    return result && result->exit_code == 0;
}

} // namespace wrenfold::bench
