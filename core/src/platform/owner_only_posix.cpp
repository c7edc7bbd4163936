#include "platform/owner_only.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/current_process.h"
#include "platform/descriptor_posix.h"
#include "platform/file_status_internal.h"
#include "platform/system_path.h"

namespace wrenfold::platform {

std::expected<void, OsError> create_owner_only_dir(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    if (mkdir(text->c_str(), 0700) != 0) {
        if (errno == EEXIST) {
            return {};
        }
        return std::unexpected(OsError::from_errno(errno));
    }
    // Check what now stands at the path through a handle that refuses a link, so a folder swapped
    // in between is judged as itself.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = open(text->c_str(), kFlags);
    if (descriptor < 0 && errno == EACCES) {
        // A umask that takes the owner's own bits leaves a folder we cannot even open; give them
        // back by path, still refusing to act through a link.
        if (fchmodat(AT_FDCWD, text->c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(OsError::from_errno(errno));
        }
        descriptor = open(text->c_str(), kFlags);
    }
    Descriptor folder(descriptor);
    if (folder.get() < 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    // The umask may have taken the owner's own bits; it can never have added others'.
    if (fchmod(folder.get(), 0700) != 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    const auto status = status_of_descriptor(folder.get());
    if (!status) {
        return std::unexpected(status.error());
    }
    if (const auto problem = owner_only_problem(*status, effective_user_id())) {
        return std::unexpected(owner_only_error(*problem));
    }
    return {};
}

std::expected<FileIdentity, OsError> verify_owner_only_dir(const std::filesystem::path& path) {
    const auto status = status_no_follow(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    if (const auto problem = owner_only_problem(*status, effective_user_id())) {
        return std::unexpected(owner_only_error(*problem));
    }
    return identity_from_status(*status);
}

} // namespace wrenfold::platform
