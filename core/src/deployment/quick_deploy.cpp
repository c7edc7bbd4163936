/*
 * Runs a quick deployment of an already validated job through the deploy command and turns the
 * command's JSON envelope into per-component rows. A blank alias or job ID is refused before
 * anything runs. A DeployJobMark is taken around the run. A job still running when the command
 * returns is followed once with a report command, and one still running after that is an error.
 * Successes are listed before failures. An answer with no rows becomes a refusal carrying the
 * envelope's error message. Row names come from fullName, else from the file name via
 * component_name_from_file_name.
 */
#include "deployment/quick_deploy.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "deployment/failure_attribution.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

constexpr std::string_view kQuickDeployBlankAlias = "Target Salesforce alias is blank.";
constexpr std::string_view kBlankJobId = "The validated deployment job ID is blank.";
constexpr std::string_view kQuickDeployNotTerminal =
    "Salesforce deployment job did not reach a terminal state.";
constexpr std::string_view kRefused = "The target refused the quick deployment.";
constexpr std::string_view kDeployed = "Component deployed successfully.";
constexpr std::string_view kUnspecifiedType = "(unspecified component type)";
constexpr std::string_view kUnspecifiedComponent = "(unspecified component)";
constexpr std::string_view kQuickDeployMetaSuffix = "-meta.xml";

// An unknown type name gives false, so only a known container-child type skips name derivation.
bool is_container_child_type(std::string_view type_name) {
    const auto type = metadata_type_from_api_type_name(type_name);
    return type && type->descriptor().source_layout.kind == SourceLayout::Kind::ContainerChild;
}

// Order: a non-blank fullName, then a name derived from fileName, then the raw fileName, then the
// placeholder. Container-child types and an empty type never derive a name.
std::string row_name(const DeployJson& row, const std::string& type_name) {
    std::string full_name = trimmed_member_text(row, "fullName");
    if (!full_name.empty()) {
        return full_name;
    }
    std::string file_name = trimmed_member_text(row, "fileName");
    if (!type_name.empty() && !file_name.empty() && !is_container_child_type(type_name)) {
        if (auto derived = component_name_from_file_name(type_name, file_name)) {
            return std::move(*derived);
        }
    }
    return file_name.empty() ? std::string(kUnspecifiedComponent) : file_name;
}

} // namespace

std::vector<std::string> quick_deploy_arguments(std::string_view job_id,
                                                std::string_view target_alias) {
    return deploy_job_arguments("quick", job_id, target_alias);
}

// Builds candidates from the last path segment and the one or two folders above it. For example,
// "objects/Account/fields/Rating.field-meta.xml" yields "Rating", "fields.Rating" and
// "Account.Rating". A candidate counts only if its component paths match the file.
std::optional<std::string> component_name_from_file_name(std::string_view type_name,
                                                         std::string_view file_name) {
    const std::string normalized = normalize_deploy_file_name(file_name);
    if (normalized.empty()) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments;
    std::string_view rest = normalized;
    while (true) {
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    std::string_view base = segments.back();
    if (base.ends_with(kQuickDeployMetaSuffix)) {
        base.remove_suffix(kQuickDeployMetaSuffix.size());
    }
    // Cutting at the first dot turns "Sales.permissionset" into "Sales"; a file name starting with
    // a dot leaves nothing and is rejected.
    base = base.substr(0, base.find('.'));
    if (base.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> candidates = {std::string(base)};
    // The bound by size keeps the index in range: a file with no folder yields only the base name,
    // and one folder adds a single candidate.
    for (std::size_t back = 2; back <= 3 && back <= segments.size(); ++back) {
        const std::string_view folder = segments[segments.size() - back];
        if (!folder.empty()) {
            candidates.push_back(fmt::format("{}.{}", folder, base));
        }
    }
    std::optional<std::string> found;
    for (auto& candidate : candidates) {
        if (!deploy_file_matches_component(component_file_paths(type_name, candidate),
                                           normalized)) {
            continue;
        }
        // A second matching candidate makes the name ambiguous, so no name is returned rather than
        // the first match.
        if (found) {
            return std::nullopt;
        }
        found = std::move(candidate);
    }
    return found;
}

ComponentDeployRow component_deploy_row(const DeployJson& row, bool succeeded) {
    ComponentDeployRow out;
    // The raw, possibly empty, type name goes to row_name, so a row without a type never tries to
    // derive a name from its file.
    const std::string type_name = trimmed_member_text(row, "componentType");
    out.type_name = type_name.empty() ? std::string(kUnspecifiedType) : type_name;
    out.name = row_name(row, type_name);
    out.message = succeeded ? std::string(kDeployed) : component_problem_text(row);
    out.succeeded = succeeded;
    const DeployJson& created = deploy_json_member(row, "created");
    // Only a boolean true counts as created; a missing or non-boolean member reads as false.
    out.created = created.is_boolean() && created.get<bool>();
    return out;
}

std::expected<QuickDeployAnswer, DeployGatewayError>
quick_deploy(const DeployRequestSettings& settings, const std::filesystem::path& working_folder,
             std::string_view target_alias, std::string_view job_id, const CancelCheck& cancel) {
    // Both inputs are checked before the mark is taken or any command runs.
    if (is_blank(target_alias)) {
        return std::unexpected(DeployGatewayError{std::string(kQuickDeployBlankAlias)});
    }
    if (is_blank(job_id)) {
        return std::unexpected(DeployGatewayError{std::string(kBlankJobId)});
    }
    const std::filesystem::path folder = normalize_absolute_path(working_folder);
    // A quick deploy starts a deployment of its own: marked as a deploy start is.
    DeployJobMark mark(settings.watch());
    auto answer =
        run_deploy_command(settings, quick_deploy_arguments(job_id, target_alias), folder, cancel);
    if (!answer) {
        // A run cut off by cancel leaves the mark unsettled; any other failure settles it before
        // returning.
        if (!answer.error().cut_off_by_cancel) {
            mark.settle();
        }
        return std::unexpected(std::move(answer.error()));
    }
    // A job the CLI stopped waiting for is followed once, as a deploy start is: its rows are
    // only known at its end, and until then the org holds it.
    if (const DeployJobState state = deploy_job_state(answer->envelope);
        state.running && !state.job_id.empty()) {
        // The report command is run only for a job still running that has a job ID. Its failure,
        // or a job still running afterwards, returns without settling the mark.
        answer = run_deploy_command(settings, deploy_report_arguments(state.job_id, target_alias),
                                    folder, cancel);
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        if (deploy_job_state(answer->envelope).running) {
            return std::unexpected(DeployGatewayError{std::string(kQuickDeployNotTerminal)});
        }
    }
    mark.settle();

    const DeployJson& result = deploy_json_member(answer->envelope, "result");
    const DeployJson& details = deploy_json_member(result, "details");
    QuickDeployAnswer out;
    // Successes are read before failures, so every success row comes before every failure row.
    for (const auto& [list, succeeded] :
         {std::pair{"componentSuccesses", true}, std::pair{"componentFailures", false}}) {
        for (const DeployJson& row : json_object_or_elements(deploy_json_member(details, list))) {
            out.rows.push_back(component_deploy_row(row, succeeded));
        }
    }
    // No rows at all means the target refused the deployment; the envelope's error message, when
    // there is one, is joined after the fixed text.
    if (out.rows.empty()) {
        const std::array<std::optional<std::string>, 1> parts = {
            deploy_error_message(answer->envelope)};
        return std::unexpected(DeployGatewayError{join_message_parts(kRefused, parts)});
    }
    const DeployJson& success = deploy_json_member(result, "success");
    // Overall success is true only when the result holds a boolean true.
    out.success = success.is_boolean() && success.get<bool>();
    return out;
}

} // namespace wrenfold
