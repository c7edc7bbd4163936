/*
 * Windows helpers for the platform layer: an owned handle, UTF-8 and UTF-16 conversion, system
 * error codes mapped to errno values and messages, extended-length absolute paths, and file
 * operations on open handles. Names inside a folder are opened relative to the folder's handle,
 * and renames, deletes and listings act on handles rather than paths. Each failure becomes an
 * OsError built from the system code through errno_of_system_error and system_message.
 */
#include "platform/handle_win32.h"

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <vector>

#include "platform/folder_handle.h"

namespace wrenfold::platform {

// Closes only a live handle, then clears the field, so a second reset or the destructor after
// release closes nothing.
void Handle::reset() {
    if (valid()) {
        ::CloseHandle(handle_);
    }
    handle_ = nullptr;
}

// Both null and INVALID_HANDLE_VALUE become -1, which int_to_handle turns back into
// INVALID_HANDLE_VALUE.
int handle_to_int(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// Any negative value becomes INVALID_HANDLE_VALUE, which Handle::valid treats as no handle, as it
// does null.
HANDLE int_to_handle(int value) {
    if (value < 0) {
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

// Works in two passes: the first measures the result in UTF-16 units, and the second converts into
// a string of that size. For example, the six UTF-8 bytes of "héllo" give five wide characters.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // A zero size, meaning the query failed, leaves an empty string, and std::max keeps a negative
    // size from wrapping.
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              size);
    }
    return wide;
}

// Uses the same two passes as widen but measures in UTF-8 bytes, so L"héllo" gives six bytes.
std::string narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
    }
    return text;
}

// Several codes fold into one errno value: a missing file, path, drive or network name all become
// ENOENT, and any code not listed becomes EIO.
int errno_of_system_error(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_ACCESS:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_OPERATION_ABORTED:
        return EINTR;
    default:
        return EIO;
    }
}

// FormatMessageW allocates the buffer itself and writes its address into the pointer, so the
// buffer is freed with LocalFree whether or not any text came back.
std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // Trailing line breaks, spaces and periods are trimmed, so "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    // With no text from the system, code 5 would read "system error 5".
    if (text.empty()) {
        text = "system error " + std::to_string(code);
    }
    return text;
}

OsError os_error_of(DWORD code) {
    return OsError::from_system(errno_of_system_error(code), system_message(code));
}

// Must run right after the failing call, before anything else changes the thread's last error.
OsError last_os_error() {
    return os_error_of(::GetLastError());
}

// Uses the generic category so the result compares equal to std::errc values.
std::error_code error_code_of(DWORD code) {
    return {errno_of_system_error(code), std::generic_category()};
}

std::expected<std::wstring, OsError> long_wide_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty()) {
        return std::unexpected(OsError::invalid_input("cannot make an empty path absolute"));
    }
    if (text.find(L'\0') != std::wstring::npos) {
        return std::unexpected(OsError::invalid_input("path contains an interior NUL"));
    }
    std::wstring absolute;
    if (text.starts_with(LR"(\\?\)")) {
        absolute = text;
    } else {
        // GetFullPathNameW returns the size it needs, terminator included, when the buffer is
        // short, and the written length without the terminator on success, so written < size means
        // success. For example, a 20-character result first reports 21, then writes 20. A result
        // that grows between calls is retried, up to four tries.
        DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
        for (int attempt = 0; size > 0 && attempt < 4; ++attempt) {
            absolute.assign(size, L'\0');
            const DWORD written = ::GetFullPathNameW(text.c_str(), size, absolute.data(), nullptr);
            if (written < size) {
                absolute.resize(written);
                size = 0;
                break;
            }
            size = written;
        }
        // A zero from any call, or four tries that never fit, returns the last system error.
        if (absolute.empty() || size != 0) {
            return std::unexpected(last_os_error());
        }
        // Only a drive-letter path gets the prefix: "C:/tmp/x" becomes "\\?\C:\tmp\x", while a UNC
        // path such as \\server\share stays without it.
        if (absolute.size() >= 2 && absolute[1] == L':' &&
            ((absolute[0] >= L'A' && absolute[0] <= L'Z') ||
             (absolute[0] >= L'a' && absolute[0] <= L'z'))) {
            absolute.insert(0, LR"(\\?\)");
        }
    }
    std::replace(absolute.begin(), absolute.end(), L'/', L'\\');
    return absolute;
}

// FILE_FLAG_BACKUP_SEMANTICS allows a folder to be opened as well as a file, and
// FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself rather than its target.
std::expected<Handle, OsError> open_existing_no_follow(const std::filesystem::path& path,
                                                       DWORD access) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    Handle handle(::CreateFileW(
        wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        return std::unexpected(last_os_error());
    }
    return handle;
}

// The name is resolved against the open folder handle, not a path, so renaming or replacing the
// folder's path after it was opened does not change where the name lands.
std::expected<Handle, OsError> open_in_folder(HANDLE folder, std::wstring_view name, DWORD access,
                                              DWORD disposition, DWORD options, DWORD attributes,
                                              void* security) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    // The counted string holds its length in bytes and needs no terminator, so the view is used as
    // it is.
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK status{};
    HANDLE opened = nullptr;
    // SYNCHRONIZE access is added because FILE_SYNCHRONOUS_IO_NONALERT needs it.
    // FILE_OPEN_REPARSE_POINT is always added, so a link at the name is opened as itself.
    const NTSTATUS result = ::NtCreateFile(
        &opened, access | SYNCHRONIZE, &object, &status, nullptr, attributes,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // A negative NTSTATUS is a failure. It is converted to a Win32 code first, so it goes through
    // the same errno table.
    if (result < 0) {
        return std::unexpected(os_error_of(::RtlNtStatusToDosError(result)));
    }
    return Handle(opened);
}

bool write_all_handle(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so writes go in pieces of at most 1 GiB; a 3 GiB buffer
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        // A successful write of zero bytes would loop forever, so it fails instead, leaving
        // ERROR_WRITE_FAULT for last_os_error to read.
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// expected_size only pre-sizes the string and allows an early refusal. The bytes actually read
// decide the result.
std::expected<std::string, BoundedReadError>
read_handle_bounded(HANDLE handle, std::uint64_t expected_size, std::uint64_t limit) {
    if (expected_size > limit) {
        return std::unexpected(FileTooLarge{});
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(expected_size));
    char chunk[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            // End of file and a pipe whose writer has closed both end the read normally.
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
                break;
            }
            return std::unexpected(os_error_of(error));
        }
        if (got == 0) {
            break;
        }
        // Compares against the room left instead of adding, so nothing can overflow. With limit
        // 100 and 90 bytes held, a chunk of 20 exceeds the 10 left and fails.
        if (got > limit - bytes.size()) {
            return std::unexpected(FileTooLarge{});
        }
        bytes.append(chunk, got);
    }
    return bytes;
}

// Marks the open file for deletion. The name goes away once every handle to the file is closed.
std::expected<void, OsError> delete_opened(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

namespace {

// FILE_RENAME_INFO ends in a name array, so the buffer holds the struct plus the name, copied
// without a terminator because FileNameLength gives its size in bytes. With a root handle the name
// is relative to that folder; with none it must be a full path.
bool rename_with(HANDLE handle, HANDLE root, std::wstring_view name) {
    const std::size_t size = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(size);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::wmemcpy(info->FileName, name.data(), name.size());
    return ::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(size));
}

} // namespace

std::expected<void, OsError> rename_opened(HANDLE handle, HANDLE folder, std::wstring_view name) {
    if (rename_with(handle, folder, name)) {
        return {};
    }
    // Keeps the first error before later calls overwrite it; the caller gets it if the folder's
    // path cannot be read.
    const DWORD error = ::GetLastError();
    // Some systems (wine among them) take no folder handle here: the folder's own full path,
    // read from the open handle, names the same place.
    auto final_path = final_path_of(folder);
    if (!final_path) {
        return std::unexpected(os_error_of(error));
    }
    std::wstring& folder_path = *final_path;
    if (!folder_path.starts_with(LR"(\\?\)")) {
        folder_path.insert(0, LR"(\\?\)");
    }
    // For example, folder \\?\C:\work and name L"a.txt" give the full target \\?\C:\work\a.txt.
    folder_path += L'\\';
    folder_path += name;
    if (!rename_with(handle, nullptr, folder_path)) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// Starts with a MAX_PATH buffer and makes up to four tries. An error reporting more data grows the
// buffer fourfold. A returned size at least as large as the buffer is the size needed, and gets
// one more slot for the terminator. A smaller size is the written length, and the path is
// returned.
std::expected<std::wstring, OsError> final_path_of(HANDLE handle, std::wstring_view volume) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD size =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
        if (size == 0) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_MORE_DATA && error != ERROR_INSUFFICIENT_BUFFER) {
                return std::unexpected(os_error_of(error));
            }
            path.assign(path.size() * 4, L'\0');
            continue;
        }
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.assign(size + 1, L'\0');
    }
    // Without a volume there is no fallback, so running out of tries is reported as a short
    // buffer.
    if (volume.empty()) {
        return std::unexpected(os_error_of(ERROR_INSUFFICIENT_BUFFER));
    }
    // The fallback reads the name below the volume into room for 32768 wide characters. "\\?\C:"
    // and "\work\a.txt" join to "\\?\C:\work\a.txt".
    std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        return std::unexpected(last_os_error());
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return std::wstring(volume) +
           std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

std::expected<HandleInfo, OsError> handle_info(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::unexpected(last_os_error());
    }
    // Joins the high and low 32-bit halves into 64-bit values. The volume serial and file index
    // together identify the file, and the creation time stays in raw 100-nanosecond units.
    return HandleInfo{info.dwFileAttributes,
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (static_cast<std::uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) |
                          info.ftCreationTime.dwLowDateTime};
}

} // namespace wrenfold::platform

#include <bcrypt.h>

namespace wrenfold::platform {

// Writes, flushes, then renames, so the name never points at a partly written file. On failure the
// temporary file is marked deleted, and a failed delete is ignored so that the first error is
// returned.
std::expected<void, OsError> replace_with_temporary(HANDLE temporary, HANDLE folder,
                                                    std::wstring_view name,
                                                    std::string_view bytes) {
    std::expected<void, OsError> result;
    if (!write_all_handle(temporary, bytes) || !::FlushFileBuffers(temporary)) {
        result = std::unexpected(last_os_error());
    } else {
        result = rename_opened(temporary, folder, name);
    }
    if (!result) {
        (void)delete_opened(temporary);
    }
    return result;
}

std::expected<Handle, OsError> open_folder(const std::filesystem::path& path, bool follow) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(wide.error());
    }
    // Without follow, FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, and the attribute check
    // below then refuses it.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle folder(::CreateFileW(
        wide->c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
        nullptr));
    if (!folder.valid()) {
        return std::unexpected(last_os_error());
    }
    const auto info = handle_info(folder.get());
    if (!info) {
        return std::unexpected(info.error());
    }
    // ERROR_CANT_ACCESS_FILE maps to ELOOP and ERROR_DIRECTORY to ENOTDIR, so callers see a
    // refused link and a non-folder as those errno kinds.
    if ((info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow) {
        return std::unexpected(os_error_of(ERROR_CANT_ACCESS_FILE));
    }
    if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(os_error_of(ERROR_DIRECTORY));
    }
    return folder;
}

// A null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG draws from the system's default
// generator.
bool random_bytes(void* buffer, std::size_t count) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer),
                                            static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

} // namespace wrenfold::platform

namespace wrenfold::platform {

// Reads full directory records in 64 KiB batches. The first call uses the restart class, so the
// listing starts from the top even on a handle that was read before; later calls continue, and
// ERROR_NO_MORE_FILES ends the listing.
std::expected<std::vector<FolderEntry>, OsError> list_folder(HANDLE folder) {
    std::vector<FolderEntry> entries;
    std::vector<std::byte> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                            static_cast<DWORD>(buffer.size()))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) {
                break;
            }
            return std::unexpected(os_error_of(error));
        }
        kind = FileFullDirectoryInfo;
        std::size_t offset = 0;
        // Records in a batch are chained by NextEntryOffset in bytes, and a zero offset marks the
        // last record.
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                FolderEntry listed{narrow(name), EntryType::Regular};
                // For a reparse point the extended-attribute size carries the reparse tag.
                if ((entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    IsReparseTagNameSurrogate(entry->EaSize)) {
                    // Only name-surrogate tags, such as links and junctions, count as links. Other
                    // reparse points fall through to the folder, device and regular checks.
                    listed.type = EntryType::Link;
                } else if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    listed.type = EntryType::Folder;
                } else if ((entry->FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
                    listed.type = EntryType::Other;
                }
                entries.push_back(std::move(listed));
            }
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
    return entries;
}

} // namespace wrenfold::platform
