/*
 * Splits and joins the '/'-separated repository paths the writer plans with, and makes disk paths
 * and printable text from them.
 */
#include "git/work_folder_paths.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {

fs::path below(const fs::path& folder, std::string_view relative) {
    return folder / platform::path_from_text(relative);
}

std::string join_path(std::string_view package_folder, std::string_view relative) {
    return fmt::format("{}/{}", package_folder, relative);
}

// "a/b/c.cls" gives "a/b"; a path without a slash gives an empty folder, the work folder itself.
std::string_view path_folder(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// "a/b/c.cls" gives "c.cls"; a path without a slash is its own name.
std::string_view name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Lossy UTF-8 decoding and replaced control characters make any path fit for a message.
std::string shown_path(std::string_view path) {
    return replace_control_characters(decode_utf8_lossy(path));
}

} // namespace wrenfold::git::detail
