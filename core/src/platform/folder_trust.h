// Whether an existing folder may be trusted as the parent of private folders: nobody but us (or
// the system) can rename, replace or plant entries in it. Used by the temporary workspace code
// before it makes its owner-only folder under a parent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/file_status.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

enum class FolderTrust { Trusted, NotPlainDirectory, WritableByOthers, NotOwnedByUser };

// The verdict for a folder with this status, judged for `user`: a plain folder (not a link),
// writable by nobody but its owner, and owned by `user` (root's folders count only for root).
// A sticky world-writable folder such as the system temporary folder is not trusted: anybody
// may plant a name in it before we make ours.
FolderTrust judge_folder_trust(const FileStatus& status, std::uint32_t user);

std::expected<FolderTrust, OsError> check_folder_trust(const std::filesystem::path& path);

} // namespace wrenfold::platform
