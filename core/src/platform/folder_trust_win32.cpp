/*
 * Decides on Windows whether a folder can be trusted. It opens the path itself without following a
 * reparse point and refuses anything but a plain folder. It then refuses any write right granted
 * to someone other than the current user and three fixed SIDs. Last, it trusts the folder if the
 * current user or a member of the administrators group owns it.
 */
#include "platform/folder_trust.h"

#include "platform/security_win32.h"

namespace wrenfold::platform {
namespace {

// Write data or add file, append or add folder, write extended attributes, delete child, write
// attributes, delete, write the access list, write the owner, generic all, generic write.
constexpr DWORD kWriteRights = 0x500D0156;

} // namespace

std::expected<FolderTrust, OsError> check_folder_trust(const std::filesystem::path& path) {
    const auto folder = open_existing_no_follow(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto info = handle_info(folder->get());
    if (!info) {
        return std::unexpected(info.error());
    }
    // A reparse point, such as a link or junction, is not plain even when it leads to a folder.
    if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return FolderTrust::NotPlainDirectory;
    }
    const auto user = current_user_sid();
    if (!user) {
        return std::unexpected(user.error());
    }
    const auto security = security_of(folder->get());
    if (!security) {
        return std::unexpected(security.error());
    }
    std::vector<SidBytes> trusted{*user};
    for (const wchar_t* text : {L"S-1-3-4", L"S-1-5-18", L"S-1-5-32-544"}) {
        auto sid = sid_from_string(text);
        if (!sid) {
            return std::unexpected(sid.error());
        }
        trusted.push_back(std::move(*sid));
    }
    // Write grants are judged before the owner, so a folder we own but others may write is still
    // refused.
    const auto open_to_others = grants_others(security->access_list, trusted, kWriteRights);
    if (!open_to_others) {
        return std::unexpected(open_to_others.error());
    }
    if (*open_to_others) {
        return FolderTrust::WritableByOthers;
    }
    if (security->owner == *user) {
        return FolderTrust::Trusted;
    }
    const auto administrator = is_admin_group_member(security->owner);
    if (!administrator) {
        return std::unexpected(administrator.error());
    }
    return *administrator ? FolderTrust::Trusted : FolderTrust::NotOwnedByUser;
}

} // namespace wrenfold::platform
