/*
 * Reads the path's own status, not a link's target, and judges it for the effective user. A failed
 * read passes its error through.
 */
#include "platform/folder_trust.h"

#include "platform/current_process.h"

namespace wrenfold::platform {

std::expected<FolderTrust, OsError> check_folder_trust(const std::filesystem::path& path) {
    const auto status = status_no_follow(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return judge_folder_trust(*status, effective_user_id());
}

} // namespace wrenfold::platform
