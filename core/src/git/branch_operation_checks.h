// The checks a commit into a branch makes before anything is written: the branch selection, an
// operation git keeps going (a merge, a rebase, a bisect) in the user's tree or on the branch in
// another worktree, uncommitted work of the user's at a path the deployment touches, and the
// committer's identity. Internal to the branch deployment.
#pragma once

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "git/git_folder_runs.h"

namespace wrenfold::git::detail {

GitResult<void> refuse_uncommitted_changes(const GitRunner& runner, const fs::path& repository,
                                           const fs::path& work_folder,
                                           const std::set<std::string>& paths,
                                           const CancelCheck& cancel);

GitResult<void> check_branch_not_in_operation(const GitRunner& runner, const fs::path& repository,
                                              const std::string& branch, const CancelCheck& cancel);

GitResult<fs::path> check_no_operation_in_progress(const GitRunner& runner, const fs::path& folder,
                                                   std::span<const fs::path> shown,
                                                   const CancelCheck& cancel);

GitResult<void> check_branch_selection(const GitRunner& runner, const fs::path& repository,
                                       const BranchSelection& branch, const std::string& local);

// The user's index locked by the file `lock` (as shown to the user), and what to do about it:
// "… Let it finish, or remove the file, " and `then`.
std::string index_locked_text(std::string_view lock, std::string_view then);

GitResult<void> check_committer_identity(const GitRunner& runner, const fs::path& folder,
                                         std::span<const fs::path> shown,
                                         const CancelCheck& cancel);

} // namespace wrenfold::git::detail
