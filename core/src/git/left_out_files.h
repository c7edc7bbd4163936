// The files a work folder's rule (its ".forceignore", else the CLI's defaults) leaves out: never
// written nor deleted, their rows failed (a bundle's other files named in its outcome instead),
// and a component new to the branch first moved below its source's source root where that helps;
// and, for a comparison, the added components the branch's ".forceignore" would refuse. Internal
// to the work folder writer.
#pragma once

#include <cstddef>
#include <vector>

#include "git/force_ignore.h"
#include "git/index_entry_checks.h"
#include "git/work_folder_steps.h"

namespace wrenfold::git::detail {

// The rows a planned file carries: the outcomes [first, last) of the components it holds, or the
// permission container whose document it is.
struct FileRows {
    std::size_t first = 0;
    std::size_t last = 0;
    const ContainerChoice* permission = nullptr;
    // The component whose files these are, when the file holds one component alone.
    const DeployDocument* deployed = nullptr;
};

GitResult<void> leave_out_ignored_files(const GitRunner& runner, const ForceIgnore& ignore,
                                        const PackageLayout& packages, const IndexMarks& marks,
                                        const std::vector<FileRows>& rows, WorkFolderPlan& plan);

} // namespace wrenfold::git::detail
