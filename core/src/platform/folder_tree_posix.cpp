/*
 * Removes whole folder trees on POSIX without following links, and resolves canonical paths with
 * realpath. remove_tree_no_follow opens the top folder with O_NOFOLLOW and hands it to
 * remove_tree_below. That function walks depth first with a stack of Frames holding only each
 * folder's identity, name and pending sub-folders. A single descriptor `current` moves down with
 * openat and back up through "..". Non-folders are unlinked as soon as their folder is listed,
 * folders are removed on the way back up, and folders that refill meanwhile are retried up to
 * kRefillLimit times.
 */
#include "platform/folder_tree.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

// A link at the name fails with ELOOP and a non-folder with ENOTDIR; the callers then unlink that
// entry instead.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How often a folder that keeps getting new entries while it is emptied is listed again before
// the removal gives up.
constexpr int kRefillLimit = 8;

std::unexpected<OsError> os_failure(int code) {
    return std::unexpected(OsError::from_errno(code));
}

// One folder of the walk: its identity (to check it when the walk climbs back to it), its name in
// its parent and the sub-folders still to empty.
struct Frame {
    // Device and inode from fstat, compared after climbing through ".." to confirm the parent is
    // still the same folder.
    dev_t device = 0;
    ino_t inode = 0;
    // Empty for the root frame, whose folder the caller removes by path.
    std::string name;
    std::vector<std::string> pending;
    // Counts the retries of sub-folders of this folder that were found not empty; the count is
    // shared by all its children.
    int refills = 0;
};

// Removes every entry of the open folder that is not a folder (links included: unlinking a link
// never touches its target) and returns the names of the sub-folders.
std::expected<std::vector<std::string>, OsError> remove_files_in(int folder) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and `folder` stays open for unlinkat and the caller.
    const int listing_fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) {
        return os_failure(errno);
    }
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        const int code = errno;
        close(listing_fd);
        return os_failure(code);
    }
    // The duplicate shares the offset of `folder`, which an earlier listing may have moved.
    rewinddir(listing);
    std::vector<std::string> folders;
    int error = 0;
    while (true) {
        // Cleared before each readdir so that a null result with errno still 0 means the end of
        // the listing, not a failure.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // A link to a folder is listed as DT_LNK, not DT_DIR, and is unlinked like a file.
        if (entry->d_type == DT_DIR) {
            folders.emplace_back(name);
            continue;
        }
        // ENOENT means the entry vanished after being listed, which counts as done.
        if (unlinkat(folder, entry->d_name, 0) == 0 || errno == ENOENT) {
            continue;
        }
        // Unlinking a folder without AT_REMOVEDIR fails with EISDIR on some systems and EPERM on
        // others.
        if (errno == EISDIR || errno == EPERM) {
            // A folder whose type the listing did not tell.
            folders.emplace_back(name);
            continue;
        }
        error = errno;
        break;
    }
    closedir(listing);
    if (error != 0) {
        return os_failure(error);
    }
    return folders;
}

// Owns `root` and closes whichever descriptor is current on every return. It empties the tree but
// leaves the root folder itself for the caller.
std::expected<void, OsError> remove_tree_below(int root, const struct stat& root_status) {
    std::vector<Frame> stack;
    auto first = remove_files_in(root);
    if (!first) {
        close(root);
        return std::unexpected(first.error());
    }
    stack.push_back(Frame{root_status.st_dev, root_status.st_ino, {}, std::move(*first), 0});
    int current = root;
    while (true) {
        // Taken afresh each turn, because the push_back below may move the frames.
        Frame& top = stack.back();
        if (!top.pending.empty()) {
            const std::string name = std::move(top.pending.back());
            top.pending.pop_back();
            // Relative to the current folder, so however deep the tree, only one name is ever
            // resolved at a time.
            const int child = openat(current, name.c_str(), kOpenFolder);
            if (child < 0) {
                if (errno == ENOENT) {
                    continue;
                }
                if (errno == ELOOP || errno == ENOTDIR) {
                    // Swapped for a link or a file since it was listed: remove that instead.
                    if (unlinkat(current, name.c_str(), 0) != 0 && errno != ENOENT) {
                        const int code = errno;
                        close(current);
                        return os_failure(code);
                    }
                    continue;
                }
                const int code = errno;
                close(current);
                return os_failure(code);
            }
            struct stat child_status {};
            // The child's identity is recorded now so the climb back from its own sub-folders can
            // be checked.
            if (fstat(child, &child_status) != 0) {
                const int code = errno;
                close(child);
                close(current);
                return os_failure(code);
            }
            auto folders = remove_files_in(child);
            if (!folders) {
                close(child);
                close(current);
                return std::unexpected(folders.error());
            }
            // At most two descriptors are ever open, and only briefly; from here on just the child
            // is.
            close(current);
            current = child;
            stack.push_back(
                Frame{child_status.st_dev, child_status.st_ino, name, std::move(*folders), 0});
            continue;
        }
        if (stack.size() == 1) {
            close(current);
            return {};
        }
        // Climb back through "..", which is never a link, and make sure it is the folder we left.
        const int parent = openat(current, "..", kOpenFolder);
        if (parent < 0) {
            const int code = errno;
            close(current);
            return os_failure(code);
        }
        close(current);
        current = parent;
        const Frame& above = stack[stack.size() - 2];
        struct stat parent_status {};
        if (fstat(parent, &parent_status) != 0) {
            const int code = errno;
            close(current);
            return os_failure(code);
        }
        if (parent_status.st_dev != above.device || parent_status.st_ino != above.inode) {
            close(current);
            return std::unexpected(OsError::other("folder tree changed while it was removed"));
        }
        // Moved out before pop_back destroys the frame.
        const std::string name = std::move(top.name);
        stack.pop_back();
        if (unlinkat(current, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            continue;
        }
        // POSIX allows either ENOTEMPTY or EEXIST for a non-empty folder; the name goes back onto
        // its parent's list to be emptied again, and the ninth such retry under one parent fails.
        if (errno == ENOTEMPTY || errno == EEXIST) {
            Frame& owner = stack.back();
            if (++owner.refills > kRefillLimit) {
                close(current);
                return os_failure(ENOTEMPTY);
            }
            owner.pending.push_back(name);
            continue;
        }
        const int code = errno;
        close(current);
        return os_failure(code);
    }
}

} // namespace

std::expected<std::filesystem::path, OsError> canonical_path(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // With a null buffer realpath allocates the result, which is freed once copied into the path.
    char* resolved = realpath(text->c_str(), nullptr);
    if (resolved == nullptr) {
        return os_failure(errno);
    }
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

std::expected<void, OsError> remove_tree_no_follow(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    // kRefillLimit + 1 = 9 rounds, each emptying the tree and trying rmdir on the top folder;
    // ENOTEMPTY comes only if every round finds it refilled.
    for (int attempt = 0; attempt <= kRefillLimit; ++attempt) {
        const int root = open(text->c_str(), kOpenFolder);
        if (root < 0) {
            if (errno == ENOENT) {
                return {};
            }
            // The top name is a link or a non-folder, so only that entry is unlinked and a link's
            // target is never touched.
            if (errno == ELOOP || errno == ENOTDIR) {
                if (unlink(text->c_str()) != 0 && errno != ENOENT) {
                    return os_failure(errno);
                }
                return {};
            }
            return os_failure(errno);
        }
        struct stat root_status {};
        if (fstat(root, &root_status) != 0) {
            const int code = errno;
            close(root);
            return os_failure(code);
        }
        // remove_tree_below has closed `root` whatever it returned.
        if (auto emptied = remove_tree_below(root, root_status); !emptied) {
            return emptied;
        }
        if (rmdir(text->c_str()) == 0 || errno == ENOENT) {
            return {};
        }
        if (errno != ENOTEMPTY && errno != EEXIST) {
            return os_failure(errno);
        }
    }
    return os_failure(ENOTEMPTY);
}

std::expected<void, OsError> remove_link(const std::filesystem::path& path) {
    const auto text = system_path(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    struct stat status {};
    // lstat judges the entry itself, so a folder or file at the path is refused and left in place.
    if (lstat(text->c_str(), &status) != 0) {
        return os_failure(errno);
    }
    if (!S_ISLNK(status.st_mode)) {
        return std::unexpected(OsError::other("not a symbolic link"));
    }
    if (unlink(text->c_str()) != 0) {
        return os_failure(errno);
    }
    return {};
}

} // namespace wrenfold::platform
