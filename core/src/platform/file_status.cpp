#include "platform/file_status.h"

namespace wrenfold::platform {

// On Windows owners are security identifiers, which the status record does not carry: the
// owner checks there read them from the folder's security information instead.
std::expected<std::uint32_t, OsError> owner_of_path(const std::filesystem::path& path) {
    const auto status = status_no_follow(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return status->owner;
}

} // namespace wrenfold::platform
