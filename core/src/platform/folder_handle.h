// An open folder through which files below it are listed, read, written and removed one name at
// a time, never through a link: a link swapped in for any folder on the way cannot redirect the
// work. The component source view reads project files through it; body edits write through it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_status.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

enum class EntryType : std::uint8_t { Regular, Folder, Link, Other };

// The entry type of what a file status reports.
EntryType entry_type_of(FileKind kind);

// What stands at a name, with whether a regular file there has an execute bit its owner holds
// (as git reads a file's mode where core.fileMode is true); never on Windows.
struct EntryStatus {
    EntryType type = EntryType::Other;
    bool executable = false;
};

struct FolderEntry {
    std::string name;
    EntryType type = EntryType::Other;
};

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The folder at `path`; fails when its last component is a link or not a folder.
    static std::expected<FolderHandle, OsError> open(const std::filesystem::path& path);

    // The folder `relative` ("/"-separated names) below this one; no name on the way may be a
    // link. An empty `relative` is refused.
    std::expected<FolderHandle, OsError> open_below(std::string_view relative) const;

    // The entries in the order the system lists them, "." and ".." left out; the type is the
    // entry's own (a link is a link). An entry whose type cannot be read is `Other`.
    std::expected<std::vector<FolderEntry>, OsError> list() const;

    // The bytes of the regular file `name` in this folder. A link, a folder or a special file
    // fails; so does a file longer than `limit` bytes (EFBIG), checked before and while reading.
    std::expected<std::string, OsError> read_file(std::string_view name, std::uint64_t limit) const;

    // The folder `name` in this folder, made owner-only when missing; an existing folder is
    // taken, anything else standing at the name fails.
    std::expected<FolderHandle, OsError> make_folder(std::string_view name) const;

    // Replaces `name` in this folder so that readers see the old bytes or the new ones, never a
    // part: a new owner-only temporary file beside it is written, flushed and renamed over it,
    // and the folder is flushed. On failure the earlier file is unchanged.
    std::expected<void, OsError> replace_file(std::string_view name, std::string_view bytes) const;

    // A new owner-only folder `name` in this folder; fails with the already-exists error when
    // anything stands at the name.
    std::expected<FolderHandle, OsError> make_new_folder(std::string_view name) const;

    // What stands at `name` in this folder, a link not followed.
    std::expected<EntryType, OsError> entry_type(std::string_view name) const;
    std::expected<EntryStatus, OsError> entry_status(std::string_view name) const;

    // Writes `bytes` to the file `name` in this folder, never through a link at the name: with
    // `create_new` only when nothing stands there (the already-exists error otherwise), else
    // creating it or truncating an existing regular file. Interrupted and partial writes are
    // retried; a write that makes no progress fails. New files get the usual mode (0666 less the
    // process's umask); an `executable` one, as git's checkout of an executable entry, 0777 less
    // the umask, and an existing file without an execute bit gets one wherever it may be read.
    // Windows keeps no such bits.
    std::expected<void, OsError> write_file(std::string_view name, std::string_view bytes,
                                            bool create_new, bool executable = false) const;

    // Removes the file or link `name` in this folder (never a folder).
    std::expected<void, OsError> remove_file(std::string_view name) const;

    // Gives the entry `from` in this folder the name `to` in the same folder, replacing a file
    // standing there; a link at `from` is renamed, never followed.
    std::expected<void, OsError> rename_entry(std::string_view from, std::string_view to) const;

    bool is_open() const { return descriptor_ >= 0; }

private:
    explicit FolderHandle(int descriptor) : descriptor_(descriptor) {}
    // The folder `name` (one plain name) in this one, not followed if it is a link.
    std::expected<FolderHandle, OsError> open_child(std::string_view name) const;
    int descriptor_ = -1;
};

// Looks up what stands at paths below one open folder a name at a time, never through a link, so
// neither the length of the folder's own path nor a link put in place of a folder on the way
// matters. The folder of the last path stays open: paths in listing order open each folder once.
class FolderWalk {
public:
    explicit FolderWalk(FolderHandle root) : root_(std::move(root)) {}

    // What stands at `relative` ("/"-separated names), a link at its end not followed. A link or
    // anything else but a folder on the way fails as `is_link_on_the_way` tells. An empty last
    // name (an empty path, or one ending in "/" as git prints an untracked folder) fails as
    // invalid input (`OsError::Kind::InvalidInput`), which is neither `is_link_on_the_way` nor
    // `is_not_found`.
    std::expected<EntryType, OsError> entry_type(std::string_view relative);
    std::expected<EntryStatus, OsError> entry_status(std::string_view relative);

    // The folder the walk starts from.
    const FolderHandle& root() const { return root_; }

private:
    FolderHandle root_;
    std::string folder_; // the path of `last_` below the root; empty while none is open
    FolderHandle last_;
};

// What stands at `relative` below the folder at `folder`, looked up as `FolderWalk` does.
std::expected<EntryType, OsError> entry_type_below(const std::filesystem::path& folder,
                                                   std::string_view relative);

// The regular file `relative` below `folder`, read as `FolderHandle::read_file` does; no name on
// the way may be a link.
std::expected<std::string, OsError> read_file_below(const std::filesystem::path& folder,
                                                    std::string_view relative, std::uint64_t limit);

// Whether the failure says that the thing was not there.
bool is_not_found(const OsError& error);
// Whether the failure says that something already stood at the name.
bool is_already_exists(const OsError& error);
// Whether a read failed because the file is longer than the limit it was read with.
bool is_too_large(const OsError& error);
// Whether a walk below a folder stopped at a link (or at a file where a folder was expected).
bool is_link_on_the_way(const OsError& error);

// A short, fixed, lower-case description of the kind of failure ("entity not found",
// "permission denied", ...), the same whatever the system's language; for messages that name
// the kind rather than the system's full text.
std::string_view error_kind_wording(const OsError& error);

} // namespace wrenfold::platform
