/*
 * Holds the folder-handle logic that is the same on every system. It maps `FileKind` to
 * `EntryType` and walks a "/"-separated path one name at a time through `open_child`. It also has
 * the cached walk of `FolderWalk`, the one-shot helpers that open a root folder by path, and the
 * sorting and wording of errno-style failures. The per-name operations live in the system-specific
 * files. The walks here go only through them, so the rule against following links is kept there.
 */
#include "platform/folder_handle.h"

#include <cerrno>
#include <utility>

namespace wrenfold::platform {

EntryType entry_type_of(FileKind kind) {
    switch (kind) {
    case FileKind::Regular:
        return EntryType::Regular;
    case FileKind::Directory:
        return EntryType::Folder;
    case FileKind::SymbolicLink:
        return EntryType::Link;
    case FileKind::Other:
        break;
    }
    return EntryType::Other;
}

std::expected<FolderHandle, OsError> FolderHandle::open_below(std::string_view relative) const {
    // Each step owns the folder it came from until the next one is open. An empty name on the way
    // (an empty path too) is refused by `open_child`.
    FolderHandle current;
    while (true) {
        const std::size_t slash = relative.find('/');
        // The first name is opened from this folder and each later one from the folder just
        // opened. For "a/b" that is `a` below this folder, then `b` below `a`. The conditional
        // binds a const reference to one of the two and copies neither.
        auto next = (current.is_open() ? current : *this).open_child(relative.substr(0, slash));
        if (!next) {
            return std::unexpected(std::move(next.error()));
        }
        // Assigning over `current` closes the folder one level up, so at most two folders of the
        // walk are open at once.
        current = std::move(*next);
        if (slash == std::string_view::npos) {
            return current;
        }
        // For "a/" this leaves an empty name for the next round, which `open_child` refuses.
        relative.remove_prefix(slash + 1);
    }
}

// Keeps only the type from `entry_status` and drops the executable flag.
std::expected<EntryType, OsError> FolderHandle::entry_type(std::string_view name) const {
    auto status = entry_status(name);
    if (!status) {
        return std::unexpected(std::move(status.error()));
    }
    return status->type;
}

std::expected<EntryType, OsError> FolderWalk::entry_type(std::string_view relative) {
    auto status = entry_status(relative);
    if (!status) {
        return std::unexpected(std::move(status.error()));
    }
    return status->type;
}

std::expected<EntryStatus, OsError> FolderWalk::entry_status(std::string_view relative) {
    // The last "/" splits the path into its folder and the name looked up there: "src/lib/x.c"
    // becomes folder "src/lib" and name "x.c". A path with no "/" is looked up in the root itself,
    // and the kept folder stays as it was.
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        return root_.entry_status(relative);
    }
    const std::string_view folder = relative.substr(0, slash);
    if (!last_.is_open() || folder != folder_) {
        // One folder kept, not the whole way down: a deep path of short names would otherwise
        // hold a descriptor per name.
        folder_.clear();
        last_ = FolderHandle();
        auto opened = root_.open_below(folder);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        last_ = std::move(*opened);
        folder_ = folder;
    }
    // For "src/a.c" then "src/b.c", the second call reuses `src`. A following "lib/c.c" closes
    // `src` and opens `lib`.
    return last_.entry_status(relative.substr(slash + 1));
}

std::expected<EntryType, OsError> entry_type_below(const std::filesystem::path& folder,
                                                   std::string_view relative) {
    auto root = FolderHandle::open(folder);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    // A fresh walk is made for each call, so nothing is kept between calls.
    return FolderWalk(std::move(*root)).entry_type(relative);
}

std::expected<std::string, OsError> read_file_below(const std::filesystem::path& folder,
                                                    std::string_view relative,
                                                    std::uint64_t limit) {
    auto root = FolderHandle::open(folder);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    // Only the folder part is walked. The last name goes to `read_file`, which opens it without
    // following a link and checks the limit.
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        return root->read_file(relative, limit);
    }
    auto parent = root->open_below(relative.substr(0, slash));
    if (!parent) {
        return std::unexpected(std::move(parent.error()));
    }
    return parent->read_file(relative.substr(slash + 1), limit);
}

// A failure that carries no errno-style code compares unequal here, so it never counts as
// not-found.
bool is_not_found(const OsError& error) {
    return error.code() == ENOENT;
}

bool is_already_exists(const OsError& error) {
    return error.code() == EEXIST;
}

bool is_too_large(const OsError& error) {
    return error.code() == EFBIG;
}

// A link at a name fails `open_child` with ELOOP (O_NOFOLLOW), and a file there fails with ENOTDIR
// (O_DIRECTORY). These are the two ways a walk stops at a name that is not a plain folder.
bool is_link_on_the_way(const OsError& error) {
    return error.code() == ELOOP || error.code() == ENOTDIR;
}

// Invalid input, as `bad_name` makes it, is worded first, whatever code it carries.
std::string_view error_kind_wording(const OsError& error) {
    if (error.kind() == OsError::Kind::InvalidInput) {
        return "invalid input parameter";
    }
    const auto code = error.code();
    // A failure with no errno-style code has no kind to name.
    if (!code) {
        return "other error";
    }
    switch (*code) {
    case ENOENT:
        return "entity not found";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EEXIST:
        return "entity already exists";
    case ENOTDIR:
        return "not a directory";
    case EISDIR:
        return "is a directory";
    case ENOTEMPTY:
        return "directory not empty";
    case EROFS:
        return "read-only filesystem or storage medium";
    case ELOOP:
        return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENOSPC:
        return "no storage space";
#ifdef EDQUOT
    case EDQUOT:
        return "filesystem quota exceeded";
#endif
    case EFBIG:
        return "file too large";
    // A name that is too long is worded as an invalid file name.
    case ENAMETOOLONG:
        return "invalid filename";
    case EBUSY:
        return "resource busy";
    case EINTR:
        return "operation interrupted";
    case EINVAL:
        return "invalid input parameter";
    case ENOMEM:
        return "out of memory";
    default:
        return "other error";
    }
}

} // namespace wrenfold::platform
