// The files a work folder's rule (its ".forceignore", else the CLI's defaults) leaves out: never
// written nor deleted, their rows failed (a bundle's other files named in its outcome instead),
// once a component new to the branch has moved below its source's source root where that helps
// (`source_root_placement`); and, for a comparison, the added components the branch's
// ".forceignore" would refuse. Internal to the work folder writer.
#pragma once

#include <vector>

#include "git/force_ignore.h"
#include "git/index_entry_checks.h"
#include "git/work_folder_failures.h"
#include "git/work_folder_paths.h"
#include "git/work_folder_records.h"

namespace wrenfold::git::detail {

GitResult<void> leave_out_ignored_files(const ForceIgnore& ignore, const PackageLayout& packages,
                                        const IndexMarks& marks, const std::vector<FileRows>& rows,
                                        WorkFolderPlan& plan);

} // namespace wrenfold::git::detail
