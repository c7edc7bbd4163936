// Where a path relative to a repository's or project's top folder ("/"-separated, no "./" or
// trailing "/") lies against a folder written the same way. The empty folder is the top one.
#pragma once

#include <string_view>

namespace wrenfold {

// Whether `path` is the folder `folder` or lies below it; every path for the top folder.
constexpr bool is_at_or_below(std::string_view path, std::string_view folder) {
    return folder.empty() || (path.starts_with(folder) &&
                              (path.size() == folder.size() || path[folder.size()] == '/'));
}

// Whether `path` lies below the folder `folder`, not being it; every path but the empty one for
// the top folder.
constexpr bool is_below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() &&
           (folder.empty() || (path.starts_with(folder) && path[folder.size()] == '/'));
}

} // namespace wrenfold
