// Where a repository source keeps each compared component: the files a row's source document
// gives the deploy, by their paths below the comparison's source folder, and the folder of the
// repository that holds the source copy's type folder. The replacement verdict names a row's files
// by the first; a deploy into a branch places a new component by the second.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "model/comparison_row.h"

namespace wrenfold {

// One file a row's source document gives the deploy: its path below the source folder
// ("classes/A.cls") and its text.
struct RowSourceFile {
    std::string relative;
    std::string_view text; // views the row's document
};

// The row's files in the deploy's order: the metadata document, the code file, then the bundle's
// files. A document outside `source_folder` gives its code file only.
std::vector<RowSourceFile> row_source_files(const ComparisonRow& row,
                                            const std::filesystem::path& source_folder);

// The folder of `repository_path` (from the repository's top) that the file's path below a source
// folder, `relative`, hangs from: "rollup/core" for "rollup/core/classes/A.cls" and
// "classes/A.cls". None when the repository path does not end so, or ends so with nothing before.
std::optional<std::string> source_root_of(std::string_view repository_path,
                                          std::string_view relative);

// Each row's source root in the repository (`source_root_of`), for the rows whose files
// `repository_paths` (path below `source_folder` to path in the repository) names and whose named
// files all hang from one folder; a row without one has no entry.
std::map<ComponentKey, std::string>
source_roots_of(const std::vector<ComparisonRow>& rows,
                const std::map<std::string, std::string>& repository_paths,
                const std::filesystem::path& source_folder);

// Each row's files that `executable_paths` (paths below `source_folder`) names, by their paths as
// `row_source_files` gives them; a row without one has no entry.
std::map<ComponentKey, std::set<std::string>>
executable_files_of(const std::vector<ComparisonRow>& rows,
                    const std::set<std::string>& executable_paths,
                    const std::filesystem::path& source_folder);

} // namespace wrenfold
