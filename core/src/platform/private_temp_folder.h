// Private scratch folders for short-lived files handed to child processes (request bodies of REST
// calls): a new folder with a random name and owner-only access, and files in it that only the
// owner can read. Used by the CLI's REST client.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace wrenfold::platform {

// Creates "{parent}/{prefix}XXXXXX" (six random characters) with mode 0700; the name is chosen
// so that no existing entry is reused.
std::expected<std::filesystem::path, std::error_code>
create_private_temp_folder(const std::filesystem::path& parent, std::string_view prefix);

// Creates a new file (never an existing one, never through a link) readable and writable by the
// owner only, and writes every byte.
std::expected<void, std::error_code> write_new_private_file(const std::filesystem::path& path,
                                                            std::string_view bytes);

// Creates or truncates the file (never through a link at its end) with owner-only access for a
// new file, and writes every byte. Not made durable: for files inside a private folder that a
// child process reads at once and that nobody keeps (manifests, project files of a workspace).
std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                        std::string_view bytes);

} // namespace wrenfold::platform
