// Reads a whole file only when it is no longer than a limit: the length is checked on the open
// file before anything is read, and reading stops one byte past the limit, so a file that grows
// meanwhile cannot make the reader take more. Session scenario files and manifests are read so.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "platform/os_error.h"

namespace wrenfold::platform {

struct FileTooLarge {};

using BoundedReadError = std::variant<OsError, FileTooLarge>;

std::expected<std::string, BoundedReadError> read_file_bounded(const std::filesystem::path& path,
                                                               std::uint64_t limit);

} // namespace wrenfold::platform
