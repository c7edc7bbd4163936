/*
 * Windows read of a whole file: opens the path without following a final link and classifies the
 * handle. Only a regular file is read, through the bounded handle reader. Every failure is mapped
 * to a generic-category error code.
 */
#include "platform/file_contents.h"

#include <limits>

#include "platform/file_status_win32.h"

namespace wrenfold::platform {

std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path) {
    return read_regular_file_no_follow(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path, std::uint64_t limit) {
    const auto handle = open_existing_no_follow(path, GENERIC_READ);
    if (!handle) {
        // An OsError that carries no POSIX code is reported as EIO.
        return std::unexpected(
            std::error_code(handle.error().code().value_or(EIO), std::generic_category()));
    }
    const auto status = status_of_handle(handle->get());
    if (!status) {
        return std::unexpected(
            std::error_code(status.error().code().value_or(EIO), std::generic_category()));
    }
    switch (status->kind) {
    case FileKind::Regular:
        break;
    // A link at the end of the path maps to the same error that POSIX open gives under O_NOFOLLOW.
    case FileKind::SymbolicLink:
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    case FileKind::Directory:
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    case FileKind::Other:
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // If the size query fails, the reader starts from a size hint of zero. The limit is still
    // enforced while reading.
    const auto info = handle_info(handle->get());
    auto bytes = read_handle_bounded(handle->get(), info ? info->size : 0, limit);
    if (!bytes) {
        if (std::holds_alternative<FileTooLarge>(bytes.error())) {
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        }
        return std::unexpected(std::error_code(
            std::get<OsError>(bytes.error()).code().value_or(EIO), std::generic_category()));
    }
    return std::move(*bytes);
}

} // namespace wrenfold::platform
