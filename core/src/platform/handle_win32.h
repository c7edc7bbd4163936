// Small tools shared by the Windows implementations of the platform layer only: an owned handle,
// UTF-8 and UTF-16 conversions, the system's errors as OsError values, the extended-length form
// of paths, opening without following a reparse point, and whole reads and writes of a handle.
// Nothing outside core/src/platform includes this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// Closes its handle when it goes; null and INVALID_HANDLE_VALUE own nothing.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset();

private:
    HANDLE handle_ = nullptr;
};

// Kernel handles carry 32 significant bits, so the platform headers keep them in an `int`
// (negative for none), as the POSIX side keeps descriptors.
int handle_to_int(HANDLE handle);
HANDLE int_to_handle(int value);

std::wstring widen(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// The errno value closest to a system error code, for the callers that compare kinds.
int errno_of_system_error(DWORD code);
std::string system_message(DWORD code);
OsError os_error_of(DWORD code);
OsError last_os_error();
std::error_code error_code_of(DWORD code);

// The absolute path in UTF-16 for the system calls: "\\?\" before a drive path, "/" as "\".
// An empty path or one holding a NUL is refused as invalid input.
std::expected<std::wstring, OsError> long_wide_path(const std::filesystem::path& path);

// The existing file or folder itself (a reparse point is opened as itself), sharing read, write
// and delete.
std::expected<Handle, OsError> open_existing_no_follow(const std::filesystem::path& path,
                                                       DWORD access);

// Opens `name` inside the open folder `folder` through the native call, never following a
// reparse point at the name. `disposition` and `options` are the native ones (FILE_OPEN,
// FILE_CREATE, FILE_DIRECTORY_FILE, ...).
std::expected<Handle, OsError> open_in_folder(HANDLE folder, std::wstring_view name, DWORD access,
                                              DWORD disposition, DWORD options,
                                              DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                                              void* security = nullptr);

// Writes every byte; false with the last error set on failure.
bool write_all_handle(HANDLE handle, std::string_view bytes);

// Reads the file to its end; more than `limit` bytes (also a file that grows while it is read)
// is FileTooLarge.
std::expected<std::string, BoundedReadError>
read_handle_bounded(HANDLE handle, std::uint64_t expected_size, std::uint64_t limit);

// Deletes the open file, folder or link itself (it was opened with DELETE access).
std::expected<void, OsError> delete_opened(HANDLE handle);

// Renames the open file to `name` in the open folder `folder`, replacing what is there.
std::expected<void, OsError> rename_opened(HANDLE handle, HANDLE folder, std::wstring_view name);

// The full path of the open file or folder as the system names it ("\\?\C:\..."), however long:
// the buffer grows whether the system answers a short one with the size it needs (Windows) or with
// ERROR_MORE_DATA. wine gives no final path longer than MAX_PATH at all; there the handle's path
// below its volume follows `volume`, the drive ("\\?\C:") the handle was opened on, when known.
std::expected<std::wstring, OsError> final_path_of(HANDLE handle, std::wstring_view volume = {});

// The attributes, size and identity of an open handle.
struct HandleInfo {
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t created = 0;
};
std::expected<HandleInfo, OsError> handle_info(HANDLE handle);

} // namespace wrenfold::platform

namespace wrenfold::platform {

// Finishes a replacement through a temporary file open in `folder` (with DELETE access): writes
// `bytes`, flushes them to storage and renames the temporary file over `name`. On failure the
// temporary file is deleted and the earlier file is unchanged.
std::expected<void, OsError> replace_with_temporary(HANDLE temporary, HANDLE folder,
                                                    std::wstring_view name, std::string_view bytes);

// A folder opened for listing and for opening names inside it; a link at `path` is followed
// only when `follow` is set, and anything but a folder is refused.
std::expected<Handle, OsError> open_folder(const std::filesystem::path& path, bool follow);

// The entries of an open folder in the order the system lists them, "." and ".." left out; a
// link or junction is a link.
std::expected<std::vector<FolderEntry>, OsError> list_folder(HANDLE folder);

// `count` random bytes from the system's generator.
bool random_bytes(void* buffer, std::size_t count);

} // namespace wrenfold::platform
