// Reads a whole file without following a link at its end and without blocking on anything that
// is not a regular file. The local metadata document readers read project files through it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace wrenfold::platform {

// The file's bytes. A link at the end of the path fails (ELOOP), and so does anything that is
// not a regular file (a FIFO, a device, a folder), so a planted FIFO cannot hang the reader.
std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path);

} // namespace wrenfold::platform
