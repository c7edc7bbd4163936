/*
 * Turns a file status into the first reason it is not a private folder, checking kind, then owner,
 * then permission bits, and maps each reason to a fixed sentence.
 */
#include "platform/owner_only.h"

namespace wrenfold::platform {

std::optional<OwnerOnlyProblem> owner_only_problem(const FileStatus& status, std::uint32_t user) {
    if (status.kind != FileKind::Directory) {
        return OwnerOnlyProblem::NotPlainDirectory;
    }
    if (status.owner != user) {
        return OwnerOnlyProblem::NotOwnedByUser;
    }
    // Only group and other bits count, so 0500 or a sticky 01700 passes while 0701 fails.
    if ((status.permissions & kGroupOrOtherAccess) != 0) {
        return OwnerOnlyProblem::OpenToOthers;
    }
    return std::nullopt;
}

OsError owner_only_error(OwnerOnlyProblem problem) {
    switch (problem) {
    case OwnerOnlyProblem::NotPlainDirectory:
        return OsError::other("not a plain folder: a link or another kind of file stands there");
    case OwnerOnlyProblem::NotOwnedByUser:
        return OsError::other("folder is not owned by the current user");
    case OwnerOnlyProblem::OpenToOthers:
        return OsError::other("folder grants access to other users");
    }
    // Reached only for a value outside the enumeration, such as one made by a cast.
    return OsError::other("folder is not private");
}

} // namespace wrenfold::platform
