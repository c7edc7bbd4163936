// Writes a file so that a reader sees either the old content or the new one, never a part: the
// bytes go to a temporary file in the same folder, are flushed to storage, and the temporary file
// is renamed over the target. The remembered endpoints are saved this way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wrenfold::platform {

// Writes `bytes` as `folder`/`file_name`; true when the new file is in place. On false the
// previous file (if any) is unchanged and the temporary file has been removed (when removal
// itself succeeds). The folder must exist. Safe to call from any thread.
bool write_file_atomically(const std::filesystem::path& folder, std::string_view file_name,
                           std::string bytes);

// The temporary name of one write: "{file}.{pid}.{n}.tmp".
std::string atomic_temp_file_name(std::string_view file_name, std::uint64_t process_id,
                                  std::uint64_t sequence);

// The sequence number the next write will take. Process-wide, starting at 0, never reset; tests
// read it to know the temporary name a write will use.
std::uint64_t next_atomic_write_sequence();

} // namespace wrenfold::platform
