// Status of an already open descriptor, shared by the POSIX implementations of the platform
// layer only (owner-only folders check the folder they just opened, not a path again).
#pragma once

#include <expected>

#include "platform/file_status.h"

namespace wrenfold::platform {

std::expected<FileStatus, OsError> status_of_descriptor(int fd);

} // namespace wrenfold::platform
