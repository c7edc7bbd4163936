/*
 * On Windows, `system_path` takes the wide path from `long_wide_path`, or its error, and turns it
 * into UTF-8 with `narrow`. `path_from_text` goes the other way with `widen`.
 */
#include "platform/system_path.h"

#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::expected<std::string, OsError> system_path(const std::filesystem::path& path) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    return narrow(*wide);
}

std::string path_text(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(widen(text));
}

} // namespace wrenfold::platform
