// Reads a whole file only when it is no longer than a limit: the length is checked on the open
// file before anything is read, and reading stops one byte past the limit, so a file that grows
// meanwhile cannot make the reader take more. Only a regular file is read: a FIFO, socket or
// device is refused at once ("not a regular file") without waiting on it. Session scenario files,
// manifests and the remembered endpoints are read so.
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
