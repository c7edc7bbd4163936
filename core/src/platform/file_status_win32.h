// Status of an already open handle, shared by the Windows implementations of the platform layer
// only: volume serial number and file index as the identity, the creation time as the birth
// time, and a link or junction (a name-surrogate reparse point) as a link.
#pragma once

#include <expected>

#include "platform/file_status.h"
#include "platform/handle_win32.h"

namespace wrenfold::platform {

std::expected<FileStatus, OsError> status_of_handle(HANDLE handle);

} // namespace wrenfold::platform
