// What the work folder's index says of the paths a plan touches, read once: its gitlinks
// (submodules), the entries flagged so that git takes them as unchanged, and each entry's mode and
// object; and the checks of the plan against them, a real sparse checkout's definition included.
// Internal to the work folder writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"

namespace wrenfold::git::detail {

// How the work folder's index flags an entry that git leaves out of a commit however it changes.
enum class HiddenEntry : std::uint8_t { AssumeUnchanged, SkipWorktree };

// An entry of the index at stage 0: its mode and object id.
struct IndexedEntry {
    std::string mode;
    std::string object;
};

// What the work folder's index says of the paths a plan touches: its gitlinks (submodules), and
// the entries flagged so that git takes them as unchanged.
struct IndexMarks {
    std::set<std::string, std::less<>> paths; // every entry's
    std::set<std::string, std::less<>> gitlinks;
    std::map<std::string, HiddenEntry, std::less<>> flagged;
    std::map<std::string, IndexedEntry, std::less<>> entries; // at stage 0
};

GitResult<IndexMarks> read_index_marks(const GitRunner& runner, const fs::path& repository,
                                       const fs::path& work_folder);

GitResult<void> check_index_entries(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder, const IndexMarks& index_marks,
                                    WorkFolderPlan& plan);

void note_index_entries(const IndexMarks& marks, WorkFolderPlan& plan);

} // namespace wrenfold::git::detail
