// Reads a whole file without following a link at its end and without blocking on anything that
// is not a regular file. The local metadata document readers read project files through it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace wrenfold::platform {

// The file's bytes. A link at the end of the path fails (ELOOP), and so does anything that is
// not a regular file (a FIFO, a device, a folder), so a planted FIFO cannot hang the reader.
std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path);

// The same, for a file of at most `limit` bytes: a longer one (also one that grows past the limit
// while it is read) fails with `std::errc::file_too_large` without being read whole.
std::expected<std::string, std::error_code>
read_regular_file_no_follow(const std::filesystem::path& path, std::uint64_t limit);

} // namespace wrenfold::platform
