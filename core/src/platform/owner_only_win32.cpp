/*
 * A private folder is made with a security descriptor from owner_only_descriptor and verified
 * through a no-follow handle by kind, then owner, then access list, returning the folder's
 * identity only when every check passes.
 */
#include "platform/owner_only.h"

#include "platform/file_status_win32.h"
#include "platform/security_win32.h"

namespace wrenfold::platform {

std::expected<void, OsError> create_owner_only_dir(const std::filesystem::path& path) {
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(descriptor.error());
    }
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // The descriptor takes effect only when the folder is new; an existing folder reports
    // ERROR_ALREADY_EXISTS and keeps its own access list.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    if (!::CreateDirectoryW(wide->c_str(), &attributes) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<FileIdentity, OsError> verify_owner_only_dir(const std::filesystem::path& path) {
    // READ_CONTROL lets the owner and the access list be read through this handle.
    const auto folder = open_existing_no_follow(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const auto status = status_of_handle(folder->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind != FileKind::Directory) {
        return std::unexpected(owner_only_error(OwnerOnlyProblem::NotPlainDirectory));
    }
    const auto user = current_user_sid();
    if (!user) {
        return std::unexpected(user.error());
    }
    const auto security = security_of(folder->get());
    if (!security) {
        return std::unexpected(security.error());
    }
    if (security->owner != *user) {
        return std::unexpected(owner_only_error(OwnerOnlyProblem::NotOwnedByUser));
    }
    // The owner, the owner-rights principal, and the system itself (which may open anything
    // anyway, as root may on POSIX systems) are no other users.
    std::vector<SidBytes> allowed{*user};
    for (const wchar_t* text : {L"S-1-3-4", L"S-1-5-18"}) {
        auto sid = sid_from_string(text);
        if (!sid) {
            return std::unexpected(sid.error());
        }
        allowed.push_back(std::move(*sid));
    }
    // All rights bits are passed, and the tests show a read-only grant to the Users group is
    // enough for the folder to be refused.
    const auto open_to_others = grants_others(security->access_list, allowed, ~DWORD{0});
    if (!open_to_others) {
        return std::unexpected(open_to_others.error());
    }
    if (*open_to_others) {
        return std::unexpected(owner_only_error(OwnerOnlyProblem::OpenToOthers));
    }
    // The identity comes from the same status as the kind check, so it describes the folder that
    // was checked.
    return identity_from_status(*status);
}

} // namespace wrenfold::platform
