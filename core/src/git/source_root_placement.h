// Where a component new to the branch is written when its planned place, the default package
// directory's source root, is one the branch's ".forceignore" leaves out: below the source root its
// repository source keeps it under. The writer's plan and the review's check of added components
// both place their planned files through these two steps, over all of each component's files, so
// that the two cannot disagree. Internal to the work folder writer.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/index_entry_checks.h"
#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"

namespace wrenfold::git::detail {

inline constexpr std::size_t kNoComponent = std::numeric_limits<std::size_t>::max();

// A file the deployment plans to write, as the placement takes it.
struct PlacedFile {
    std::string_view path; // where it is planned
    // The component whose files it holds alone (any number that tells components apart);
    // `kNoComponent` for a file of several (a container) or of none (the project file).
    std::size_t component = kNoComponent;
    // Of that component's repository source; empty when none is known.
    std::string_view source_root = {};
    // The branch keeps the file (tracks it, or the file replaces one), or its row changes what
    // the branch holds: its component stays where it is.
    bool kept = false;
};

// The writer's files as the placement takes them: a component is new when its row adds it and
// the branch tracks none of its planned files.
std::vector<PlacedFile> placed_files(const IndexMarks& marks, const std::vector<FileRows>& rows,
                                     const WorkFolderPlan& plan);

// Where each file of a component new to the branch would go below its source root; none for
// every other file, and for all the files of a component one of which has no place there.
std::vector<std::optional<std::string>> source_root_places(const PackageLayout& packages,
                                                           std::span<const PlacedFile> files);

// Which files move to their place (`places`, as above): those of each component one of whose
// files the rule leaves out where planned and none at its place. `left_out` answers for `files`
// in order, then, from `first_place` on, for the places given, in order.
std::vector<bool> moving_files(std::span<const PlacedFile> files,
                               const std::vector<std::optional<std::string>>& places,
                               const std::vector<bool>& left_out, std::size_t first_place);

} // namespace wrenfold::git::detail
