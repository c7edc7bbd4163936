// The error of a Salesforce CLI (or other child-process) call: what the process runner and the
// command gateway return when a call gives no usable answer. Every reader of CLI answers passes it
// on; `text()` is the sentence the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "domain/error_variant.h"

namespace wrenfold {

struct CliCancelled {
    std::string message;
    // The cancel stopped a process that had been started: whatever it was handed may have reached
    // the org already. False when the cancel kept it from starting.
    bool process_started = false;
};

struct CliProcessFailed {
    std::string message;
    // The operating-system error behind the failure; `value_too_large` when the child printed
    // more than the capture limit (see `is_capture_limit_failure`).
    std::error_code os_error;
};

struct CliNoJson {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
    bool timed_out = false;
};

struct CliMalformedJson {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = 0;
    bool timed_out = false;
    std::size_t line = 0;
    std::size_t column = 0;
};

// `CliError::Kind`: one per alternative, in their order.
enum class CliErrorKind : std::uint8_t { Cancelled, ProcessFailed, NoJson, MalformedJson };

class CliError : public ErrorVariant<CliErrorKind, CliErrorKind::MalformedJson, CliCancelled,
                                     CliProcessFailed, CliNoJson, CliMalformedJson> {
public:
    using ErrorVariant::ErrorVariant;

    // The user-facing sentence. Standard output and parse positions never appear in it; a no-JSON
    // failure quotes the first non-blank line of standard error, redacted and cut for display.
    std::string text() const;
};

// The cause a CLI printed on standard error, as failure texts quote it: the first line outside
// the warning blocks of its notices (or the first warning line when there is nothing else),
// trimmed, redacted and cut for display; empty when standard error is blank.
std::string standard_error_cause(std::string_view stderr_text);

// Same as `error.text()`, under the name the callers know.
inline std::string format_cli_error(const CliError& error) {
    return error.text();
}

} // namespace wrenfold
