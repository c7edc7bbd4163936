/*
 * Wraps the Windows security calls in `std::expected` results, turning each failure into an
 * `OsError`. Buffers the system allocates are held by `LocalMemory`, which frees them on
 * destruction. SIDs are copied into owned byte vectors, so they can be compared with `==` and kept
 * after the system memory is released. `security_of` yields an owner and access list, and
 * `grants_others` and `is_admin_group_member` then judge them against sets of trusted SIDs.
 */
#include "platform/security_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>

namespace wrenfold::platform {

LocalMemory::~LocalMemory() {
    // A moved-from object holds null, so a moved-out descriptor is never freed twice.
    if (memory_ != nullptr) {
        ::LocalFree(memory_);
    }
}

std::expected<LocalMemory, OsError> owner_only_descriptor() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr)) {
        // The error is read straight after the failing call, before any other call can overwrite
        // the thread's last error.
        return std::unexpected(last_os_error());
    }
    return LocalMemory(descriptor);
}

SidBytes copy_sid(PSID sid) {
    // The length comes from the SID itself, and that many bytes are copied out.
    const DWORD length = ::GetLengthSid(sid);
    SidBytes bytes(length);
    std::memcpy(bytes.data(), sid, length);
    return bytes;
}

std::expected<SidBytes, OsError> sid_from_string(const wchar_t* text) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(text, &sid)) {
        return std::unexpected(last_os_error());
    }
    // Frees the system-allocated SID when the function returns, after the copy on the next line is
    // taken.
    LocalMemory owned(sid);
    return copy_sid(sid);
}

std::expected<SidBytes, OsError> current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return std::unexpected(last_os_error());
    }
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        return std::unexpected(OsError::other(
            "GetTokenInformation(TokenUser) returned a buffer shorter than TOKEN_USER"));
    }
    std::vector<std::byte> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::unexpected(last_os_error());
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (user->User.Sid == nullptr) {
        return std::unexpected(OsError::other("security descriptor carries no owner"));
    }
    return copy_sid(user->User.Sid);
}

std::expected<SecurityInfo, OsError> security_of(HANDLE handle) {
    PSID owner = nullptr;
    PACL access_list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &access_list, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        return std::unexpected(os_error_of(result));
    }
    // The descriptor is taken into ownership before the owner check, so it is freed on that early
    // return too. `access_list` points into this descriptor's memory and stays valid only while
    // `info.descriptor` lives.
    SecurityInfo info{LocalMemory(descriptor), {}, access_list};
    if (owner == nullptr) {
        return std::unexpected(OsError::other("security descriptor carries no owner"));
    }
    info.owner = copy_sid(owner);
    return info;
}

std::expected<bool, OsError> is_admin_group_member(const SidBytes& sid) {
    const auto administrators = sid_from_string(L"S-1-5-32-544");
    if (!administrators) {
        return std::unexpected(administrators.error());
    }
    // Only the Administrators SID itself can pass; any other SID is `false` without asking the
    // token.
    if (sid != *administrators) {
        return false;
    }
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, const_cast<std::byte*>(administrators->data()), &member)) {
        return std::unexpected(last_os_error());
    }
    return member != FALSE;
}

std::expected<bool, OsError> grants_others(PACL access_list, const std::vector<SidBytes>& trusted,
                                           DWORD rights) {
    if (access_list == nullptr) {
        // A missing access list lets everybody do everything, so it counts as granting others.
        return true;
    }
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(access_list, &size, sizeof size, AclSizeInformation)) {
        return std::unexpected(last_os_error());
    }
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(access_list, index, &entry)) {
            return std::unexpected(last_os_error());
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An inherit-only entry applies to what is made inside, not to the folder itself; a
        // deny entry takes access away and never gives any.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // Any allow entry of another layout is treated as granting others, because its SID is
            // not read here.
            return true;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // An entry that gives none of the asked rights is skipped. For example, a read-only grant
        // is ignored when `rights` holds only write bits.
        if ((allowed->Mask & rights) == 0) {
            continue;
        }
        // The SID is stored inline, starting at `SidStart`.
        const SidBytes sid = copy_sid(const_cast<DWORD*>(&allowed->SidStart));
        if (std::find(trusted.begin(), trusted.end(), sid) == trusted.end()) {
            return true;
        }
    }
    return false;
}

} // namespace wrenfold::platform
