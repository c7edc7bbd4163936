// The files of the user's own tree a commit into it deploys: which it leaves as they are (by the
// blob git would stage for them), and the files written brought to the form a checkout of the
// commit leaves (line ends, filters). Internal to the branch deployment.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "git/git_folder_runs.h"

namespace wrenfold::git::detail {

GitResult<std::set<std::string>> unchanged_files(const GitRunner& runner, const fs::path& folder,
                                                 const fs::path& git_folder,
                                                 const fs::path& scratch,
                                                 const WorkFolderPlan& plan);

GitResult<void> follow_checkout(const GitRunner& runner, const fs::path& folder,
                                const fs::path& scratch,
                                const std::map<std::string, std::string_view>& written_bytes,
                                std::span<const EnvironmentPair> environment);

} // namespace wrenfold::git::detail
