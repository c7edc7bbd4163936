// Windows security services shared by the owner-only folders and the folder trust check only:
// the owner-only security descriptor, security identifiers as owned bytes, the current user,
// and the owner and access list of an open file or folder. Nothing outside core/src/platform
// includes this header.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "platform/handle_win32.h"

namespace wrenfold::platform {

using SidBytes = std::vector<std::byte>;

// Memory the system hands out to be released with LocalFree.
class LocalMemory {
public:
    LocalMemory() = default;
    explicit LocalMemory(void* memory) : memory_(memory) {}
    ~LocalMemory();
    LocalMemory(LocalMemory&& other) noexcept : memory_(std::exchange(other.memory_, nullptr)) {}
    LocalMemory& operator=(LocalMemory&&) = delete;
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    void* get() const { return memory_; }

private:
    void* memory_ = nullptr;
};

// "D:P(A;OICI;FA;;;OW)": a protected access list whose one entry gives the owner full access,
// inherited by files and folders made inside.
std::expected<LocalMemory, OsError> owner_only_descriptor();

SidBytes copy_sid(PSID sid);
std::expected<SidBytes, OsError> sid_from_string(const wchar_t* text);
// The user of the current process token.
std::expected<SidBytes, OsError> current_user_sid();

// The owner and access list of an open handle (opened with read-control access).
struct SecurityInfo {
    LocalMemory descriptor;
    SidBytes owner;
    PACL access_list = nullptr; // none: everybody may do everything
};
std::expected<SecurityInfo, OsError> security_of(HANDLE handle);

// Whether the SID is the Administrators group and the current token is an enabled member.
std::expected<bool, OsError> is_admin_group_member(const SidBytes& sid);

// Whether an entry of the access list that applies to the object itself allows any of `rights`
// to somebody outside `trusted`; entries of kinds other than allow and deny count as such, and so
// does a missing list.
std::expected<bool, OsError> grants_others(PACL access_list, const std::vector<SidBytes>& trusted,
                                           DWORD rights);

} // namespace wrenfold::platform
