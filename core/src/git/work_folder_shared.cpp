#include "git/work_folder_shared.h"

#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/sanitize.h"
#include "platform/system_path.h"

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

fs::path below(const fs::path& folder, std::string_view relative) {
    return folder / platform::path_from_text(relative);
}

std::string join_path(std::string_view package_folder, std::string_view relative) {
    return fmt::format("{}/{}", package_folder, relative);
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

std::string_view path_folder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string shown_path(std::string_view path) {
    return replace_control_characters(decode_utf8_lossy(path));
}

} // namespace wrenfold::git::detail
