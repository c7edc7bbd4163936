// Judging a CLI answer: success, or one standard failure sentence naming the command, exit code,
// status and time-out with the CLI's own explanation cleaned of secrets. `RestError` is the error
// of every reader built on the command gateway; the server's port adapters map it to `AppError`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/cli_error.h"
#include "cli/cli_output.h"

namespace wrenfold {

class RestError {
public:
    enum class Kind : std::uint8_t { Cli, Message, Prerequisite };

    static RestError cli(CliError error) { return RestError(Kind::Cli, std::move(error)); }
    static RestError message(std::string text) { return RestError(Kind::Message, std::move(text)); }
    static RestError prerequisite(std::string text) {
        return RestError(Kind::Prerequisite, std::move(text));
    }

    Kind kind() const noexcept { return kind_; }
    // The passed-on CLI error of kind Cli, else none.
    const CliError* cli_error() const noexcept { return std::get_if<CliError>(&value_); }
    std::string text() const;

private:
    RestError(Kind kind, std::variant<CliError, std::string> value)
        : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::variant<CliError, std::string> value_;
};

inline std::string format_rest_error(const RestError& error) {
    return error.text();
}

// How `status` reads in failure sentences: its integer, "missing", or "invalid {json type}".
std::string describe_envelope_status(const CliEnvelope& envelope);
// True when `status` is the integer 0 written without fraction or exponent.
bool envelope_status_is_zero(const CliEnvelope& envelope);

// The envelope when status is 0, the exit code is 0 and the run did not time out; otherwise
// "Salesforce CLI {context} failed (exit code …, status …, timed out: …). {hint}[ CLI details: …]".
std::expected<std::reference_wrapper<const CliEnvelope>, RestError>
parse_cli_envelope(const CliOutput& output, std::string_view context, std::string_view hint);

// The failure explanation of an answer, cleaned and cut to 2048 characters; empty when none.
std::string cli_failure_details(const CliOutput& output);
// Whether a standard error line stays in the details, given and updating the warning-block flag.
bool is_outside_warning_block(std::string_view line, bool& inside_warning_block);

} // namespace wrenfold
