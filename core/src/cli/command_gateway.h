// The one road to the Salesforce CLI: `run_sf_command` adds `--json`, runs `sf` through the
// gateway's `CommandRunner`, writes one "cli" session-log record per process run, redacts the
// captured texts and reads standard output as one JSON value. Shared read-only by every port.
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

private:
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
