#include "git/work_folder_failures.h"

#include <utility>

#include <fmt/format.h>

#include "git/sanitize.h"

namespace wrenfold::git::detail {

GitError write_io_failure(std::string_view sentence, const OsError& error) {
    return GitError{GitErrorKind::Io,
                    fmt::format("{}: {}", sentence, platform::error_kind_wording(error))};
}

GitError writer_command_failed(std::string message) {
    return GitError{GitErrorKind::CommandFailed, std::move(message)};
}

// The writers' failures keep their text; those about the file system are I/O failures, the rest
// (links, folders, other spellings, unsafe names) refuse the path.
GitError from_writer(const DeployGatewayError& error) {
    const bool io = error.message.starts_with("Could not ");
    return GitError{io ? GitErrorKind::Io : GitErrorKind::UnsafePath, error.message};
}

// One git run of the planner in the work folder; a run that fails names both folders.
GitResult<GitOutput> run_writer_git(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder,
                                    const std::vector<std::string>& arguments) {
    auto result = run_git(runner, work_folder, arguments);
    if (!result) {
        return std::unexpected(map_git_run_error(result.error()));
    }
    if (result->exit_code != 0) {
        const fs::path paths[] = {repository, work_folder};
        return std::unexpected(writer_command_failed(git_failure_text(*result, paths)));
    }
    return std::move(*result);
}

} // namespace wrenfold::git::detail
