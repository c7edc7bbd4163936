// A git run in a folder and its failures in a deployment's words, and path arguments spread over
// as few runs as the command line allows: what the parts of a commit into a branch (the operation
// checks, the temporary worktrees, the staging and its checks, the files of the user's tree) run
// git with. Only the git folder's branch deployment includes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/branch_deployment.h"
#include "platform/os_error.h"

namespace wrenfold::git::detail {

namespace fs = std::filesystem;

GitError branch_command_failed(std::string_view message);

GitError deployment_cancelled();

GitRunResult run_in_folder(const GitRunner& runner, const fs::path& folder,
                           std::vector<std::string> arguments,
                           const CancelCheck& cancel = NeverCancelled{},
                           std::span<const EnvironmentPair> environment = {});

GitError run_failure(const GitRunError& error);

GitError failed_run(const GitOutput& output, std::span<const fs::path> paths);

GitResult<GitOutput> require_success(GitRunResult result, std::span<const fs::path> paths);

std::vector<std::string> answer_lines(std::string_view text);

std::size_t argument_length(std::string_view path);

bool entry_exists(const fs::path& path);

GitError scratch_failure(const platform::OsError& error);

// Runs `head`, "--" and the paths in as few runs as the command line allows; `each` gets the
// arguments of one run in turn and stops the runs with its failure.
template <typename Run>
GitResult<void> in_path_runs(const std::vector<std::string>& head,
                             const std::set<std::string>& paths, Run each) {
    auto next = paths.begin();
    while (next != paths.end()) {
        std::vector<std::string> arguments = head;
        arguments.emplace_back("--");
        std::size_t bytes = 0;
        while (next != paths.end() &&
               (bytes == 0 || bytes + argument_length(*next) < kPathArgumentBudget)) {
            bytes += argument_length(*next);
            arguments.push_back(*next++);
        }
        if (auto ran = each(std::move(arguments)); !ran) {
            return ran;
        }
    }
    return {};
}

} // namespace wrenfold::git::detail
