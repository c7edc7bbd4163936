#include "deployment/deploy_gateway.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "abort.h"
#include "cli/cli_text.h"
#include "cli/redaction.h"
#include "deployment/deploy_response.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

constexpr std::size_t kDeployTextLimit = 2000;
// How much of a long plain text is cleaned first; doubled while the result is too short.
constexpr std::size_t kFirstCleanedPrefix = 16384;

constexpr std::string_view kBlankAlias = "Target Salesforce alias is blank.";
constexpr std::string_view kNoComponents =
    "No Salesforce metadata components were requested for deployment.";
constexpr std::string_view kCancelled = "Salesforce metadata deployment was cancelled.";
constexpr std::string_view kNotTerminal =
    "Salesforce deployment job did not reach a terminal state.";

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - a;
    return b > room ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

bool is_line_break_or_tab(char c) {
    return c == '\r' || c == '\n' || c == '\t';
}

// Each run of CR, LF and tab made one space, then trimmed and cut to the message limit.
std::string collapse_trim_cut(std::string_view redacted) {
    std::string collapsed;
    collapsed.reserve(redacted.size());
    for (std::size_t i = 0; i < redacted.size();) {
        if (is_line_break_or_tab(redacted[i])) {
            collapsed += ' ';
            while (i < redacted.size() && is_line_break_or_tab(redacted[i])) {
                ++i;
            }
            continue;
        }
        const std::size_t run_end = redacted.find_first_of("\r\n\t", i);
        const std::size_t end = run_end == std::string_view::npos ? redacted.size() : run_end;
        collapsed.append(redacted.substr(i, end - i));
        i = end;
    }
    return std::string(first_characters(trim_white_space(collapsed), kDeployTextLimit));
}

// Bytes that may belong to a run of white space around a secret's ":" or "=": ASCII white space,
// and every byte of a non-ASCII character (some of which are Unicode white space).
bool may_be_white_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           byte >= 0x80;
}

// The end of the first line at or after `from` (just past its "\n") where the text may be cut
// without changing how the part before it is redacted: no secret pattern crosses a line break
// except through white space next to its ":" or "=", so the run of white space around the cut
// must not touch either. None when no such line end follows.
std::optional<std::size_t> safe_cut_after(std::string_view text, std::size_t from) {
    std::size_t at = from;
    while (true) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string_view::npos || newline + 1 >= text.size()) {
            return std::nullopt;
        }
        std::size_t left = newline;
        while (left > 0 && may_be_white_space(text[left - 1])) {
            --left;
        }
        std::size_t right = newline + 1;
        while (right < text.size() && may_be_white_space(text[right])) {
            ++right;
        }
        const bool separator_left = left > 0 && (text[left - 1] == ':' || text[left - 1] == '=');
        const bool separator_right =
            right < text.size() && (text[right] == ':' || text[right] == '=');
        if (!separator_left && !separator_right) {
            return newline + 1;
        }
        at = right;
    }
}

} // namespace

std::string normalize_deploy_text(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // A JSON text is redacted member by member and written compactly: only the whole text does.
    if (nlohmann::ordered_json::accept(text)) {
        return collapse_trim_cut(redact_json_secrets(text));
    }
    // Of a long plain text (a CLI's standard error can be megabytes) only the start can reach the
    // message, so a prefix is cleaned first; it is cut where redaction of the whole text would
    // redact the prefix the same way, and grown while its result stays below the limit.
    std::size_t take = kFirstCleanedPrefix;
    while (take < text.size()) {
        const auto cut = safe_cut_after(text, take);
        if (!cut) {
            break;
        }
        std::string cleaned = collapse_trim_cut(redact_secret_assignments(text.substr(0, *cut)));
        if (character_count(cleaned) >= kDeployTextLimit) {
            return cleaned;
        }
        take = *cut * 2;
    }
    return collapse_trim_cut(redact_secret_assignments(text));
}

DeployOptions deploy_options_for_mode(DeployMode mode,
                                      std::optional<std::vector<std::string>> tests) {
    DeployOptions options;
    options.tests = std::move(tests);
    options.dry_run = mode == DeployMode::ValidateOnly;
    options.ignore_errors = mode == DeployMode::BestEffort;
    return options;
}

DeployRequestSettings::DeployRequestSettings(std::shared_ptr<const CliGateway> gateway,
                                             DeployOptions options)
    : gateway_(std::move(gateway)), options_(std::move(options)) {
    check_invariant(gateway_ != nullptr, "a deployer needs a CLI gateway");
}

std::optional<TestsSummary> DeployRequestSettings::test_counts() const {
    std::lock_guard lock(test_counts_lock_);
    return test_counts_;
}

std::optional<std::string> DeployRequestSettings::test_failure_summary() const {
    std::lock_guard lock(test_failure_summary_lock_);
    return test_failure_summary_;
}

std::optional<std::uint64_t> DeployRequestSettings::components_deployed() const {
    std::lock_guard lock(components_deployed_lock_);
    return components_deployed_;
}

void DeployRequestSettings::add_test_counts(std::uint32_t total, std::uint32_t errors) {
    std::lock_guard lock(test_counts_lock_);
    const TestsSummary stored = test_counts_.value_or(TestsSummary{});
    test_counts_ =
        TestsSummary{saturating_add(stored.run, total), saturating_add(stored.failed, errors)};
}

void DeployRequestSettings::append_test_failure_summary(std::string summary) {
    std::lock_guard lock(test_failure_summary_lock_);
    if (test_failure_summary_) {
        *test_failure_summary_ += '\n';
        *test_failure_summary_ += summary;
    } else {
        test_failure_summary_ = std::move(summary);
    }
}

void DeployRequestSettings::set_components_deployed(std::optional<std::uint64_t> count) {
    std::lock_guard lock(components_deployed_lock_);
    components_deployed_ = count;
}

std::vector<std::string> deploy_start_arguments(const DeployOptions& options,
                                                std::string_view source_folder,
                                                std::string_view target_alias) {
    std::vector<std::string> arguments = {"project",
                                          "deploy",
                                          "start",
                                          "--source-dir",
                                          std::string(source_folder),
                                          "--target-org",
                                          std::string(target_alias),
                                          "--wait",
                                          "30",
                                          "--json"};
    if (options.dry_run) {
        arguments.emplace_back("--dry-run");
    }
    if (options.ignore_errors) {
        arguments.emplace_back("--ignore-errors");
    }
    if (options.tests) {
        arguments.emplace_back("--test-level");
        arguments.emplace_back("RunSpecifiedTests");
        for (const auto& test : *options.tests) {
            arguments.emplace_back("--tests");
            arguments.push_back(test);
        }
    }
    return arguments;
}

std::vector<std::string> deploy_report_arguments(std::string_view job_id,
                                                 std::string_view target_alias) {
    return {"project",
            "deploy",
            "report",
            "--job-id",
            std::string(job_id),
            "--target-org",
            std::string(target_alias),
            "--wait",
            "30",
            "--json"};
}

std::expected<CliOutput, DeployGatewayError>
run_deploy_command(const DeployRequestSettings& settings, std::span<const std::string> arguments,
                   const std::filesystem::path& folder, const CancelCheck& cancel) {
    auto answer =
        settings.gateway().run_sf_command(arguments, folder, settings.options().timeout, cancel);
    if (answer) {
        return std::move(*answer);
    }
    const CliError& error = answer.error();
    const auto no_json = [](std::string_view headline, std::string_view stderr_text,
                            std::string_view stdout_text) {
        std::string detail = normalize_deploy_text(stderr_text);
        if (detail.empty()) {
            detail = normalize_deploy_text(stdout_text);
        }
        return DeployGatewayError{detail.empty() ? std::string(headline)
                                                 : fmt::format("{} {}", headline, detail)};
    };
    const auto headline = [](bool timed_out) {
        return fmt::format("Salesforce CLI {}.", timed_out ? "timed out with no recoverable job"
                                                           : "returned malformed or missing JSON");
    };
    switch (error.kind()) {
    case CliError::Kind::Cancelled:
        return std::unexpected(DeployGatewayError{std::string(kCancelled)});
    case CliError::Kind::ProcessFailed: {
        std::string detail = normalize_deploy_text(error.text());
        return std::unexpected(DeployGatewayError{fmt::format(
            "{} {}", "Could not run Salesforce CLI.", detail.empty() ? "unknown error" : detail)});
    }
    case CliError::Kind::NoJson: {
        const auto& failed = *error.get<CliNoJson>();
        return std::unexpected(
            no_json(headline(failed.timed_out), failed.stderr_text, failed.stdout_text));
    }
    case CliError::Kind::MalformedJson: {
        const auto& failed = *error.get<CliMalformedJson>();
        return std::unexpected(
            no_json(headline(failed.timed_out), failed.stderr_text, failed.stdout_text));
    }
    }
    abort_invariant("unknown CLI error kind");
}

DeployAnswer DeployRequestSettings::deploy_metadata(const std::filesystem::path& source_folder,
                                                    const std::filesystem::path& project_folder,
                                                    std::string_view target_alias,
                                                    const DeployComponents& components,
                                                    const CancelCheck& cancel) {
    if (is_blank(target_alias)) {
        return std::unexpected(DeployGatewayError{std::string(kBlankAlias)});
    }
    if (components.empty()) {
        return std::unexpected(DeployGatewayError{std::string(kNoComponents)});
    }
    const std::filesystem::path source = normalize_absolute_path(source_folder);
    const std::filesystem::path project = normalize_absolute_path(project_folder);
    const std::string source_text = decode_utf8_lossy(source.native());

    auto started = run_deploy_command(
        *this, deploy_start_arguments(options_, source_text, target_alias), project, cancel);
    if (!started) {
        return std::unexpected(std::move(started.error()));
    }
    auto parsed = parse_deploy_response(*this, *started, components);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error()));
    }
    if (const auto* running = std::get_if<DeployRunning>(&*parsed)) {
        auto resumed = run_deploy_command(
            *this, deploy_report_arguments(running->job_id, target_alias), project, cancel);
        if (!resumed) {
            return std::unexpected(std::move(resumed.error()));
        }
        parsed = parse_deploy_response(*this, *resumed, components);
        if (!parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
        if (std::holds_alternative<DeployRunning>(*parsed)) {
            return std::unexpected(DeployGatewayError{std::string(kNotTerminal)});
        }
    }
    return std::get<DeployResult>(std::move(*parsed));
}

} // namespace wrenfold
