/*
 * Lists a folder's direct entries using the error_code overloads, so any failure comes back as the
 * error rather than an exception.
 */
#include "cli/permission_retrieval_settings.h"

namespace wrenfold {

std::expected<std::vector<std::filesystem::path>, std::error_code>
list_directory_paths(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return std::unexpected(error);
    }
    std::vector<std::filesystem::path> paths;
    const std::filesystem::directory_iterator end;
    while (entries != end) {
        // Joined to the given folder, so a relative folder gives relative paths.
        paths.push_back(folder / entries->path().filename());
        entries.increment(error);
        if (error) {
            return std::unexpected(error);
        }
    }
    return paths;
}

} // namespace wrenfold
