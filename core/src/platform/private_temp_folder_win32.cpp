/*
 * Implements the same three functions on Windows with owner-only security descriptors and handles
 * from the platform helpers. Folder names are drawn from random bytes mapped onto letters and
 * digits and retried while a name is taken. Both file writers share write_with and differ only in
 * the creation disposition: CREATE_NEW fails on an existing entry, OPEN_ALWAYS opens it. The
 * owner-only descriptor takes effect only when the file or folder is created.
 */
#include "platform/private_temp_folder.h"

#include <array>

#include "platform/file_status_win32.h"
#include "platform/security_win32.h"

namespace wrenfold::platform {
namespace {

constexpr std::string_view kNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::error_code last_error_code() {
    return error_code_of(::GetLastError());
}

// Creates or opens the file itself (a link at the path is opened as itself and refused), with
// owner-only access when it is new, and writes every byte.
std::expected<void, std::error_code> write_with(const std::filesystem::path& path,
                                                std::string_view bytes, DWORD disposition) {
    const auto wide = long_wide_path(path);
    if (!wide) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(
            std::error_code(descriptor.error().code().value_or(EIO), std::generic_category()));
    }
    // The descriptor object must outlive the CreateFileW call, since the attributes only point at
    // it; FALSE keeps the handle from being inherited by children.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    const Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        return std::unexpected(last_error_code());
    }
    // Checking the opened handle rather than the name refuses a reparse point opened as itself
    // before anything is truncated.
    const auto status = status_of_handle(file.get());
    if (!status || status->kind != FileKind::Regular) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // A freshly opened handle sits at offset zero, so SetEndOfFile empties an existing file before
    // the new bytes go in.
    if (!::SetEndOfFile(file.get()) || !write_all_handle(file.get(), bytes)) {
        return std::unexpected(last_error_code());
    }
    return {};
}

} // namespace

std::expected<std::filesystem::path, std::error_code>
create_private_temp_folder(const std::filesystem::path& parent, std::string_view prefix) {
    auto descriptor = owner_only_descriptor();
    if (!descriptor) {
        return std::unexpected(
            std::error_code(descriptor.error().code().value_or(EIO), std::generic_category()));
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor->get(), FALSE};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 6> random{};
        if (!random_bytes(random.data(), random.size())) {
            return std::unexpected(std::make_error_code(std::errc::io_error));
        }
        std::string name(prefix);
        for (const unsigned char byte : random) {
            // Each byte picks one of the 62 characters by remainder: byte 200 gives 200 % 62 = 14,
            // the letter 'o'.
            name.push_back(kNameCharacters[byte % kNameCharacters.size()]);
        }
        const std::filesystem::path candidate = parent / std::filesystem::path(widen(name));
        const auto wide = long_wide_path(candidate);
        if (!wide) {
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        if (::CreateDirectoryW(wide->c_str(), &attributes)) {
            return candidate;
        }
        // Only a name clash is retried; any other failure, such as a missing parent, ends the call
        // at once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::unexpected(last_error_code());
        }
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes) {
    return write_with(path, bytes, CREATE_NEW);
}

std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    return write_with(path, bytes, OPEN_ALWAYS);
}

} // namespace wrenfold::platform
