// The tracked files of a deployed bundle that the deployed bundle no longer has: found on disk, or
// in the index alone where a sparse checkout keeps the bundle off the disk, and each paired with
// another spelling of a planned file in its folder that takes its place. Those the work folder's
// rule leaves out (a dot-file the CLI never reads) are kept afterwards, as every deletion so left
// out is (`leave_out_ignored_files`). Internal to the work folder writer.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"

namespace wrenfold::git::detail {

// A bundle that was deployed: where it lies, so that its stale files can be found.
struct DeployedBundle {
    std::string repository_folder; // its folder, from the work folder
};

GitResult<std::vector<std::string>>
find_stale_files(const fs::path& work_folder, std::span<const DeployedBundle> bundles,
                 const std::set<std::string, std::less<>>& indexed,
                 const std::set<std::string>& written, bool sweep_tooling_files);

void pair_stale_spellings(WorkFolderPlan& plan, std::size_t stale);

} // namespace wrenfold::git::detail
