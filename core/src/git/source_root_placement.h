// Where a component new to the branch is written when its planned place, the default package
// directory's source root, is one the branch's ".forceignore" leaves out: below the source root its
// repository source keeps it under. The writer's plan and the review's check of added components
// both place by these rules, so that the two cannot disagree. Internal to the work folder writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/index_entry_checks.h"
#include "git/work_folder_shared.h"

namespace wrenfold::git::detail {

std::optional<std::string> below_source_root(const PackageLayout& packages, std::string_view root,
                                             std::string_view path);

bool moves_to_source_root(bool placed, bool left_out_where_planned, bool left_out_there);

std::vector<std::optional<std::string>> source_root_places(const PackageLayout& packages,
                                                           const IndexMarks& marks,
                                                           const std::vector<FileRows>& rows,
                                                           const WorkFolderPlan& plan);

void move_to_source_roots(const std::vector<FileRows>& rows,
                          const std::vector<std::optional<std::string>>& places,
                          std::vector<bool>& left_out, WorkFolderPlan& plan);

} // namespace wrenfold::git::detail
