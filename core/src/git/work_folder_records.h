// The records of a work folder's plan that its parts pass each other: the package directories
// new files go to and the branch's files are searched in (`PackageLayout`), and the rows a planned
// file carries (`FileRows`). Only the work folder writer's own files include it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "deployment/component_batch.h"
#include "git/source_locations.h"
#include "git/work_folder_writer.h"

namespace wrenfold::git::detail {

// The package directories of the work folder: the one new files go to, and those searched for
// files the branch already has.
struct PackageLayout {
    std::string default_directory;
    std::vector<std::string> candidates;
    // The branch's files below the package directories: a component kept outside main/default,
    // or in a sub-folder, is written back where it is.
    std::optional<SourceIndex> kept = std::nullopt;
};

// The rows a planned file carries: the outcomes [first, last) of the components it holds, or the
// permission container whose document it is.
struct FileRows {
    std::size_t first = 0;
    std::size_t last = 0;
    const ContainerChoice* permission = nullptr;
    // The component whose files these are, when the file holds one component alone.
    const DeployDocument* deployed = nullptr;
};

} // namespace wrenfold::git::detail
