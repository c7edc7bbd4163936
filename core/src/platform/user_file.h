// Files the user named: replacing an exported manifest or session so that it is never left
// half-written (a temporary file beside it, flushed, renamed over it), and reading an imported
// one with a size cap. Used by the workflow's export requests and the manifest reader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/bounded_read.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// On failure the previous file, if any, is unchanged and no temporary file is left behind. A
// replaced file keeps its permission bits; a new one gets 0666 less the umask.
std::expected<void, OsError> replace_user_file(const std::filesystem::path& path,
                                               std::string_view bytes);

// The same with the bytes handed over in pieces, for a text too large to hold whole: `produce`
// calls `write` for each piece (which answers false once a write failed) and answers whether to
// keep what it wrote. Answers false when `produce` gave up: the previous file is then unchanged
// and no temporary file is left, as after a failure.
std::expected<bool, OsError> replace_user_file_in_pieces(
    const std::filesystem::path& path,
    const std::function<bool(const std::function<bool(std::string_view)>& write)>& produce);

// The whole file the user chose (a link at its end is followed, as the user picked it). Only a
// regular file is read, so a FIFO or a device cannot hang or flood the reader; the size is
// checked on the open file first and reading stops one byte past the limit.
std::expected<std::string, BoundedReadError> read_user_file(const std::filesystem::path& path,
                                                            std::uint64_t limit);

} // namespace wrenfold::platform
