// The staging of a commit into a branch and its checks: the planned files outside a sparse checkout
// staged without reaching the disk, the index the commit is made from read back and checked before
// the commit, and the commit checked against what was staged after it. Internal to the branch
// deployment.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "git/git_folder_runs.h"

namespace wrenfold::git::detail {

// One entry of the index a commit is made from, as "ls-files --stage -v" shows it.
struct StagedEntry {
    char tag = 0;         // "H" for a plain entry; "S" skip-worktree; lower case assume-unchanged
    std::string blob;     // the staged object
    bool differs = false; // the file on disk is not what the entry holds ("--modified")
};

GitResult<void> stage_outside_sparse(const GitRunner& runner, const fs::path& folder,
                                     const fs::path& scratch, const WorkFolderPlan& plan,
                                     std::span<const EnvironmentPair> environment,
                                     std::span<const fs::path> shown, const CancelCheck& cancel);

GitResult<void> flag_outside_sparse_again(const GitRunner& runner, const fs::path& folder,
                                          const std::set<std::string>& outside_sparse,
                                          std::span<const fs::path> shown);

GitResult<std::map<std::string, StagedEntry>>
read_staged_entries(const GitRunner& runner, const fs::path& folder,
                    const std::set<std::string>& paths,
                    std::span<const EnvironmentPair> environment, std::span<const fs::path> shown,
                    const CancelCheck& cancel);

std::map<std::string, std::string> paths_left_out(const std::map<std::string, StagedEntry>& entries,
                                                  const std::set<std::string>& written,
                                                  const std::set<std::string>& outside_sparse,
                                                  const std::set<std::string>& deleted);

GitResult<void> check_commit_holds_plan(const GitRunner& runner, const fs::path& folder,
                                        const std::string& commit, const std::string& base,
                                        const std::map<std::string, std::string>& staged,
                                        const std::set<std::string>& deleted,
                                        const std::map<std::string, std::string>& left_out,
                                        std::vector<ComponentOutcomeRow>& outcomes,
                                        std::set<std::string>& as_staged);

} // namespace wrenfold::git::detail
