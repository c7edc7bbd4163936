// Replacing a file the user named (an exported manifest or session) so that it is never left
// half-written: the text goes to a temporary file beside it, is flushed, and is renamed over it.
// Used by the workflow's export requests; the error carries the system's own text.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/os_error.h"

namespace wrenfold::platform {

// On failure the previous file, if any, is unchanged and no temporary file is left behind.
std::expected<void, OsError> replace_user_file(const std::filesystem::path& path,
                                               std::string_view bytes);

} // namespace wrenfold::platform
