#include "git/git_folder_runs.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "platform/os_error.h"

namespace wrenfold::git::detail {

GitError branch_command_failed(std::string_view message) {
    return GitError{GitErrorKind::CommandFailed, std::string(message)};
}

// The deployment stopped by its operation's cancel: told apart by its kind, not by its words.
GitError deployment_cancelled() {
    return GitError{GitErrorKind::Cancelled, std::string(kDeploymentCancelledText)};
}

GitRunResult run_in_folder(const GitRunner& runner, const fs::path& folder,
                           std::vector<std::string> arguments, const CancelCheck& cancel,
                           std::span<const EnvironmentPair> environment) {
    return run_git(runner, folder, arguments, cancel, environment);
}

// A run the operation's cancellation stopped (before it started, or while git or one of its
// hooks ran) ends the deployment with its own text.
GitError run_failure(const GitRunError& error) {
    if (error.kind == GitRunErrorKind::Cancelled) {
        return deployment_cancelled();
    }
    return map_git_run_error(error);
}

// A finished run that failed, named for the user without the local folders.
GitError failed_run(const GitOutput& output, std::span<const fs::path> paths) {
    return branch_command_failed(git_failure_text(output, paths));
}

// The result of a run that must succeed.
GitResult<GitOutput> require_success(GitRunResult result, std::span<const fs::path> paths) {
    if (!result) {
        return std::unexpected(run_failure(result.error()));
    }
    if (result->exit_code != 0) {
        return std::unexpected(failed_run(*result, paths));
    }
    return std::move(*result);
}

// The non-empty lines of a git answer.
std::vector<std::string> answer_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim_white_space(text.substr(0, end));
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// What a path argument takes of the command line at most: its bytes, a space before it, the
// quotes around it, and a backslash before each quote or backslash in it (Windows).
std::size_t argument_length(std::string_view path) {
    return path.size() + 3 + static_cast<std::size_t>(std::ranges::count_if(path, [](char c) {
               return c == '"' || c == '\\';
           }));
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

GitError scratch_failure(const platform::OsError& error) {
    return GitError{GitErrorKind::Io, fmt::format("Could not prepare the files of the commit: {}",
                                                  platform::error_kind_wording(error))};
}

} // namespace wrenfold::git::detail
