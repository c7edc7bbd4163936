/*
 * Defines an application service that turns an operation's name into a Prerequisite error, and
 * that sanitizes text for display.
 */
#include "dispatch/app_assembly.h"

#include "cli/cli_text.h"
#include "cli/redaction.h"

namespace wrenfold::stand_in {

// For example, "compare" gives "compare is not available yet.".
AppError UnavailableAppService::unavailable(std::string_view operation) {
    return make_app_error(ErrorKind::Prerequisite,
                          std::string(operation) + " is not available yet.");
}

// Removes URL credentials, then secret assignments, then decodes to UTF-8 before cutting at 65536
// characters, so a secret that straddles the limit is still redacted.
std::string UnavailableAppService::sanitize_text(std::string_view text) const {
    constexpr std::size_t kLimit = 65536;
    const std::string redacted =
        decode_utf8_lossy(redact_secret_assignments(strip_url_credentials(text)));
    return std::string(first_characters(redacted, kLimit));
}

} // namespace wrenfold::stand_in
