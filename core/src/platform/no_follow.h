// Opening files without following a link planted at their path, so a file we write can never be
// redirected to somewhere else by another user. Used by the session log sink and by writers of
// private files.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// A new file open for writing, mode 0600; fails when anything (a file, a folder, a link) already
// stands at the path.
std::expected<FileHandle, OsError> open_no_follow(const std::filesystem::path& path);

// A file open for appending, created with mode 0600 when missing; fails when the path is a link.
std::expected<FileHandle, OsError> open_append_no_follow(const std::filesystem::path& path);

} // namespace wrenfold::platform
