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
// not writable by group or others unless sticky (others then cannot remove what is ours), owned
// by `user` or by root.
FolderTrust judge_folder_trust(const FileStatus& status, std::uint32_t user);

std::expected<FolderTrust, OsError> check_folder_trust(const std::filesystem::path& path);

} // namespace wrenfold::platform
