#include "cli/cli_error.h"

#include <fmt/format.h>

#include "cli/cli_envelope.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {

// The first line of standard error that is neither blank nor part of a notice (the beta and
// update warnings come first; the cause, "Nonexistent flag: --json" say, follows them), trimmed,
// redacted and cut for display. When warning blocks are all there is, the first warning is the
// cause ("org list is not a sf command."). Empty when standard error is blank.
std::string standard_error_cause(std::string_view text) {
    bool inside_notice = false;
    std::string_view first_warning;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_white_space(text.substr(0, end));
        if (is_outside_warning_block(line, inside_notice)) {
            if (!line.empty()) {
                return truncate_for_display(redact_json_secrets(line));
            }
        } else if (first_warning.empty()) {
            first_warning = line;
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return first_warning.empty() ? std::string()
                                 : truncate_for_display(redact_json_secrets(first_warning));
}

std::string CliError::text() const {
    struct Visitor {
        std::string operator()(const CliCancelled& e) const { return e.message; }
        std::string operator()(const CliProcessFailed& e) const { return e.message; }
        std::string operator()(const CliNoJson& e) const {
            std::string text =
                fmt::format("Salesforce CLI returned no JSON (exit code {}, timed out: {})",
                            e.exit_code, e.timed_out);
            // A CLI that cannot even start (an unsupported Node first on PATH) says why there.
            if (std::string line = standard_error_cause(e.stderr_text); !line.empty()) {
                text += ". CLI standard error: ";
                text += line;
            }
            return text;
        }
        std::string operator()(const CliMalformedJson& e) const {
            return fmt::format(
                "Salesforce CLI returned malformed JSON (exit code {}, timed out: {})", e.exit_code,
                e.timed_out);
        }
    };
    return std::visit(Visitor{}, value_);
}

} // namespace wrenfold
