/*
 * Runs the Salesforce CLI through a CommandRunner, logs each call as a CliCallRecord, and returns
 * either a parsed JSON answer or raw text. Both entry points reject cancelled calls and
 * option-like target orgs before running. They then share run_logged, which builds the command
 * line, times the process, fills the record, and turns failure, cancellation and blank output into
 * errors. run_sf_command also adds "--json", parses and redacts the answer, and reads and fills
 * the shared CliResultCache. On every path that reaches the process, CallLog::finish is called
 * once.
 */
#include "cli/command_gateway.h"

#include <algorithm>

#include "cli/cli_envelope.h"
#include "domain/json_reading.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

constexpr const char* kCommandCancelledBeforeStart =
    "Salesforce CLI command was cancelled before start";
constexpr const char* kCommandCancelled = "Salesforce CLI command was cancelled";

// REST commands get their paths masked in the command words and their argv left out of detailed
// logs.
bool is_rest_command(std::span<const std::string> arguments) {
    return arguments.size() >= 3 && arguments[0] == "api" && arguments[1] == "request" &&
           arguments[2] == "rest";
}

constexpr std::string_view kOptionLikeAlias =
    "A Salesforce alias that starts with \"-\" would be read by the Salesforce CLI as an option; "
    "the command was not run.";

// The value after "--target-org" starts with "-": the CLI would take it for an option.
bool has_option_like_target_org(std::span<const std::string> arguments) {
    // Only the first "--target-org" is looked at, and only in the form where its value is the next
    // separate argument.
    const auto flag = std::find(arguments.begin(), arguments.end(), "--target-org");
    return flag != arguments.end() && std::next(flag) != arguments.end() &&
           std::next(flag)->starts_with('-');
}

} // namespace

// Collects leading words up to the first argument starting with "-", so
// {"data","query","--query","SELECT ..."} gives "data query". For REST commands, words starting
// with "/" pass through mask_rest_path.
std::string command_words(std::span<const std::string> arguments) {
    const bool rest = is_rest_command(arguments);
    std::string words;
    bool first = true;
    for (const auto& argument : arguments) {
        if (!argument.empty() && argument.front() == '-') {
            break;
        }
        if (!std::exchange(first, false)) {
            words += ' ';
        }
        words += rest && argument.starts_with('/') ? mask_rest_path(argument) : argument;
    }
    return words;
}

std::optional<std::string> command_target_org(std::span<const std::string> arguments) {
    // Uses the same search as has_option_like_target_org, so an option-like value gives nullopt
    // here and is rejected before running anyway.
    auto flag = std::find(arguments.begin(), arguments.end(), "--target-org");
    if (flag == arguments.end() || std::next(flag) == arguments.end() ||
        std::next(flag)->starts_with('-')) {
        return std::nullopt;
    }
    return *std::next(flag);
}

CliGateway::CliGateway(std::string program, std::shared_ptr<const CommandRunner> runner,
                       std::shared_ptr<SessionLogger> logger, std::shared_ptr<CliResultCache> cache)
    : program_(std::move(program)), runner_(std::move(runner)), logger_(std::move(logger)),
      cache_(std::move(cache)) {}

CliResult CliGateway::run_sf_command(std::span<const std::string> arguments,
                                     const std::optional<std::filesystem::path>& folder,
                                     std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                     std::span<const EnvironmentPair> extra) const {
    if (cancel.is_cancelled()) {
        return std::unexpected(CliError(CliCancelled{kCommandCancelledBeforeStart}));
    }
    if (has_option_like_target_org(arguments)) {
        return std::unexpected(CliError(CliProcessFailed{std::string(kOptionLikeAlias), {}}));
    }
    // Extra environment pairs are not part of the cache key, so calls with any of them neither
    // read nor fill the cache. A hit returns before a CallLog is made, so it is not logged.
    if (extra.empty() && cache_) {
        if (auto cached = cache_->lookup(program_, arguments, folder)) {
            return std::move(*cached);
        }
    }
    // The cache key uses the caller's arguments; "--json" is appended only to the command that
    // runs, and not a second time when the caller already gave it.
    const bool has_json =
        std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    CallLog log(logger_.get());
    auto ran = run_logged(arguments, has_json ? std::nullopt : std::optional<std::string>("--json"),
                          folder, timeout, cancel, extra, log);
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    auto& [output, redacted_stderr] = *ran;
    // Parse errors carry their line and column into CliMalformedJson, whose stdout is redacted
    // with redact_secret_assignments because no JSON was read.
    auto envelope = read_json_value(output.stdout_text);
    if (!envelope) {
        CliError error(CliMalformedJson{
            redact_secret_assignments(output.stdout_text), std::move(redacted_stderr),
            output.exit_code, output.timed_out, envelope.error().line, envelope.error().column});
        log.finish(error.text());
        return std::unexpected(std::move(error));
    }
    log.finish(std::nullopt);

    // One parse serves both: the envelope keeps its secrets, the text shows none.
    nlohmann::ordered_json shown = *envelope;
    redact_json_value(shown);
    // The dump is compact, leaves non-ASCII as is, and replaces invalid UTF-8 instead of throwing.
    CliOutput answer{shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     std::move(redacted_stderr), std::move(*envelope), output.exit_code,
                     output.timed_out};
    // Only answers with envelope status zero, exit code 0 and no timeout are cached, so failures
    // are asked again on the next call.
    if (cache_ && extra.empty() && envelope_status_is_zero(answer.envelope) &&
        answer.exit_code == 0 && !answer.timed_out) {
        // store takes CliOutput by value, so answer is copied here and can still be returned
        // whole.
        cache_->store(program_, arguments, folder, answer);
    }
    return answer;
}

// Runs without a folder, extra environment, "--json" or cache, and returns standard output
// unredacted, as CliTextOutput expects.
CliTextResult CliGateway::run_sf_text_command(std::span<const std::string> arguments,
                                              std::chrono::nanoseconds timeout,
                                              const CancelCheck& cancel) const {
    if (cancel.is_cancelled()) {
        return std::unexpected(CliError(CliCancelled{kCommandCancelledBeforeStart}));
    }
    if (has_option_like_target_org(arguments)) {
        return std::unexpected(CliError(CliProcessFailed{std::string(kOptionLikeAlias), {}}));
    }
    CallLog log(logger_.get());
    auto ran = run_logged(arguments, std::nullopt, std::nullopt, timeout, cancel, {}, log);
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    log.finish(std::nullopt);
    auto& [output, redacted_stderr] = *ran;
    return CliTextOutput{std::move(output.stdout_text), std::move(redacted_stderr),
                         output.exit_code, output.timed_out};
}

std::expected<CliGateway::LoggedRun, CliError> CliGateway::run_logged(
    std::span<const std::string> arguments, const std::optional<std::string>& added,
    const std::optional<std::filesystem::path>& folder, std::chrono::nanoseconds timeout,
    const CancelCheck& cancel, std::span<const EnvironmentPair> extra, CallLog& log) const {
    // The reserve leaves room for the program and one added argument.
    std::vector<std::string> command;
    command.reserve(arguments.size() + 2);
    command.push_back(program_);
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (added) {
        command.push_back(*added);
    }
    // Views the command without the program, so the logged words and target org come from the
    // arguments plus any added "--json".
    const std::span<const std::string> command_arguments(command.begin() + 1, command.end());
    CliCallRecord& record = log.record;
    record.command = command_words(command_arguments);
    record.org = command_target_org(command_arguments);
    if (logger_) {
        record.operation = session_log_open_operation(*logger_);
    }

    const auto started = std::chrono::steady_clock::now();
    ProcessResult ran = runner_->run_with_environment(command, folder, timeout, cancel, extra);
    record.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started);
    // Argument lists are recorded only at the Detailed level and never for REST commands, each
    // passed through redact_json_secrets.
    if (logger_ && !is_rest_command(command_arguments) &&
        session_log_level(*logger_) == LogLevel::Detailed) {
        record.argv.reserve(command_arguments.size());
        for (const auto& argument : command_arguments) {
            record.argv.push_back(redact_json_secrets(argument));
        }
    }

    // On process failure, the record keeps the duration and, at the Detailed level, argv, but no
    // exit code or byte counts.
    if (!ran) {
        log.finish(ran.error().text());
        return std::unexpected(std::move(ran.error()));
    }
    ProcessOutput& output = *ran;
    record.exit_code = output.exit_code;
    record.stdout_bytes = output.stdout_text.size();
    record.stderr_bytes = output.stderr_text.size();
    record.timed_out = output.timed_out;

    // Checked after the process returns, so a cancel during the run wins over its output; this
    // error sets the flag that the before-start error leaves unset.
    if (cancel.is_cancelled()) {
        log.finish(kCommandCancelled);
        return std::unexpected(CliError(CliCancelled{kCommandCancelled, true}));
    }

    std::string redacted_stderr = redact_json_secrets(output.stderr_text);
    // Blank means only Unicode white space; such output cannot hold an envelope, so it becomes
    // CliNoJson.
    if (is_blank(output.stdout_text)) {
        CliError error(CliNoJson{redact_secret_assignments(output.stdout_text),
                                 std::move(redacted_stderr), output.exit_code, output.timed_out});
        log.finish(error.text());
        return std::unexpected(std::move(error));
    }
    // On success the record is left unfinished; the caller finishes it, after parsing when it
    // parses.
    return LoggedRun{std::move(output), std::move(redacted_stderr)};
}

// Does nothing without a logger; otherwise hands the record, with the error text or nullopt, to
// log_cli_call.
void CliGateway::CallLog::finish(std::optional<std::string> error) {
    if (logger_ != nullptr) {
        record.error = std::move(error);
        log_cli_call(*logger_, std::move(record));
    }
}

} // namespace wrenfold
