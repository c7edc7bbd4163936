// The helpers and records that the parts of the work folder's plan share (the plan itself, the
// checks of the index's entries, the stale bundle files, the files the .forceignore leaves out,
// the placement below source roots, the writing): failures in the writer's words, paths from the
// work folder, one git run of the planner, the package directories and the rows a planned file
// carries. Only the work folder writer's own files include it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/component_batch.h"
#include "domain/component_paths.h"
#include "git/source_locations.h"
#include "git/work_folder_writer.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold::git::detail {

namespace fs = std::filesystem;
using LayoutKind = SourceLayout::Kind;
using platform::EntryType;
using platform::FolderHandle;
using platform::OsError;

constexpr std::string_view kDefaultPackageDirectory = "force-app";

GitError write_io_failure(std::string_view sentence, const OsError& error);

GitError writer_command_failed(std::string message);

GitError from_writer(const DeployGatewayError& error);

fs::path below(const fs::path& folder, std::string_view relative);

std::string join_path(std::string_view package_folder, std::string_view relative);

std::string_view path_folder(std::string_view path);

std::string_view name_of(std::string_view path);

std::string shown_path(std::string_view path);

GitResult<GitOutput> run_writer_git(const GitRunner& runner, const fs::path& repository,
                                    const fs::path& work_folder,
                                    const std::vector<std::string>& arguments);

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
