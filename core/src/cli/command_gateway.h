// The one road to the Salesforce CLI: `run_sf_command` adds `--json`, runs `sf` through the
// gateway's `CommandRunner`, writes one "cli" session-log record per process run, redacts the
// captured texts and reads standard output as one JSON value; `run_sf_text_command` does the same
// for the REST command, whose answer is text. Shared read-only by every port.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_error.h"
#include "cli/cli_output.h"
#include "cli/cli_result_cache.h"
#include "cli/process_runner.h"
#include "logging/session_logger.h"
#include "model/cancel_check.h"

namespace wrenfold {

using CliResult = std::expected<CliOutput, CliError>;
using CliTextResult = std::expected<CliTextOutput, CliError>;

class CliGateway {
public:
    // `program` is the path `locate_sf_cli` found, or "sf". A null logger logs nothing; a null
    // cache caches nothing.
    CliGateway(std::string program, std::shared_ptr<const CommandRunner> runner,
               std::shared_ptr<SessionLogger> logger, std::shared_ptr<CliResultCache> cache);

    const std::string& program() const noexcept { return program_; }

    // Runs `sf` with `arguments` (plus "--json" unless already there). A JSON answer is returned
    // whatever its status, exit code or time-out; the caller judges it (`parse_cli_envelope`).
    // Callable from any thread.
    CliResult run_sf_command(std::span<const std::string> arguments,
                             const std::optional<std::filesystem::path>& folder,
                             std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                             std::span<const EnvironmentPair> extra_environment = {}) const;

    // Runs `sf` with exactly `arguments`, for a command whose answer is not JSON: no "--json" is
    // added and nothing is cached. A run that printed nothing on standard output is NoJson, as
    // for every command; otherwise its texts come back as they are.
    CliTextResult run_sf_text_command(std::span<const std::string> arguments,
                                      std::chrono::nanoseconds timeout,
                                      const CancelCheck& cancel) const;

private:
    // The "cli" record of one run, written once.
    struct CallLog {
        explicit CallLog(SessionLogger* logger) : logger_(logger) {}
        void finish(std::optional<std::string> error);
        CliCallRecord record;

    private:
        SessionLogger* logger_;
    };
    struct LoggedRun {
        ProcessOutput output;
        std::string redacted_stderr;
    };
    // Runs the program with `arguments` (and `added` after them) and fills the record. A run
    // that failed, was cancelled meanwhile or printed nothing is logged here and is the error;
    // the caller logs the others.
    std::expected<LoggedRun, CliError>
    run_logged(std::span<const std::string> arguments, const std::optional<std::string>& added,
               const std::optional<std::filesystem::path>& folder, std::chrono::nanoseconds timeout,
               const CancelCheck& cancel, std::span<const EnvironmentPair> extra,
               CallLog& log) const;

    const std::string program_;
    const std::shared_ptr<const CommandRunner> runner_;
    const std::shared_ptr<SessionLogger> logger_;
    const std::shared_ptr<CliResultCache> cache_;
};

// The words of a command line for the "cli" record: the arguments up to the first non-empty one
// beginning with "-", joined by spaces; REST paths appear with record ids masked.
std::string command_words(std::span<const std::string> arguments);
// The alias after the first "--target-org", unless missing or itself an option.
std::optional<std::string> command_target_org(std::span<const std::string> arguments);

} // namespace wrenfold
