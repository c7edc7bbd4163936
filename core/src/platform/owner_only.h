// Folders that only their owner may use: the session log folders, the per-user data folder and
// the temporary workspaces. Other users of the machine must not be able to plant or swap files in
// them, so a folder we make is mode 0700, owned by us and never a link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "platform/file_identity.h"
#include "platform/file_status.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

enum class OwnerOnlyProblem { NotPlainDirectory, NotOwnedByUser, OpenToOthers };

// What keeps a folder with this status from being private to `user`; none when it is.
std::optional<OwnerOnlyProblem> owner_only_problem(const FileStatus& status, std::uint32_t user);
OsError owner_only_error(OwnerOnlyProblem problem);

// Creates one folder (its parent must exist) with owner-only access and checks, through a handle
// that did not follow a link, that what stands at the path is that folder. A folder that already
// exists counts as success and is left as it is.
std::expected<void, OsError> create_owner_only_dir(const std::filesystem::path& path);

// Checks that an existing folder is private to the current user (a plain folder owned by us with
// no group or other access) and returns its identity, so that a caller can notice a later swap.
std::expected<FileIdentity, OsError> verify_owner_only_dir(const std::filesystem::path& path);

} // namespace wrenfold::platform
