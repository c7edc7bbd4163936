// Paths in the work folder a deployment writes into the branch: a file's folder and name, a
// path below a folder or a package directory, a path as a text shows it; and the names the
// writer's own files use for the work folder's entries. Only the work folder writer's own files
// include it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "metadata_types/metadata_type.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold::git::detail {

namespace fs = std::filesystem;
using LayoutKind = SourceLayout::Kind;
using platform::EntryType;
using platform::FolderHandle;
using platform::OsError;

constexpr std::string_view kDefaultPackageDirectory = "force-app";

fs::path below(const fs::path& folder, std::string_view relative);

std::string join_path(std::string_view package_folder, std::string_view relative);

std::string_view path_folder(std::string_view path);

std::string_view name_of(std::string_view path);

std::string shown_path(std::string_view path);

} // namespace wrenfold::git::detail
