/*
 * Connects the data preparation steps to the Salesforce CLI. `org_preparation_services` wires the
 * four preparation callables (count, query, external ID field deploy and external ID fill) to
 * their org functions. `CliPreparationGateway` forwards describe, count, query and profile listing
 * through `redacted`, so failure texts reach the caller with secret values masked. For a deploy or
 * a fill, it makes a private workspace, runs the service inside it and removes it afterwards. A
 * leftover workspace is logged only when the step itself took effect. The progress reporter and
 * session logger may be null, and each use checks for that first.
 */
#include "assembly/cli_preparation_gateway.h"

#include <utility>

#include "app/app.h"
#include "assembly/port_errors.h"
#include "cli/metadata_listing.h"
#include "cli/object_describe.h"
#include "data/preparation/external_id_fill.h"
#include "data/preparation/org_record_queries.h"
#include "metadata/retrieval/workspace.h"

namespace wrenfold {
namespace {

// The result with secret values masked in its failure text; a cancellation stays one.
template <typename T> std::expected<T, RestError> redacted(std::expected<T, RestError> result) {
    // Only a failure is rewritten; a success is returned unchanged.
    if (!result) {
        return std::unexpected(redact_rest_error(result.error()));
    }
    return result;
}

// Makes the private workspace of one deploy or fill, or gives the text of why it cannot.
std::expected<std::shared_ptr<Workspace>, std::string>
prepare_preparation_workspace(std::string_view workspace_folder) {
    // A failure to resolve the settings is passed on as its text without change.
    auto settings = workspace_settings_for(workspace_folder);
    if (!settings) {
        return std::unexpected(std::move(settings.error()));
    }
    // Every preparation workspace is made with the same fixed API version.
    auto workspace = prepare_workspace(*settings, kPreparationWorkspaceApiVersion);
    if (!workspace) {
        return std::unexpected(format_workspace_error(workspace.error()));
    }
    return std::move(*workspace);
}

} // namespace

PreparationServices org_preparation_services() {
    // The callables are given positionally, so their order must follow the member order of
    // `PreparationServices`.
    return PreparationServices{
        [](const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
           std::optional<std::string_view> key_field, const CancelCheck& cancel) {
            return count_records(context, alias, object_name, key_field, cancel);
        },
        [](const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
           std::string_view key_field, const CancelCheck& cancel) {
            return query_records(context, alias, object_name, key_field, cancel);
        },
        [](MetadataDeployer& deployer, const std::filesystem::path& project_root,
           std::string_view alias, std::span<const std::string> object_names,
           const std::optional<std::string>& profile_name, std::string_view api_version,
           const CancelCheck& cancel) {
            // The deployer is captured by reference; this is sound only because the closure is
            // used within the `deploy_external_id_field` call below.
            const KeyFieldPackageDeploy deploy =
                [&deployer](const std::filesystem::path& source_folder,
                            const std::filesystem::path& root, std::string_view target,
                            const KeyFieldComponents& components, const CancelCheck& check) {
                    return deploy_key_field_package(deployer, source_folder, root, target,
                                                    components, check);
                };
            return deploy_external_id_field(deploy, project_root, alias, object_names, profile_name,
                                            api_version, cancel);
        },
        [](const OrgCommandContext& context, std::string_view alias, std::string_view object_name,
           std::string_view key_field, std::span<const std::string> record_ids,
           const std::filesystem::path& working_folder, const CancelCheck& cancel) {
            return fill_external_ids(context, alias, object_name, key_field, record_ids,
                                     working_folder, cancel);
        }};
}

std::expected<void, std::string>
deploy_key_field_package(MetadataDeployer& deployer, const std::filesystem::path& source_folder,
                         const std::filesystem::path& project_root, std::string_view alias,
                         const KeyFieldComponents& components, const CancelCheck& cancel) {
    // A deployer error returns its message at once, before the result kinds are examined.
    DeployAnswer answer =
        deployer.deploy_metadata(source_folder, project_root, alias, components, cancel);
    if (!answer) {
        return std::unexpected(std::move(answer.error().message));
    }
    // Gives the first component failure's message, or the summary when the list is empty. For
    // example, a rejection with no failures reports `rejected->message`.
    const auto first_problem = [](const std::vector<ComponentFailure>& failures,
                                  const std::string& summary) {
        return failures.empty() ? summary : failures.front().message;
    };
    // Only Rejected and ComponentsFailed count as failures here; any other result alternative
    // counts as a success.
    if (const auto* rejected = std::get_if<DeployResult::Rejected>(&answer->value)) {
        return std::unexpected(first_problem(rejected->failures, rejected->message));
    }
    if (const auto* failed = std::get_if<DeployResult::ComponentsFailed>(&answer->value)) {
        return std::unexpected(first_problem(failed->failures, failed->message));
    }
    return {};
}

CliPreparationGateway::CliPreparationGateway(std::string workspace_folder,
                                             std::shared_ptr<const CliGateway> gateway,
                                             std::shared_ptr<ProgressReporter> progress,
                                             std::shared_ptr<SessionLogger> session_logger,
                                             PreparationServices services)
    : workspace_folder_(std::move(workspace_folder)), gateway_(std::move(gateway)),
      progress_(std::move(progress)), session_logger_(std::move(session_logger)),
      services_(std::move(services)) {}

OrgCommandContext CliPreparationGateway::command_context() const {
    // A context is built on each call from the shared gateway and the call and bulk time limits.
    return OrgCommandContext{*gateway_, kPreparationCallTimeLimit, kPreparationBulkTimeLimit};
}

void CliPreparationGateway::log_leftover_workspace(const std::string& text) const {
    // With no session logger, a leftover workspace is silently left behind.
    if (session_logger_) {
        log_failure(*session_logger_, text);
    }
}

// Every failure text leaves the gateway with secret values masked, also those of the describe and
// the count, whose services pass the CLI's own words on; a cancellation stays one.
std::expected<std::optional<SObjectDescription>, RestError>
CliPreparationGateway::describe_object(std::string_view alias, std::string_view object_name,
                                       const CancelCheck& cancel) const {
    return redacted(
        describe_sobject(*gateway_, kPreparationCallTimeLimit, alias, object_name, cancel));
}

std::expected<std::uint32_t, RestError>
CliPreparationGateway::count_records(std::string_view alias, std::string_view object_name,
                                     std::optional<std::string_view> key_field,
                                     const CancelCheck& cancel) const {
    return redacted(
        services_.count_records(command_context(), alias, object_name, key_field, cancel));
}

std::expected<std::vector<std::string>, RestError>
CliPreparationGateway::query_records(std::string_view alias, std::string_view object_name,
                                     std::string_view key_field, const CancelCheck& cancel) const {
    return redacted(
        services_.query_records(command_context(), alias, object_name, key_field, cancel));
}

std::expected<std::optional<std::string>, RestError>
CliPreparationGateway::list_profiles(std::string_view alias, const CancelCheck& cancel) const {
    // The name is qualified so the free function is called; an unqualified name would find this
    // member function.
    return redacted(wrenfold::list_profiles(*gateway_, kPreparationCallTimeLimit, alias, cancel));
}

std::expected<void, std::string> CliPreparationGateway::deploy_key_field(
    std::string_view alias, std::span<const std::string> object_names,
    const std::optional<std::string>& profile_name, const CancelCheck& cancel) const {
    // Each deploy gets a fresh workspace, and a failure to make one returns before any deploy is
    // tried.
    auto workspace = prepare_preparation_workspace(workspace_folder_);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    // A real deploy that stops on errors, with the deploy time limit and no value for the first
    // option.
    DeployRequestSettings deployer(gateway_, DeployOptions{std::nullopt, kDeployTimeLimit,
                                                           /*dry_run=*/false,
                                                           /*ignore_errors=*/false});
    auto deployed =
        services_.deploy_external_id_field(deployer, (*workspace)->root(), alias, object_names,
                                           profile_name, kPreparationWorkspaceApiVersion, cancel);
    // The workspace is removed whatever the deploy's result. A removal failure is logged only
    // after a successful deploy; otherwise the deploy's own error is returned and the removal
    // failure is dropped.
    auto removed = remove_workspace(**workspace);
    if (deployed && !removed) {
        log_leftover_workspace(format_workspace_error(removed.error()));
    }
    return deployed;
}

ExternalIdFillOutcome CliPreparationGateway::fill_external_ids(
    std::string_view alias, std::string_view object_name, std::string_view key_field,
    std::span<const std::string> record_ids, const CancelCheck& cancel) const {
    // A failure to make the workspace becomes a FillFailed outcome instead of an error, since this
    // method returns outcomes.
    auto workspace = prepare_preparation_workspace(workspace_folder_);
    if (!workspace) {
        return ExternalIdFillOutcome{
            ExternalIdFillOutcome::FillFailed{std::move(workspace.error())}};
    }
    ExternalIdFillOutcome filled = services_.fill_external_ids(
        command_context(), alias, object_name, key_field, record_ids, (*workspace)->root(), cancel);
    auto removed = remove_workspace(**workspace);
    // Only NothingToFill and Filled count as having taken effect; any other outcome is returned
    // without logging a leftover workspace.
    const bool took_effect =
        std::holds_alternative<ExternalIdFillOutcome::NothingToFill>(filled.value) ||
        std::holds_alternative<ExternalIdFillOutcome::Filled>(filled.value);
    if (took_effect && !removed) {
        log_leftover_workspace(format_workspace_error(removed.error()));
    }
    return filled;
}

void CliPreparationGateway::report_stage(ProgressStage stage, std::optional<std::uint32_t> current,
                                         std::optional<std::uint32_t> total,
                                         std::optional<std::string_view> detail) const {
    // Progress is reported only when a reporter was given.
    if (progress_) {
        report_progress(*progress_, stage, current, total, detail);
    }
}

} // namespace wrenfold
