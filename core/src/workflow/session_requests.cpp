/*
 * Saves the workflow's session to a scenario file and loads one back. Export takes the state lock
 * and refuses screens that are loading, busy or showing an error. It may store the caller's
 * current selection and republish the selection screen, then copies the endpoints, the comparison
 * manifest and the screen's deploy choices into a SessionScenario. Listeners are notified and the
 * file is written only after the lock is released. Import runs only from the selection screen: it
 * reads the file outside the lock, restores each org endpoint that matches exactly one configured
 * alias, keeps a warning for each side it cannot restore, and passes the remaining choices to a
 * background import operation whose id it returns.
 */
#include "workflow/session_requests.h"

#include <algorithm>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "platform/clock.h"
#include "platform/system_path.h"
#include "platform/user_file.h"
#include "workflow/imports.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Converts a chosen side into its scenario form: an org side keeps only its alias, and a git side
// keeps its path (converted lossily to UTF-8) and its branch name. With no side there is no
// endpoint.
std::optional<ScenarioEndpoint> scenario_endpoint(const std::optional<SideSelection>& side) {
    if (!side) {
        return std::nullopt;
    }
    if (side->is_org()) {
        return ScenarioOrgEndpoint{side->as_org().alias};
    }
    const RepositoryEndpoint& git = side->as_git();
    return ScenarioGitEndpoint{to_utf8_lossy(git.path), git.branch.name};
}

// Any note other than FixApplied or DeployedWithoutFixing maps to DeployAfterRecheck.
ScenarioTargetHealth scenario_target_health(const TargetHealthNote& note) {
    if (std::holds_alternative<FixApplied>(note)) {
        return ScenarioTargetHealth::FixAndDeploy;
    }
    if (std::holds_alternative<DeployedWithoutFixing>(note)) {
        return ScenarioTargetHealth::DeployWithoutFixing;
    }
    return ScenarioTargetHealth::DeployAfterRecheck;
}

// The refusal of an export on the screen shown, or none when the screen can be exported.
std::optional<std::string_view> export_refusal(SnapshotKind kind) {
    // Every current kind is listed, but a kind added to SnapshotKind and not listed here would
    // fall through to nullopt and count as exportable.
    switch (kind) {
    case SnapshotKind::LoadingOrgs:
    case SnapshotKind::ReturningToSelection:
    case SnapshotKind::LoadingComponents:
        return "The session cannot be exported while the screen is still loading. Wait for it to "
               "finish.";
    case SnapshotKind::Comparing:
        return "The session cannot be exported while the comparison is running. Wait for the "
               "differences.";
    case SnapshotKind::TargetHealth:
        return "The target health check is waiting for a decision.";
    case SnapshotKind::Deploying:
    case SnapshotKind::QuickDeploying:
        return "The session cannot be exported while a deployment is running. Wait for the "
               "results screen.";
    case SnapshotKind::Error:
        return "The session cannot be exported from the error screen: no session content is "
               "left to write.";
    case SnapshotKind::Selecting:
    case SnapshotKind::Reviewing:
    case SnapshotKind::SelectingTests:
    case SnapshotKind::SelectingFlsContainers:
    case SnapshotKind::Results:
        break;
    }
    return std::nullopt;
}

// True when every type's name list is empty, and also when the selection has no entries at all,
// because all_of over an empty range is true.
bool selects_nothing(const NameSelection& selection) {
    return std::all_of(selection.begin(), selection.end(),
                       [](const auto& entry) { return entry.second.empty(); });
}

} // namespace

// Copies the choices held in the pending deploy into the scenario; without a pending deploy the
// scenario is left unchanged.
void gather_deploy_request_into_scenario(SessionScenario& scenario, const WorkflowState& state) {
    if (!state.pending_deploy) {
        return;
    }
    const PendingDeploy& pending = *state.pending_deploy;
    scenario.deploy_selection = pending.selection;
    scenario.permissions_mode = pending.fls_mode;
    scenario.apex_tests = pending.tests;
    scenario.permission_containers = pending.containers;
    scenario.deploy_mode = pending.deploy_mode;
    // Cleared first so that a pending deploy with no health note leaves no earlier health value in
    // the scenario.
    scenario.target_health.reset();
    if (pending.target_health_note) {
        scenario.target_health = scenario_target_health(*pending.target_health_note);
    }
}

// Returns either an endpoint to apply or a warning text. A git endpoint always yields a warning.
// An org alias is restored only when exactly one configured org carries it, so zero matches and
// duplicates (two orgs both aliased "dev") both produce the warning.
std::variant<WorkflowEndpoint, std::string>
restore_scenario_endpoint(const std::vector<OrgSummary>& orgs, std::string_view side,
                          const ScenarioEndpoint& endpoint) {
    if (const auto* git = std::get_if<ScenarioGitEndpoint>(&endpoint)) {
        return fmt::format(
            "The {} git endpoint '{}@{}' from the session file cannot be restored and was not "
            "applied.",
            side, git->repository, git->branch);
    }
    const std::string& alias = std::get<ScenarioOrgEndpoint>(endpoint).alias;
    const auto matches = std::count_if(orgs.begin(), orgs.end(),
                                       [&](const OrgSummary& org) { return org.alias == alias; });
    if (matches == 1) {
        return WorkflowEndpoint::org(alias);
    }
    return fmt::format(
        "The {} org alias '{}' from the session file is not configured locally and was not "
        "applied.",
        side, alias);
}

std::string_view container_kind_label(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? "Profile" : "Permission Set";
}

// Returns one warning for each scenario container whose (kind, api name) pair is missing from
// target, in the set's order; an empty result means every container matched.
std::vector<std::string> unmatched_scenario_container_texts(
    const std::set<ContainerChoice>& scenario,
    const std::set<std::pair<PermissionContainerKind, std::string>>& target) {
    std::vector<std::string> texts;
    for (const ContainerChoice& container : scenario) {
        if (target.contains({container.kind, container.api_name})) {
            continue;
        }
        texts.push_back(fmt::format(
            "{} '{}' from the scenario file was not found among the target's containers and was "
            "skipped.",
            container_kind_label(container.kind), container.api_name));
    }
    return texts;
}

// Returns an empty expected on success, or a reason the user can read. The workflow is held
// through shared_from_this so it stays alive while the file is written outside the lock.
std::expected<void, std::string> Workflow::export_session(SessionExportRequest request) {
    const SharedWorkflow workflow = shared_from_this();
    SessionScenario scenario;
    StateChange republished;
    {
        // Everything needed from the state is copied into scenario inside this block, so no lock
        // is held while notifying listeners or writing the file.
        StateLock state(*workflow);
        if (state->closed) {
            return std::unexpected("The session cannot be exported: the panel has been closed.");
        }
        const SharedSnapshot current = state->snapshot;
        const SnapshotKind kind = current->kind();
        if (const auto refusal = export_refusal(kind)) {
            return std::unexpected(std::string(*refusal));
        }
        // The caller's unsaved selection is stored first so that the manifest captured below
        // includes it; the republished screen is kept and sent only after unlocking.
        if (kind == SnapshotKind::Selecting && request.current_selection) {
            store_current_selection(state->selection, state->current_type,
                                    std::move(*request.current_selection));
            republished = publish_selection_screen(*state, std::nullopt);
        }
        scenario.captured_at = platform::unix_time_ms();
        scenario.source = scenario_endpoint(state->source);
        scenario.target = scenario_endpoint(state->target);
        scenario.comparison_manifest = state->selection;
        switch (kind) {
        case SnapshotKind::Selecting:
            scenario.screen = ScenarioScreen::Selecting;
            break;
        case SnapshotKind::Reviewing:
            // On the review screen the deploy choices come from the request, not the state;
            // without request.selected the scenario gets an empty key set and FlsMode::None.
            scenario.deploy_selection =
                request.selected ? std::move(request.selected->keys) : std::set<ComponentKey>{};
            scenario.permissions_mode =
                request.selected ? request.selected->fls_mode : FlsMode::None;
            scenario.screen = ScenarioScreen::Reviewing;
            break;
        case SnapshotKind::SelectingTests:
            // Pending deploy values are gathered first, then the tests are replaced by the
            // request's list, or emptied when the request has none.
            gather_deploy_request_into_scenario(scenario, *state);
            scenario.apex_tests = request.tests ? std::move(*request.tests) : NameList{};
            scenario.screen = ScenarioScreen::SelectingTests;
            break;
        case SnapshotKind::SelectingFlsContainers:
            // As for tests, the request's containers replace the gathered ones, and their absence
            // empties them.
            gather_deploy_request_into_scenario(scenario, *state);
            scenario.permission_containers =
                request.containers ? std::move(*request.containers) : ContainerChoices{};
            scenario.screen = ScenarioScreen::SelectingFlsContainers;
            break;
        case SnapshotKind::Results:
            gather_deploy_request_into_scenario(scenario, *state);
            // The deploy mode recorded in the results outcome replaces the pending one and is
            // marked final.
            scenario.deploy_mode_is_final = true;
            scenario.deploy_mode = std::get<ResultsScreen>(current->screen).outcome.deploy_mode;
            scenario.screen = ScenarioScreen::Results;
            break;
        // The remaining kinds were already refused by export_refusal.
        default:
            break;
        }
    }
    // Sent even if the export fails below, so a selection stored above still reaches listeners.
    if (republished.snapshot) {
        notify_listeners(workflow, std::move(republished));
    }
    // Checked only after the lock is released and listeners are notified, so an empty manifest
    // refuses the export but keeps the stored selection published.
    if (selects_nothing(scenario.comparison_manifest)) {
        return std::unexpected("Select at least one component before exporting the session.");
    }
    // Written in pieces through a temporary file and a rename: a failed write never leaves the
    // user's earlier scenario file truncated, and a session too large to import back is never
    // written.
    bool too_large = false;
    auto written = platform::replace_user_file_in_pieces(
        platform::path_from_text(request.path),
        [&](const std::function<bool(std::string_view)>& write) {
            // The callback returns true only for a Written outcome; too_large records the one
            // failure that gets its own message.
            const auto outcome = write_session_scenario_in_pieces(scenario, write);
            too_large = outcome == ScenarioWriteOutcome::TooLarge;
            return outcome == ScenarioWriteOutcome::Written;
        });
    // Checked before written's error, so an oversized session reports the size limit rather than a
    // generic write failure.
    if (too_large) {
        return std::unexpected(
            "The session is too large to export: its scenario file would exceed the 5 MB an "
            "import accepts.");
    }
    if (!written) {
        return std::unexpected(
            fill_placeholder("Could not write the session file: {0}",
                             app_service().sanitize_text(written.error().text())));
    }
    return {};
}

// Returns the started operation's id, or nullopt when the workflow is closed, is not on the
// selection screen, cannot read the file, or cannot begin the operation. Only a read failure
// publishes an error message; the other cases return silently.
std::optional<std::uint64_t> Workflow::import_session(std::string path) {
    const SharedWorkflow workflow = shared_from_this();
    {
        StateLock state(*workflow);
        if (state->closed || state->snapshot->kind() != SnapshotKind::Selecting) {
            return std::nullopt;
        }
    }
    // Read without holding the lock; the state is locked again only briefly below.
    auto scenario = read_session_scenario_file(platform::path_from_text(path));
    if (!scenario) {
        publish_error_message(workflow, app_service().sanitize_text(scenario.error().text()));
        return std::nullopt;
    }
    std::vector<OrgSummary> orgs;
    {
        StateLock state(*workflow);
        // A copy of the orgs is taken so that alias matching runs without holding the lock.
        orgs = state->orgs;
    }
    std::vector<std::string> texts;
    if (scenario->source) {
        auto restored = restore_scenario_endpoint(orgs, "source", *scenario->source);
        if (auto* endpoint = std::get_if<WorkflowEndpoint>(&restored)) {
            // The source is chosen before the target, and an unrestorable side adds its warning
            // instead of stopping the import.
            choose_source(workflow, std::move(*endpoint), false, std::nullopt);
        } else {
            texts.push_back(std::move(std::get<std::string>(restored)));
        }
    }
    if (scenario->target) {
        auto restored = restore_scenario_endpoint(orgs, "target", *scenario->target);
        if (auto* endpoint = std::get_if<WorkflowEndpoint>(&restored)) {
            choose_target(workflow, std::move(*endpoint), false, std::nullopt);
        } else {
            texts.push_back(std::move(std::get<std::string>(restored)));
        }
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::ImportSession, true, false);
    // When no operation can begin, the import ends here, but endpoints already chosen above stay
    // applied.
    if (!context) {
        return std::nullopt;
    }
    SessionImportInput input;
    input.comparison_manifest = to_component_selection(scenario->comparison_manifest);
    input.warnings = std::move(texts);
    input.choices.deploy_selection = std::move(scenario->deploy_selection);
    // Containers and tests are optional in the file; when they are absent, the input's fields keep
    // their defaults.
    if (scenario->permission_containers) {
        input.choices.permission_containers = container_set(*scenario->permission_containers);
    }
    if (scenario->apex_tests) {
        input.choices.apex_tests = scenario->apex_tests->to_vector();
    }
    input.choices.deploy_mode_is_final = scenario->deploy_mode_is_final;
    input.choices.permissions_mode = scenario->permissions_mode;
    input.choices.deploy_mode = scenario->deploy_mode;
    const std::uint64_t id = context->operation_id;
    // The body runs after pending cleanups and is submitted as a task under this id, with
    // kTaskRejectedText given for the case where submission is rejected. The id returned lets the
    // caller match later results.
    start_after_cleanups(workflow, std::move(*context),
                         [workflow, id, input = std::move(input)]() mutable {
                             submit_body(
                                 workflow, id,
                                 [workflow, id, input = std::move(input)]() mutable {
                                     session_import_body(workflow, id, std::move(input));
                                 },
                                 kTaskRejectedText);
                         });
    return id;
}

} // namespace wrenfold
