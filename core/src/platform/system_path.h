// Turns a path into the text the system calls are given: absolute against the current folder,
// never empty and free of NUL bytes (which would silently cut the path short). Every platform
// operation on a path goes through it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace wrenfold::platform {

inline constexpr std::string_view kInteriorNulText = "path contains an interior NUL";

// "cannot make an empty path absolute" and "path contains an interior NUL" are refused as
// invalid input. "." and ".." segments are kept: resolving them by text would be wrong where a
// segment is a link.
std::expected<std::string, OsError> system_path(const std::filesystem::path& path);

// The path's text as bytes: on POSIX the native bytes unchanged (which need not be UTF-8), on
// Windows the UTF-16 name in UTF-8, an unpaired surrogate becoming U+FFFD. For names compared
// with text, messages and command lines.
std::string path_text(const std::filesystem::path& path);

// The path a UTF-8 text names (on POSIX, the bytes as they are).
std::filesystem::path path_from_text(std::string_view text);

} // namespace wrenfold::platform
