#include "deployment/deploy_gateway.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "abort.h"
#include "deployment/deploy_response.h"
#include "deployment/mode_rules.h"
#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/saturating_math.h"
#include "domain/unicode_text.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

constexpr std::size_t kGatewayTextLimit = 2000;
// How much of a long plain text is cleaned at a time.
constexpr std::size_t kCleanedPiece = 16384;

constexpr std::string_view kBlankAlias = "Target Salesforce alias is blank.";
constexpr std::string_view kNoComponents =
    "No Salesforce metadata components were requested for deployment.";
constexpr std::string_view kDeployCancelled = "Salesforce metadata deployment was cancelled.";
constexpr std::string_view kNotTerminal =
    "Salesforce deployment job did not reach a terminal state.";

bool is_line_break_or_tab(char c) {
    return c == '\r' || c == '\n' || c == '\t';
}

bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Appends the text with each run of CR, LF and tab made one space; `in_run` carries a run from
// one piece of a text to the next.
void append_collapsed(std::string& out, std::string_view text, bool& in_run) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_line_break_or_tab(text[i])) {
            if (!in_run) {
                out += ' ';
                in_run = true;
            }
            while (++i < text.size() && is_line_break_or_tab(text[i])) {
            }
            continue;
        }
        const std::size_t run_end = text.find_first_of("\r\n\t", i);
        const std::size_t end = run_end == std::string_view::npos ? text.size() : run_end;
        out.append(text.substr(i, end - i));
        in_run = false;
        i = end;
    }
}

std::string trim_and_cut(std::string_view collapsed) {
    return std::string(first_characters(trim_white_space(collapsed), kGatewayTextLimit));
}

std::string collapse_trim_cut(std::string_view redacted) {
    std::string collapsed;
    collapsed.reserve(redacted.size());
    bool in_run = false;
    append_collapsed(collapsed, redacted, in_run);
    return trim_and_cut(collapsed);
}

// Bytes that may belong to a run of white space around a secret's ":" or "=": ASCII white space,
// and every byte of a non-ASCII character (some of which are Unicode white space).
bool may_be_white_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           byte >= 0x80;
}

// Finds where a text may be cut without changing how the part before the cut is redacted: at the
// end of a line, when the run of white space around the line break touches no ":" or "=" (no
// secret pattern crosses a line break except through white space next to its separator). Each
// run is examined once and remembered, so cutting a text into many pieces stays linear even when
// it is mostly white space.
class SafeCuts {
public:
    explicit SafeCuts(std::string_view text) : text_(text) {}

    // Just past the first such line break at or after `from`; none when none follows.
    std::optional<std::size_t> after(std::size_t from) {
        std::size_t at = from;
        while (true) {
            const std::size_t newline = text_.find('\n', at);
            if (newline == std::string_view::npos || newline + 1 >= text_.size()) {
                return std::nullopt;
            }
            if (newline < run_begin_ || newline >= run_end_) {
                examine_run(newline);
            }
            if (run_safe_) {
                return newline + 1;
            }
            at = run_end_;
        }
    }

private:
    void examine_run(std::size_t inside) {
        std::size_t left = inside;
        while (left > 0 && may_be_white_space(text_[left - 1])) {
            --left;
        }
        std::size_t right = inside + 1;
        while (right < text_.size() && may_be_white_space(text_[right])) {
            ++right;
        }
        const auto separator = [](char c) { return c == ':' || c == '='; };
        run_begin_ = left;
        run_end_ = right;
        run_safe_ = !(left > 0 && separator(text_[left - 1])) &&
                    !(right < text_.size() && separator(text_[right]));
    }

    std::string_view text_;
    std::size_t run_begin_ = 0;
    std::size_t run_end_ = 0;
    bool run_safe_ = false;
};

} // namespace

std::string normalize_deploy_text(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // A JSON text is redacted member by member and written compactly: only the whole text does.
    if (nlohmann::ordered_json::accept(text)) {
        return collapse_trim_cut(strip_url_credentials(redact_json_secrets(text)));
    }
    // A CLI's standard error can be megabytes, of which only the start reaches the message. The
    // text is cleaned piece by piece, each cut where redaction of the whole text would redact it
    // the same way, until what is kept runs past the limit: later text changes nothing of it.
    std::string collapsed;
    bool in_run = false;
    // The bytes of `collapsed` from its first to the end of its last non-white character.
    std::optional<std::size_t> content_begin;
    std::size_t content_end = 0;
    SafeCuts cuts(text);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.size();
        if (end - start > kCleanedPiece) {
            end = cuts.after(start + kCleanedPiece).value_or(text.size());
        }
        const std::size_t before = collapsed.size();
        const std::string_view piece = text.substr(start, end - start);
        // Every secret the redaction knows needs a printable character; white space alone has
        // nothing to hide.
        if (std::all_of(piece.begin(), piece.end(), is_ascii_white_space)) {
            append_collapsed(collapsed, piece, in_run);
        } else {
            // Auth URLs ("force://…@host") and URLs with user information lose their
            // credentials; a URL never runs across the line break a piece ends at.
            append_collapsed(collapsed, strip_url_credentials(redact_secret_assignments(piece)),
                             in_run);
        }
        start = end;
        const std::string_view added = std::string_view(collapsed).substr(before);
        const std::string_view content = trim_white_space(added);
        if (!content.empty()) {
            const std::size_t at = before + static_cast<std::size_t>(content.data() - added.data());
            content_begin = content_begin.value_or(at);
            content_end = at + content.size();
        }
        // Enough once the kept text runs past the limit (a character takes at most four bytes).
        if (content_begin) {
            const std::size_t bytes = content_end - *content_begin;
            if (bytes > 4 * kGatewayTextLimit || character_count(std::string_view(collapsed).substr(
                                                     *content_begin, bytes)) > kGatewayTextLimit) {
                break;
            }
        }
    }
    return trim_and_cut(collapsed);
}

DeployOptions deploy_options_for_mode(DeployMode mode,
                                      std::optional<std::vector<std::string>> tests) {
    DeployOptions options;
    options.tests = std::move(tests);
    options.dry_run = deploys_as_dry_run(mode);
    options.ignore_errors = keeps_partial_success(mode);
    return options;
}

DeployRequestSettings::DeployRequestSettings(std::shared_ptr<const CliGateway> gateway,
                                             DeployOptions options,
                                             std::shared_ptr<const DeploymentWatch> watch)
    : gateway_(std::move(gateway)), options_(std::move(options)), watch_(std::move(watch)) {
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
    test_counts_ = TestsSummary{saturating_add_u32(stored.run, total),
                                saturating_add_u32(stored.failed, errors)};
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

std::vector<std::string> deploy_job_arguments(std::string_view action, std::string_view job_id,
                                              std::string_view target_alias) {
    return {"project",
            "deploy",
            std::string(action),
            "--job-id",
            std::string(job_id),
            "--target-org",
            std::string(target_alias),
            "--wait",
            "30",
            "--json"};
}

std::vector<std::string> deploy_report_arguments(std::string_view job_id,
                                                 std::string_view target_alias) {
    return deploy_job_arguments("report", job_id, target_alias);
}

namespace {

// `run_deploy_command`; with `job_with_org` the org already holds the deploy the command acts
// on, so a cancel cuts it off wherever it lands.
std::expected<CliOutput, DeployGatewayError>
run_deploy_job_command(const DeployRequestSettings& settings,
                       std::span<const std::string> arguments, const std::filesystem::path& folder,
                       const CancelCheck& cancel, bool job_with_org) {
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
        return std::unexpected(
            DeployGatewayError{std::string(kDeployCancelled),
                               job_with_org || error.get<CliCancelled>()->process_started});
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

} // namespace

std::expected<CliOutput, DeployGatewayError>
run_deploy_command(const DeployRequestSettings& settings, std::span<const std::string> arguments,
                   const std::filesystem::path& folder, const CancelCheck& cancel) {
    return run_deploy_job_command(settings, arguments, folder, cancel, false);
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
    const std::string source_text = decode_utf8_lossy(platform::path_text(source));

    DeployJobMark mark(watch_.get());
    auto started = run_deploy_command(
        *this, deploy_start_arguments(options_, source_text, target_alias), project, cancel);
    if (!started) {
        // Cut off while `sf` had it, the job may be with the org; any other failure kept it
        // from the org.
        if (!started.error().cut_off_by_cancel) {
            mark.settle();
        }
        return std::unexpected(std::move(started.error()));
    }
    auto parsed = parse_deploy_response(*this, *started, components);
    if (!parsed) {
        // An answer without a job: the org refused the start, unless the CLI stopped waiting.
        if (!started->timed_out) {
            mark.settle();
        }
        return std::unexpected(std::move(parsed.error()));
    }
    if (const auto* running = std::get_if<DeployRunning>(&*parsed)) {
        // The org holds the job since the start answered: a cancel now leaves it running,
        // whether or not the report's own `sf` gets to start. Until a report gives its final
        // answer, the job keeps its mark.
        auto resumed =
            run_deploy_job_command(*this, deploy_report_arguments(running->job_id, target_alias),
                                   project, cancel, /*job_with_org=*/true);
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
    mark.settle();
    return std::get<DeployResult>(std::move(*parsed));
}

} // namespace wrenfold
