#include "platform/folder_trust.h"

#include "platform/current_process.h"

namespace wrenfold::platform {

FolderTrust judge_folder_trust(const FileStatus& status, std::uint32_t user) {
    if (status.kind != FileKind::Directory) {
        return FolderTrust::NotPlainDirectory;
    }
    if ((status.permissions & (kGroupWrite | kOtherWrite)) != 0) {
        return FolderTrust::WritableByOthers;
    }
    if (status.owner != user) {
        return FolderTrust::NotOwnedByUser;
    }
    return FolderTrust::Trusted;
}

std::expected<FolderTrust, OsError> check_folder_trust(const std::filesystem::path& path) {
    const auto status = status_no_follow(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return judge_folder_trust(*status, effective_user_id());
}

} // namespace wrenfold::platform
