/*
 * Builds a system-kind error whose text is the C library's message for the errno value.
 */
#include "platform/os_error.h"

#include <system_error>

namespace wrenfold::platform {

OsError OsError::from_errno(int code) {
    return {Kind::System, code, std::generic_category().message(code)};
}

} // namespace wrenfold::platform
