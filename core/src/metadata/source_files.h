// How the local document readers walk a source-format project: entry attributes read without
// following links, folders listed once and sorted by name bytes, whole files read as UTF-8 text.
// Used by the object, flow, field, Apex and bundle readers.
#pragma once

#include "metadata/document_reader.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

enum class EntryKind {
    Unreadable, // its attributes cannot be read (also: it does not exist)
    Folder,     // a folder that is not a link
    File,       // a regular file that is not a link
    Link,       // a symbolic link, whatever it points at
    Other,      // FIFO, socket, device: never read, so never waited on
};

EntryKind entry_kind(const std::filesystem::path& path);

// The full paths of a folder's entries in the order the system gives them. A listing that
// cannot start fails with `Io` `list_message`, an entry that cannot be read with `entry_message`.
std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_folder(const std::filesystem::path& folder, std::string_view list_message,
            std::string_view entry_message);

// Paths of one folder's entries in the byte order of their final names.
void sort_by_name_bytes(std::vector<std::filesystem::path>& paths);

// The final name of a path as text, invalid UTF-8 replaced by U+FFFD.
std::string entry_name(const std::filesystem::path& path);

// The largest metadata file a reader takes, as for a repository file: a larger one (a file of a
// gigabyte in a retrieved project, say) fails its read instead of being held whole.
inline constexpr std::uint64_t kMetadataFileLimit = std::uint64_t{64} << 20;

// The whole file as UTF-8 text: `Io` `read_message` when it cannot be read ("{read_message}: the
// file {path} is larger than {limit} bytes and was not read" past `kMetadataFileLimit`, with the
// path relative to `shown_from`, or the file name alone without it: a retrieved project lies in a
// temporary folder whose path means nothing to the user), `Invalid` "metadata is not valid UTF-8:
// {}" for the path when it is not UTF-8. Links are not followed.
std::expected<std::string, FieldReadError>
read_text_file(const std::filesystem::path& path, std::string_view read_message,
               const std::filesystem::path& shown_from = {});

// Whether the failure of `read_text_file` is a file past `kMetadataFileLimit`.
bool is_too_large_file_error(const FieldReadError& error);

// A component a reader left out because one of its files was too large to read: its name and why
// (the `read_text_file` failure text). The comparison leaves it uncompared and says so.
struct UnreadableDocument {
    std::string name;
    std::string reason;
    friend bool operator==(const UnreadableDocument&, const UnreadableDocument&) = default;
};

} // namespace wrenfold
