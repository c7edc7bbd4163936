/*
 * Turns a folder's status into a verdict. It checks the kind first, then the group and other write
 * bits, then the owner, and the first failing check decides.
 */
#include "platform/folder_trust.h"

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

} // namespace wrenfold::platform
