// Deploys one folder of Salesforce DX source into one org through `sf project deploy start`,
// follows the job until the CLI gives a terminal answer (resuming it once with `sf project deploy
// report`) and keeps the tallies its callers read afterwards. The single-package deploy, the
// permission batch deploys and the key-field deploy reach it through `MetadataDeployer`; quick
// deploy shares its command runner and its cleaning of CLI texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/command_gateway.h"
#include "metadata/answer_components.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"
#include "model/deployment_watch.h"

namespace wrenfold {

// The time limit of every deploy command's process; the CLI itself waits 30 minutes ("--wait 30").
inline constexpr std::chrono::seconds kDeployTimeLimit{1860};

// The one-message failure of the deploy gateway, quick deploy and the component file writers.
struct DeployGatewayError {
    std::string message;
    // The cancel stopped the deploy after `sf` had been started with it: the org may have
    // accepted the deployment and may still complete it. False for every other failure, a cancel
    // that kept `sf` from starting included.
    bool cut_off_by_cancel = false;

    const std::string& text() const { return message; }
    friend bool operator==(const DeployGatewayError&, const DeployGatewayError&) = default;
};

// One requested component: (Metadata API type name, full name), for example ("ApexClass", "Foo").
using DeployComponent = AnswerComponent;
using DeployComponents = AnswerComponents;

// One failure attributed to a requested component: its type name and full name as requested.
struct ComponentFailure {
    std::string type_name;
    std::string full_name;
    std::string message;

    friend bool operator==(const ComponentFailure&, const ComponentFailure&) = default;
};

// The finished outcome of a deploy.
struct DeployResult {
    struct Succeeded {
        std::string job_id; // possibly empty
        bool tests_enabled = false;
        // The requested components the answer's lists of what went to the org do not name (the
        // CLI left them out of the package); none when the answer lists no component at all.
        std::optional<DeployComponents> left_out = std::nullopt;
        friend bool operator==(const Succeeded&, const Succeeded&) = default;
    };
    struct Rejected {
        std::string message;
        std::vector<ComponentFailure> failures; // possibly empty
        // The requested components the answer lists among its successes: in Best Effort they
        // are in the org whatever else failed.
        DeployComponents succeeded = {};
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    struct ComponentsFailed {
        std::vector<ComponentFailure> failures; // never empty
        std::string message;
        // At least one failure row of the answer could not be pinned on a requested component.
        bool has_unattributed = false;
        DeployComponents succeeded = {}; // as for `Rejected`
        friend bool operator==(const ComponentsFailed&, const ComponentsFailed&) = default;
    };

    std::variant<Succeeded, Rejected, ComponentsFailed> value;

    friend bool operator==(const DeployResult&, const DeployResult&) = default;
};

// What a deploy came to: a finished result, or the failure that stopped it.
using DeployAnswer = std::expected<DeployResult, DeployGatewayError>;

// Deploys a source folder and reports what the answers of its deploys said. Callers run one
// deploy at a time on an object; the readers may be called from any thread at any time.
class MetadataDeployer {
public:
    virtual ~MetadataDeployer() = default;

    // `source_folder` is the package folder to deploy, `project_folder` the root of the
    // Salesforce DX project that holds it (the CLI's working folder). `components` must not be
    // empty; failures are pinned on its members.
    virtual DeployAnswer deploy_metadata(const std::filesystem::path& source_folder,
                                         const std::filesystem::path& project_folder,
                                         std::string_view target_alias,
                                         const DeployComponents& components,
                                         const CancelCheck& cancel) = 0;
    // Tests run and failed, summed over every answer that reported a total.
    virtual std::optional<TestsSummary> test_counts() const = 0;
    // The Apex test failure summaries of every answer, joined by line feeds.
    virtual std::optional<std::string> test_failure_summary() const = 0;
    // The component count of the last answer read.
    virtual std::optional<std::uint64_t> components_deployed() const = 0;
};

// What one settings object deploys with.
struct DeployOptions {
    // Present: the level RunSpecifiedTests with exactly these classes (an empty list still sets
    // the level). Absent: no test flags at all.
    std::optional<std::vector<std::string>> tests;
    std::chrono::nanoseconds timeout = kDeployTimeLimit;
    bool dry_run = false;       // "--dry-run"
    bool ignore_errors = false; // "--ignore-errors"
};

// The options of a deploy in `mode`: VALIDATE_ONLY is a dry run, BEST_EFFORT keeps what
// deployed when other components fail, ALL_OR_NOTHING sets neither flag.
DeployOptions deploy_options_for_mode(DeployMode mode,
                                      std::optional<std::vector<std::string>> tests);

// The system's one `MetadataDeployer`. Built by the port adapters for one operation; one object
// may serve several deploys (every batch of a permission transfer), so its tallies add up. With a
// watch, every deploy job it starts is marked there while the org may hold it.
class DeployRequestSettings final : public MetadataDeployer {
public:
    DeployRequestSettings(std::shared_ptr<const CliGateway> gateway, DeployOptions options,
                          std::shared_ptr<const DeploymentWatch> watch = nullptr);
    DeployRequestSettings(const DeployRequestSettings&) = delete;
    DeployRequestSettings& operator=(const DeployRequestSettings&) = delete;

    DeployAnswer deploy_metadata(const std::filesystem::path& source_folder,
                                 const std::filesystem::path& project_folder,
                                 std::string_view target_alias, const DeployComponents& components,
                                 const CancelCheck& cancel) override;
    std::optional<TestsSummary> test_counts() const override;
    std::optional<std::string> test_failure_summary() const override;
    std::optional<std::uint64_t> components_deployed() const override;

    const CliGateway& gateway() const { return *gateway_; }
    const DeployOptions& options() const { return options_; }
    const DeploymentWatch* watch() const { return watch_.get(); }

    // The tally updates of the answer parser, each under its own lock. Counts add up and stay
    // at 4294967295 instead of wrapping; a summary is appended after a line feed; the component
    // count is replaced (by nothing when the answer had none).
    void add_test_counts(std::uint32_t total, std::uint32_t errors);
    void append_test_failure_summary(std::string summary);
    void set_components_deployed(std::optional<std::uint64_t> count);

private:
    const std::shared_ptr<const CliGateway> gateway_;
    const DeployOptions options_;
    const std::shared_ptr<const DeploymentWatch> watch_;

    mutable std::mutex test_counts_lock_;
    std::optional<TestsSummary> test_counts_;
    mutable std::mutex test_failure_summary_lock_;
    std::optional<std::string> test_failure_summary_;
    mutable std::mutex components_deployed_lock_;
    std::optional<std::uint64_t> components_deployed_;
};

// The "project deploy start" arguments (after the program) for a source folder and an alias.
std::vector<std::string> deploy_start_arguments(const DeployOptions& options,
                                                std::string_view source_folder,
                                                std::string_view target_alias);
// "project deploy {action} --job-id {id} --target-org {alias} --wait 30 --json": the commands
// that act on a deploy job the target already holds.
std::vector<std::string> deploy_job_arguments(std::string_view action, std::string_view job_id,
                                              std::string_view target_alias);
// "project deploy report --job-id {id} --target-org {alias} --wait 30 --json".
std::vector<std::string> deploy_report_arguments(std::string_view job_id,
                                                 std::string_view target_alias);

// One deploy job's mark on a watch (none: nothing is marked): set when made, just before the
// command that starts the job; `settle` clears it once the org holds the job no more. A job the
// org may still hold when the call ends (a cancel cut it off, its report gave no final answer)
// keeps its mark for the rest of the operation.
class DeployJobMark {
public:
    explicit DeployJobMark(const DeploymentWatch* watch)
        : watch_(watch), ticket_(watch ? watch->deployment_sent() : 0) {}
    DeployJobMark(const DeployJobMark&) = delete;
    DeployJobMark& operator=(const DeployJobMark&) = delete;

    void settle() {
        if (watch_ != nullptr) {
            watch_->deployment_settled(ticket_);
            watch_ = nullptr;
        }
    }

private:
    const DeploymentWatch* watch_;
    std::uint64_t ticket_;
};

// Runs one deploy command through the settings' gateway and time limit in `folder`; a CLI
// failure becomes the gateway's own message (cancellation, a process that could not run, an
// answer without JSON, a time-out without a recoverable job).
std::expected<CliOutput, DeployGatewayError>
run_deploy_command(const DeployRequestSettings& settings, std::span<const std::string> arguments,
                   const std::filesystem::path& folder, const CancelCheck& cancel);

// Every text taken from the CLI before it enters a message: secrets hidden (credentials in URLs
// among them), each run of carriage returns, line feeds and tabs made one space, white space
// trimmed, at most 2000 characters.
std::string normalize_deploy_text(std::string_view text);

} // namespace wrenfold
