/*
 * Implements the platform file-system calls on POSIX. Each call turns its path into the system
 * form with `system_path`, then calls the standard filesystem library or the C library directly.
 * The library's error codes become `OsError` through their errno value, and its file types become
 * `FileKind`. Each call stands alone and no state is kept between them.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "platform/descriptor_posix.h"
#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

// Takes the code's value as an errno number.
OsError os_error_of(const std::error_code& error) {
    return OsError::from_errno(error.value());
}

// FIFOs, sockets, device files and the not-found or unknown types all map to `Other`.
FileKind kind_of(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::regular:
        return FileKind::Regular;
    case std::filesystem::file_type::directory:
        return FileKind::Directory;
    case std::filesystem::file_type::symlink:
        return FileKind::SymbolicLink;
    default:
        return FileKind::Other;
    }
}

} // namespace

std::expected<void, OsError> create_folders(const std::filesystem::path& path) {
    const auto checked = system_path(path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    std::error_code error;
    // A folder already at the path is success, since the call just makes nothing. A file already
    // there sets the error.
    std::filesystem::create_directories(*checked, error);
    if (error) {
        return std::unexpected(os_error_of(error));
    }
    return {};
}

std::expected<std::vector<FolderEntry>, OsError>
list_folder_entries(const std::filesystem::path& path) {
    const auto checked = system_path(path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    // A link at the folder's own path is followed: it is the folder the caller named.
    DIR* stream = ::opendir(checked->c_str());
    if (stream == nullptr) {
        return std::unexpected(OsError::from_errno(errno));
    }
    // The stream is handed on to `read_folder_stream`, which builds the entries.
    return read_folder_stream(stream);
}

std::expected<void, OsError> remove_file(const std::filesystem::path& path) {
    const auto checked = system_path(path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    // `unlink` removes a link itself, not what it points to, and it fails on a folder.
    if (::unlink(checked->c_str()) != 0) {
        return std::unexpected(OsError::from_errno(errno));
    }
    return {};
}

std::expected<FileKind, OsError> kind_following_links(const std::filesystem::path& path) {
    const auto checked = system_path(path);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    std::error_code error;
    // `status` follows links, so a link reports the kind of what it points to.
    const auto status = std::filesystem::status(*checked, error);
    if (error) {
        return std::unexpected(os_error_of(error));
    }
    return kind_of(status.type());
}

std::ifstream open_input_stream(const std::filesystem::path& path) {
    const auto checked = system_path(path);
    if (!checked) {
        // A path that cannot be put in system form yields a stream with no file opened.
        return std::ifstream();
    }
    return std::ifstream(*checked, std::ios::binary);
}

bool file_names_ignore_case() {
    return false;
}

std::expected<std::filesystem::path, OsError> system_temp_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return std::unexpected(os_error_of(error));
    }
    return folder;
}

} // namespace wrenfold::platform
