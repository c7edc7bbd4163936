// What one side of the permission retrieval left on disk, checked before anybody reads it: the
// side's project folder must still be the folder made for it, the metadata folders real folders
// inside it, and every requested container exactly one regular file with the requested letter
// case. The permission retrieval calls these around and after each side's `sf` run.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "metadata/permissions/permission_models.h"
#include "metadata/permissions/permission_retrieval_settings.h"
#include "metadata/retrieval/retrieve_error.h"
#include "platform/file_identity.h"

namespace wrenfold {

// A side's project folder (absolute, lexically normalised) with its identity when first seen.
struct ProjectRoot {
    std::filesystem::path path;
    platform::FileIdentity identity;
};

using ContainerFilePaths = std::map<PermissionComponentKey, std::filesystem::path>;

// The folder must exist and be a folder, not a link. Errors name the first key of `keys` (which
// must not be empty).
std::expected<ProjectRoot, RetrieveError>
capture_project_root(std::string_view alias, const std::filesystem::path& project,
                     const std::set<PermissionComponentKey>& keys);

// Fails when the folder is gone, is now a file or a link, or is another folder than at capture.
std::expected<void, RetrieveError> check_project_root(const ProjectRoot& root,
                                                      std::string_view alias,
                                                      const PermissionComponentKey& anchor);

// Each requested key (at least one) to the absolute path of its file below
// "force-app/main/default" of the project; files beyond the requested ones are ignored. Folders
// are listed through `list_directory`; the project's identity is checked before and after each
// kind's folder. Nothing is read through a link, and nothing but a regular file is accepted.
std::expected<ContainerFilePaths, RetrieveError>
collect_retrieved_container_files(std::string_view alias, const std::filesystem::path& project,
                                  const std::set<PermissionComponentKey>& keys,
                                  const ProjectRoot& root,
                                  const DirectoryListingFunction& list_directory);

} // namespace wrenfold
