// The plain file-system calls the product makes on paths it was given or built: folders made with
// their ancestors, a folder's entries, a file removed, what a path names with links followed, and
// the system's temporary folder. Each goes through the system's form of the path, so a Windows
// path deeper than the old 260-character limit works as a short one does.
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file_status.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// Makes the folder and each missing ancestor as ordinary folders (access rules inherited from
// the parent); a folder that exists already is success, anything else standing there fails.
std::expected<void, OsError> create_folders(const std::filesystem::path& path);

// The entries of the folder in the order the system lists them, "." and ".." left out; a link at
// the folder's own path is followed (a folder the user named), the entries' types are their own.
std::expected<std::vector<FolderEntry>, OsError>
list_folder_entries(const std::filesystem::path& path);

// Removes the file or link at the path itself, never a folder.
std::expected<void, OsError> remove_file(const std::filesystem::path& path);

// What the path names once links are followed (a link to nothing fails as missing).
std::expected<FileKind, OsError> kind_following_links(const std::filesystem::path& path);

// The file opened for reading as a byte stream; a stream that failed to open tests false.
std::ifstream open_input_stream(const std::filesystem::path& path);

// Whether the system's disks take two names that differ only in letter case for one (Windows).
bool file_names_ignore_case();

// The system's folder for temporary files.
std::expected<std::filesystem::path, OsError> system_temp_folder();

} // namespace wrenfold::platform
