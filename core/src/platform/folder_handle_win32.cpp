/*
 * Implements FolderHandle on Windows around one open folder handle kept as an int in
 * `descriptor_`. Every entry is opened by a plain name relative to that handle with
 * open_in_folder, so no full path is resolved again. Each operation checks the name, opens the
 * entry as itself, and asks status_of_handle what it is. Only then does it read, write, rename or
 * delete through that same handle, refusing links and junctions where a folder or regular file is
 * needed. Made folders and temporary files get an owner-only security descriptor, and temporary
 * names come from one process-wide atomic counter.
 */
#include "platform/folder_handle.h"

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/current_process.h"
#include "platform/file_status_win32.h"
#include "platform/security_win32.h"

namespace wrenfold::platform {
namespace {

// Enough to list the folder, pass through it to entries below and read its attributes; no write or
// delete access on the folder itself.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// One name inside a folder: not empty, not "." or "..", no separator and no NUL.
bool is_plain_name(std::string_view name) {
    // The explicit length 3 keeps the NUL inside the set of refused characters. For example,
    // "a.txt" passes, while "a/b", "a\\b", "" and ".." fail.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::unexpected<OsError> bad_name(std::string_view name) {
    return std::unexpected(OsError::invalid_input(fmt::format("invalid file name: {}", name)));
}

// Every link met where a folder or file is needed gets this one ERROR_CANT_ACCESS_FILE error.
std::unexpected<OsError> link_in_the_way() {
    return std::unexpected(os_error_of(ERROR_CANT_ACCESS_FILE));
}

// A folder opened below `parent` by name; a link or junction at the name is refused.
std::expected<Handle, OsError> open_subfolder(HANDLE parent, std::string_view name,
                                              DWORD disposition, void* security) {
    // FILE_DIRECTORY_FILE asks for a folder. The kind check below still refuses anything that
    // status_of_handle reports as other than a Directory.
    auto folder = open_in_folder(parent, widen(name), kFolderAccess, disposition,
                                 FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL, security);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // The kind is read through the handle already open, so the entry checked is the entry later
    // used.
    const auto status = status_of_handle(folder->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind != FileKind::Directory) {
        return link_in_the_way();
    }
    return folder;
}

// fetch_add gives every call, from any thread, its own number; together with the process id this
// keeps temporary names apart.
std::atomic<std::uint64_t> g_temp_sequence{0};

} // namespace

// -1 marks a handle that owns nothing, as a move leaves behind; only non-negative values are
// closed.
FolderHandle::~FolderHandle() {
    if (descriptor_ >= 0) {
        ::CloseHandle(int_to_handle(descriptor_));
    }
}

// The source is set to -1 so that exactly one object closes the handle.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

// Without the self-check, `a = std::move(a)` would close its own handle and then keep the closed
// number.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::CloseHandle(int_to_handle(descriptor_));
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::expected<FolderHandle, OsError> FolderHandle::open(const std::filesystem::path& path) {
    auto folder = open_folder(path, false);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // release hands ownership over, so the Handle does not close what the FolderHandle now holds.
    return FolderHandle(handle_to_int(folder->release()));
}

std::expected<FolderHandle, OsError> FolderHandle::open_child(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // FILE_OPEN: the child must already exist, so no security descriptor is passed.
    auto next = open_subfolder(int_to_handle(descriptor_), name, FILE_OPEN, nullptr);
    if (!next) {
        return std::unexpected(next.error());
    }
    return FolderHandle(handle_to_int(next->release()));
}

std::expected<std::vector<FolderEntry>, OsError> FolderHandle::list() const {
    return list_folder(int_to_handle(descriptor_));
}

std::expected<std::string, OsError> FolderHandle::read_file(std::string_view name,
                                                            std::uint64_t limit) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    const auto file = open_in_folder(int_to_handle(descriptor_), widen(name),
                                     GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto status = status_of_handle(file->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    // Only a regular file is read: a link gives the link error, a folder EISDIR and anything else
    // EINVAL.
    switch (status->kind) {
    case FileKind::Regular:
        break;
    case FileKind::SymbolicLink:
        return link_in_the_way();
    case FileKind::Directory:
        return std::unexpected(OsError::from_errno(EISDIR));
    case FileKind::Other:
        return std::unexpected(OsError::from_errno(EINVAL));
    }
    const auto info = handle_info(file->get());
    // The size from handle_info is passed along, or 0 when it could not be had; a FileTooLarge
    // failure becomes EFBIG and other failures pass through unchanged.
    auto bytes = read_handle_bounded(file->get(), info ? info->size : 0, limit);
    if (!bytes) {
        if (std::holds_alternative<FileTooLarge>(bytes.error())) {
            return std::unexpected(OsError::from_errno(EFBIG));
        }
        return std::unexpected(std::get<OsError>(bytes.error()));
    }
    return std::move(*bytes);
}

std::expected<FolderHandle, OsError> FolderHandle::make_folder(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(descriptor.error());
    }
    // FILE_OPEN_IF opens an existing folder or makes one, with open_subfolder refusing a link at
    // the name; the owner-only descriptor is passed for the case where it is made.
    auto folder = open_subfolder(int_to_handle(descriptor_), name, FILE_OPEN_IF, descriptor->get());
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return FolderHandle(handle_to_int(folder->release()));
}

std::expected<void, OsError> FolderHandle::replace_file(std::string_view name,
                                                        std::string_view bytes) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(descriptor.error());
    }
    // Starts as an already-exists error so that the loop runs at least once; if 100 names all
    // exist, that error is returned.
    std::expected<Handle, OsError> file = std::unexpected(os_error_of(ERROR_FILE_EXISTS));
    // A new name only: never through anything that already stands at the temporary name.
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        // Example: "a.txt" in process 42 with counter value 7 gives ".a.txt.42.7.tmp"; a retry
        // takes the next counter value.
        const std::string temporary =
            fmt::format(".{}.{}.{}.tmp", name, current_process_id(), g_temp_sequence.fetch_add(1));
        // FILE_CREATE fails on any existing entry, link included, so bytes never go through
        // something already at the temporary name; DELETE access allows renaming or deleting
        // through this handle.
        file = open_in_folder(int_to_handle(descriptor_), widen(temporary), GENERIC_WRITE | DELETE,
                              FILE_CREATE, FILE_NON_DIRECTORY_FILE, FILE_ATTRIBUTE_NORMAL,
                              descriptor->get());
        // Only an already-exists failure moves on to a fresh name; any other error ends the call.
        if (!file && !is_already_exists(file.error())) {
            return std::unexpected(file.error());
        }
    }
    if (!file) {
        return std::unexpected(file.error());
    }
    return replace_with_temporary(file->get(), int_to_handle(descriptor_), widen(name), bytes);
}

std::expected<FolderHandle, OsError> FolderHandle::make_new_folder(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(descriptor.error());
    }
    // FILE_CREATE: unlike make_folder, this fails when anything already stands at the name.
    auto folder = open_subfolder(int_to_handle(descriptor_), name, FILE_CREATE, descriptor->get());
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return FolderHandle(handle_to_int(folder->release()));
}

std::expected<EntryStatus, OsError> FolderHandle::entry_status(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // Attribute access alone is enough to learn the entry's kind.
    const auto entry =
        open_in_folder(int_to_handle(descriptor_), widen(name), FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    const auto status = status_of_handle(entry->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    return EntryStatus{entry_type_of(status->kind)};
}

std::expected<void, OsError> FolderHandle::write_file(std::string_view name, std::string_view bytes,
                                                      bool create_new, bool /*executable*/) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    // An existing entry is opened as itself and judged before anything is cut: a link keeps its
    // target, a folder or device is refused.
    const auto file = open_in_folder(int_to_handle(descriptor_), widen(name),
                                     GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                     create_new ? FILE_CREATE : FILE_OPEN_IF, 0);
    // With create_new the open used FILE_CREATE and fails on any existing entry; otherwise
    // FILE_OPEN_IF keeps an existing file and makes a missing one. The executable flag is ignored
    // here.
    if (!file) {
        return std::unexpected(file.error());
    }
    const auto status = status_of_handle(file->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind == FileKind::SymbolicLink) {
        return link_in_the_way();
    }
    if (status->kind != FileKind::Regular) {
        return std::unexpected(OsError::from_errno(EINVAL));
    }
    // The fresh handle is at offset 0, so SetEndOfFile empties the file first and longer old
    // content leaves no tail; either failure is read from last_os_error.
    if (!::SetEndOfFile(file->get()) || !write_all_handle(file->get(), bytes)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

std::expected<void, OsError> FolderHandle::remove_file(std::string_view name) const {
    if (!is_plain_name(name)) {
        return bad_name(name);
    }
    const auto entry = open_in_folder(int_to_handle(descriptor_), widen(name),
                                      DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    const auto status = status_of_handle(entry->get());
    if (!status) {
        return std::unexpected(status.error());
    }
    // Folders are refused; any other entry is deleted through the handle it was judged by.
    if (status->kind == FileKind::Directory) {
        return std::unexpected(OsError::from_errno(EISDIR));
    }
    return delete_opened(entry->get());
}

std::expected<void, OsError> FolderHandle::rename_entry(std::string_view from,
                                                        std::string_view to) const {
    if (!is_plain_name(from)) {
        return bad_name(from);
    }
    if (!is_plain_name(to)) {
        return bad_name(to);
    }
    // Both rename steps go through this one handle, so the entry that moves is the one opened
    // under `from`.
    const auto entry = open_in_folder(int_to_handle(descriptor_), widen(from),
                                      DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    // A rename that changes letter case alone is taken by some file systems for a rename onto
    // the entry itself, which keeps the old spelling: the entry passes through a name of its own.
    const std::string temporary =
        fmt::format(".{}.{}.{}.tmp", to, current_process_id(), g_temp_sequence.fetch_add(1));
    const HANDLE folder = int_to_handle(descriptor_);
    // Example: "readme" to "README" goes readme → ".README.<pid>.<n>.tmp" → README; a failure here
    // leaves the entry under `from`.
    if (auto moved = rename_opened(entry->get(), folder, widen(temporary)); !moved) {
        return moved;
    }
    // If the final step fails the entry is moved back to `from`; the result of that move is
    // ignored and the first failure is returned.
    if (auto renamed = rename_opened(entry->get(), folder, widen(to)); !renamed) {
        (void)rename_opened(entry->get(), folder, widen(from));
        return renamed;
    }
    return {};
}

} // namespace wrenfold::platform
