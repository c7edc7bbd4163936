// The temporary names of atomic writes, shared by the implementations of the platform layer
// only: each write takes the next number of one process-wide sequence.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::platform {

// "{file}.{pid}.{n}.tmp" with this process's id and the next sequence number.
std::string take_atomic_temp_file_name(std::string_view file_name);

} // namespace wrenfold::platform
