/*
 * Reads a source-format project from disk for the document readers. Entry kinds come from
 * attributes read without following links, and folder listings become full paths that callers
 * order by the bytes of their final names. File reads are capped at kMetadataFileLimit and checked
 * for UTF-8 before the text is returned. is_too_large_file_error picks out the size failure that
 * read_text_file builds.
 */
#include "metadata/source_files.h"

#include "domain/unicode_text.h"
#include "metadata/utf8_text.h"
#include "platform/file_contents.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

#include <algorithm>
#include <fmt/format.h>

namespace wrenfold {

EntryKind entry_kind(const std::filesystem::path& path) {
    // The status is read without following links, so a link is reported as Link and its target is
    // never examined.
    const auto status = platform::status_no_follow(path);
    if (!status)
        return EntryKind::Unreadable;
    switch (status->kind) {
    case platform::FileKind::Directory:
        return EntryKind::Folder;
    case platform::FileKind::Regular:
        return EntryKind::File;
    case platform::FileKind::SymbolicLink:
        return EntryKind::Link;
    case platform::FileKind::Other:
        break;
    }
    return EntryKind::Other;
}

std::expected<std::vector<std::filesystem::path>, FieldReadError>
list_folder(const std::filesystem::path& folder, std::string_view list_message,
            std::string_view entry_message) {
    // The system reads a folder's entries in one go: a failure part-way is a failure to list.
    (void)entry_message;
    const auto listed = platform::list_folder_entries(folder);
    if (!listed)
        return std::unexpected(
            FieldReadError::io(std::string(list_message), listed.error().to_error_code()));
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : *listed)
        entries.push_back(folder / platform::path_from_text(entry.name));
    return entries;
}

void sort_by_name_bytes(std::vector<std::filesystem::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
        // Only final names are compared, so paths from one folder order as their names' text does.
        return platform::path_text(a.filename()) < platform::path_text(b.filename());
    });
}

std::string entry_name(const std::filesystem::path& path) {
    return to_utf8_lossy(platform::path_text(path.filename()));
}

std::expected<std::string, FieldReadError> read_text_file(const std::filesystem::path& path,
                                                          std::string_view read_message,
                                                          const std::filesystem::path& shown_from) {
    // The limit goes into the read itself, so an oversized file fails with file_too_large instead
    // of being held whole.
    auto bytes = platform::read_regular_file_no_follow(path, kMetadataFileLimit);
    if (!bytes && bytes.error() == std::errc::file_too_large) {
        // A path outside shown_from yields a relative path starting with "..", and that case falls
        // back to the file name, as does an empty result. For example, /tmp/p/objects/A.xml shown
        // from /tmp/p gives objects/A.xml, but shown from /work it gives A.xml.
        const std::filesystem::path shown =
            shown_from.empty() ? path.filename() : path.lexically_relative(shown_from);
        return std::unexpected(FieldReadError::io(
            fmt::format("{}: the file {} is larger than {} bytes and was not read", read_message,
                        to_utf8_lossy(platform::path_text(
                            shown.empty() || *shown.begin() == ".." ? path.filename() : shown)),
                        kMetadataFileLimit),
            bytes.error()));
    }
    if (!bytes)
        return std::unexpected(FieldReadError::io(std::string(read_message), bytes.error()));
    // Only a file that was read gets the UTF-8 check, and the error is tied to the path rather
    // than to read_message.
    if (auto fault = check_utf8(*bytes)) {
        return std::unexpected(invalid_document_error(
            path, fmt::format("metadata is not valid UTF-8: {}", fault->description())));
    }
    return std::move(*bytes);
}

bool is_too_large_file_error(const FieldReadError& error) {
    // Both the Io kind and the file_too_large cause are required, which matches the size branch of
    // read_text_file; other Io failures do not count.
    return error.kind == FieldReadError::Kind::Io && error.cause == std::errc::file_too_large;
}

} // namespace wrenfold
