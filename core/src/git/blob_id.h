// The object id git gives a blob of given bytes (SHA-1 of "blob {size}\0" and the bytes), worked
// out here so that the branch writer can tell a file git would stage unchanged without a git run.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::git {

// Forty lower-case hex digits, as `git hash-object` prints them in a SHA-1 repository.
std::string sha1_blob_id(std::string_view bytes);

} // namespace wrenfold::git
