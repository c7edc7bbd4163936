// Whole folder trees of the temporary workspaces: resolving the folder they live under to its
// canonical path, and deleting a tree without ever following a link inside it, so a link planted
// in a workspace by a retrieved file or another process cannot make us delete anything outside.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/os_error.h"

namespace wrenfold::platform {

// The absolute path with every link resolved and no "." or ".." left; the path must exist.
std::expected<std::filesystem::path, OsError> canonical_path(const std::filesystem::path& path);

// Deletes the folder at `path` with everything below it. A link met anywhere, the one at `path`
// included, is removed itself and never followed. Works one folder at a time with one open
// handle, so a deep tree needs neither deep recursion nor many handles; a folder that is swapped
// while the walk climbs back to it stops the walk with an error. A missing `path` is success.
std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path);

// Removes the link at `path` itself (never its target); fails when something else stands there.
std::expected<void, OsError> remove_link(const std::filesystem::path& path);

} // namespace wrenfold::platform
