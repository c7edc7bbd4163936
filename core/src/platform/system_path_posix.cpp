/*
 * Checks path text on POSIX and makes it absolute without changing its bytes. Relative paths are
 * joined to the current folder by `std::filesystem::absolute`.
 */
#include "platform/system_path.h"

#include <system_error>

namespace wrenfold::platform {

std::expected<std::string, OsError> system_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty()) {
        return std::unexpected(OsError::invalid_input("cannot make an empty path absolute"));
    }
    if (text.find('\0') != std::string::npos) {
        return std::unexpected(OsError::invalid_input(std::string(kInteriorNulText)));
    }
    if (path.is_absolute()) {
        // An absolute path is returned byte for byte, with no `.` or `..` resolved.
        return text;
    }
    std::error_code error;
    // For example, with current folder `/home/x`, the path `a/../b` becomes `/home/x/a/../b`.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return std::unexpected(OsError::from_errno(error.value()));
    }
    return absolute.native();
}

std::string path_text(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(text);
}

} // namespace wrenfold::platform
