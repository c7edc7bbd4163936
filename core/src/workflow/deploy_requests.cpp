/*
 * Carries a deploy request from the review screen through the screens in front of a deployment,
 * starting the operation each step needs. Each request reads the screen on show under the state
 * lock with read_current_screen and copies what it needs. It then checks its input, records its
 * choices in the workflow's pending deploy, and begins an operation through begin_deploy_step.
 * deploy starts a target health check when Product Bundle records are selected. proceed_to_deploy
 * then picks the test screen, the container screen or the deployment, in that order. A deploy mode
 * is refused only where no later screen follows, since those screens can replace it.
 */
#include "workflow/deploy_requests.h"

#include <algorithm>
#include <expected>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "model/permission_subjects.h"
#include "workflow/compare_request.h"
#include "workflow/deploy_runs.h"
#include "workflow/fix_ledger.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/session_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// What a deploy-path request reads of the screen on show: nothing while the workflow is closed
// or an operation runs (the screen belongs to that operation), else what `take` gives of the
// screen of kind `Screen` when it shows the current comparison (none when another screen shows).
enum class ScreenRead { Busy, NotShown };
// The two error kinds let callers differ: Busy keeps them silent while an operation runs, NotShown
// lets them publish an error or keep the review. take runs under the lock, so it copies out what
// the request needs before the lock is released.
template <class Screen, class Take>
auto read_current_screen(Workflow& workflow, Take take)
    -> std::expected<decltype(take(std::declval<const Screen&>())), ScreenRead> {
    StateLock state(workflow);
    if (state->closed || state->running_kind != OperationKind::None) {
        return std::unexpected(ScreenRead::Busy);
    }
    // get_if yields null when the snapshot holds another kind of screen. That counts as NotShown,
    // as does a screen left from a session that is no longer the comparison under review.
    const auto* shown = std::get_if<Screen>(&state->snapshot->screen);
    if (shown == nullptr || !state->comparison_session ||
        shown->session != state->comparison_session) {
        return std::unexpected(ScreenRead::NotShown);
    }
    return take(*shown);
}

// Passed as take to copy a whole screen out of the snapshot, so the request can work on it and
// move its members once the lock is gone.
template <class Screen> Screen copy_of(const Screen& screen) {
    return screen;
}

// The choices a screen on the way to a deployment carries, with the deploy mode confirmed on it;
// a screen handed over as an rvalue gives up its session and selection.
template <class Screen> DeployChoices choices_of(Screen&& screen, DeployMode deploy_mode) {
    // From an rvalue screen only session and selection are moved. fls_mode and the other members
    // stay readable, which lets confirm_fls_containers still take test_classes from the same
    // screen. tests and containers start empty.
    return DeployChoices{std::forward<Screen>(screen).session,
                         std::forward<Screen>(screen).selection,
                         screen.fls_mode,
                         deploy_mode,
                         std::nullopt,
                         std::nullopt};
}

// The first chosen container that the screen shows as not selectable, with the screen's reason.
std::optional<std::pair<ContainerChoice, std::string>>
first_unselectable(const std::vector<PermissionContainerCandidate>& shown,
                   const ContainerChoices& chosen) {
    // Keyed by kind and API name, so a profile and a permission set with the same name are
    // separate entries. For a repeated candidate the first reason is kept, since emplace does not
    // overwrite.
    std::map<ContainerChoice, std::string> refused;
    for (const PermissionContainerCandidate& candidate : shown) {
        if (!candidate.selectable) {
            refused.emplace(
                ContainerChoice{container_kind_of(candidate.profile), candidate.api_name},
                candidate.block_reason.value_or(std::string()));
        }
    }
    if (refused.empty()) {
        return std::nullopt;
    }
    // Walked in the request's order, so the reported container is the first refused one in that
    // order. Example: chosen {PermissionSet Own, PermissionSet Sales} with Own not selectable
    // yields Own and its block reason. {Profile Own} is not found and passes, as does any
    // container the screen does not list.
    for (const ContainerChoice& container : chosen) {
        if (const auto found = refused.find(container); found != refused.end()) {
            return *found;
        }
    }
    return std::nullopt;
}

bool changed_deployable(const ComparisonRow& row) {
    // An unchanged row deploys nothing, so it never counts here even when flagged deployable.
    return row.deployable && row.change != RowChange::NoChange;
}

bool is_record_row(const ComparisonRow& row) {
    return row.scope == DeployScope::Records && changed_deployable(row);
}

// The selection holds a Product Bundle that travels as records: its target is checked first.
bool needs_target_health_check(const ComparisonSession& session,
                               const std::set<ComponentKey>& selection) {
    return std::any_of(session.rows().begin(), session.rows().end(), [&](const ComparisonRow& row) {
        // Only selected rows count: a changed bundle row left out of the selection brings no
        // check.
        return row.metadata_type() == MetadataType::ProductBundle && is_record_row(row) &&
               selection.contains(row.key());
    });
}

bool carries_permission_subjects(const ComparisonSession& session,
                                 const std::set<ComponentKey>& selection) {
    return selection_carries_permission_subjects(session, &selection);
}

// Under the lock: the review screen of the comparison again, with a message. None when the
// session is no longer the comparison under review.
std::optional<StateChange> republish_review_locked(WorkflowState& state, const SessionRef& session,
                                                   std::string message) {
    // The session references are compared themselves, so another session with the same rows still
    // fails.
    if (state.closed || state.comparison_session != session) {
        return std::nullopt;
    }
    ReviewingScreen screen;
    // Rows and the scenario preselection are rebuilt from the session, so the review matches a
    // fresh one with only the error message added.
    screen.rows = collect_rows_locked(*session);
    screen.preselection = build_scenario_preselection(state.scenario_choices, screen.rows);
    screen.session = session;
    screen.error_message = std::move(message);
    // The change is returned rather than sent, so the caller can notify listeners after releasing
    // the lock.
    return publish_state(state, make_snapshot(std::move(screen)));
}

// A refused deploy mode goes back to the review screen with its reason, where the user can pick
// another mode; an error screen would leave no way back to the comparison and its edits.
void refuse_deploy_mode(const SharedWorkflow& workflow, const SessionRef& session,
                        std::string reason) {
    std::optional<StateChange> change;
    {
        StateLock state(*workflow);
        // reason is copied, not moved, because the error screen below still needs it when no
        // review can be republished.
        change = republish_review_locked(*state, session, reason);
    }
    if (change) {
        notify_listeners(workflow, std::move(*change));
    } else {
        // No review to return to (session replaced or workflow closed), so the reason goes to an
        // error screen instead.
        publish_snapshot(workflow, error_snapshot(std::move(reason)));
    }
}

void publish_no_session(const SharedWorkflow& workflow) {
    publish_snapshot(workflow, error_snapshot(std::string(kNoDeploySessionText)));
}

// A confirmation that reaches the review screen of the comparison (a late or repeated one) has
// nothing to confirm: it is refused without replacing the review, which would otherwise be lost
// with its edits.
void refuse_confirmation(const SharedWorkflow& workflow) {
    {
        StateLock state(*workflow);
        const auto* review = std::get_if<ReviewingScreen>(&state->snapshot->screen);
        if (review != nullptr && state->comparison_session &&
            review->session == state->comparison_session) {
            // Nothing is published, so the review keeps its selection and edits.
            return;
        }
    }
    publish_no_session(workflow);
}

std::optional<TargetHealthNote> fix_applied_note(const WorkflowState& state,
                                                 std::uint64_t session_id) {
    // A ledger left by another comparison gives no note, so fix results never carry across
    // sessions.
    if (!state.target_fix_ledger || state.target_fix_ledger->session_id != session_id) {
        return std::nullopt;
    }
    // A later deploy request of the same comparison starts from this note. That is how it still
    // reports a fix made before the user went back to the review.
    return FixApplied{state.target_fix_ledger->refusal_texts, state.target_fix_ledger->deleted};
}

// Every requested name is an offered candidate, compared without regard to case.
bool names_offered(const std::vector<ApexTestCandidate>& candidates, const NameList& names) {
    // Both sides go through to_lower_full, so "myclasstest" matches an offered "MyClassTest". The
    // requested spelling is the one that travels on.
    std::unordered_set<std::string> offered;
    for (const ApexTestCandidate& candidate : candidates) {
        offered.insert(to_lower_full(candidate.name));
    }
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) {
        return offered.contains(to_lower_full(name));
    });
}

// Begins an operation of `kind` on the way to a deployment and, once the pending clean-ups ran,
// starts the job `start_step` makes for the new operation id; none when nothing could begin.
template <class MakeStartStep>
std::optional<std::uint64_t> begin_deploy_step(const SharedWorkflow& workflow, OperationKind kind,
                                               MakeStartStep start_step) {
    // When no operation can begin, for example while another runs, start_step is never called and
    // no screen is published.
    std::optional<OperationContext> context = begin_operation(workflow, kind, false, false);
    if (!context) {
        return std::nullopt;
    }
    const std::uint64_t id = context->operation_id;
    // start_step is called here, synchronously, so lambdas that capture the caller's locals by
    // reference stay valid. The job it returns runs only after the pending clean-ups.
    start_after_cleanups(workflow, std::move(*context), start_step(id));
    return id;
}

// Begins the deployment with its deploying screen; `start` submits the body.
std::optional<std::uint64_t> begin_deployment(const SharedWorkflow& workflow, DeployChoices choices,
                                              bool with_containers) {
    return begin_deploy_step(workflow, OperationKind::Deploy, [&](std::uint64_t id) -> Job {
        // Published once the operation has begun and before its job runs. choices is still whole
        // here because it is moved only into the job below.
        publish_snapshot(workflow, make_snapshot(DeployingScreen{choices.session, choices.selection,
                                                                 choices.tests, choices.fls_mode,
                                                                 choices.deploy_mode}));
        if (with_containers) {
            // With containers chosen, the body is submitted directly with them; otherwise
            // continue_to_deploy makes the job from the choices.
            return [workflow, id, choices = std::move(choices)]() mutable {
                submit_deploy_body(workflow, id, std::move(choices.session),
                                   std::move(choices.selection), choices.fls_mode,
                                   choices.deploy_mode, std::move(choices.tests),
                                   std::move(choices.containers));
            };
        }
        return continue_to_deploy(workflow, id, std::move(choices));
    });
}

} // namespace

bool is_deploy_candidate(const ComparisonRow& row, FlsMode fls_mode) {
    // Any changed, deployable row counts under any mode unless its scope is PermissionsOnly.
    // Example: a changed Product Bundle row of Records scope counts under FlsMode::None.
    if (row.scope != DeployScope::PermissionsOnly && changed_deployable(row)) {
        return true;
    }
    // Under an FLS mode an unchanged row counts when it names a permission subject, as an
    // unchanged custom field does. A changed PermissionsOnly row falls through to false.
    if (fls_mode != FlsMode::None && row.change == RowChange::NoChange) {
        return permission_subject_of_component(row).has_value();
    }
    return false;
}

bool needs_test_screen(const ComparisonSession& session, const std::set<ComponentKey>& selection) {
    // A repository target never gets the test screen.
    if (!session.target.is_org()) {
        return false;
    }
    return std::any_of(session.rows().begin(), session.rows().end(), [&](const ComparisonRow& row) {
        const MetadataType type = row.metadata_type();
        // Only Full or TrackingOnly scope qualifies, so records and permissions-only rows never
        // open the screen. Data records are excluded even where their type would open it.
        return (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
               changed_deployable(row) && selection.contains(row.key()) &&
               type.tag() != MetadataType::Tag::DataRecord && type.opens_test_screen();
    });
}

std::optional<std::uint64_t> proceed_to_deploy(const SharedWorkflow& workflow, SessionRef session,
                                               std::set<ComponentKey> selection, FlsMode fls_mode,
                                               DeployMode deploy_mode) {
    DeployChoices choices{session,     std::move(selection), fls_mode,
                          deploy_mode, std::nullopt,         std::nullopt};
    // The test screen comes before the container screen; each later screen carries the remaining
    // choices on.
    if (needs_test_screen(*session, choices.selection)) {
        return begin_deploy_step(workflow, OperationKind::ListApexTests, [&](std::uint64_t id) {
            return submit_list_apex_tests_body(workflow, id, std::move(choices));
        });
    }
    if (fls_mode != FlsMode::None && carries_permission_subjects(*session, choices.selection)) {
        return begin_deploy_step(workflow, OperationKind::MatchFls, [&](std::uint64_t id) {
            return continue_to_match_fls(workflow, id, std::move(choices));
        });
    }
    // Reached only when no screen follows, since those screens let the user pick another mode.
    // Example: ValidateOnly with records and an Apex class passes deploy and is refused later on
    // the test screen.
    if (auto refusal = check_deploy_mode_for_rows(*session, deploy_mode, choices.selection)) {
        refuse_deploy_mode(workflow, session, std::move(*refusal));
        return std::nullopt;
    }
    // false: no containers are chosen on this path, so continue_to_deploy makes the job.
    return begin_deployment(workflow, std::move(choices), false);
}

std::optional<std::uint64_t> Workflow::deploy(std::set<ComponentKey> selected, FlsMode fls_mode,
                                              DeployMode deploy_mode) {
    const SharedWorkflow workflow = shared_from_this();
    auto shown = read_current_screen<ReviewingScreen>(
        *workflow, [](const ReviewingScreen& review) { return review.session; });
    if (!shown) {
        // Busy stays silent and leaves the running operation's screen; NotShown shows the
        // no-session error.
        if (shown.error() == ScreenRead::NotShown) {
            publish_no_session(workflow);
        }
        return std::nullopt;
    }
    SessionRef session = std::move(*shown);
    std::set<ComponentKey> selection;
    // The selection is rebuilt from the session's rows, so keys naming no row, or rows that are no
    // candidate under fls_mode, drop out. Example: {kField, a key of no row} under FlsMode::None
    // leaves nothing.
    for (const ComparisonRow& row : session->rows()) {
        if (selected.contains(row.key()) && is_deploy_candidate(row, fls_mode)) {
            selection.insert(row.key());
        }
    }
    // Nothing deployable republishes the review with a message, and the pending deploy is left as
    // it was. If the session is no longer under review, nothing is published.
    if (selection.empty()) {
        std::optional<StateChange> change;
        {
            StateLock state(*workflow);
            change =
                republish_review_locked(*state, session, std::string(kNoDeployableComponentText));
        }
        if (change) {
            notify_listeners(workflow, std::move(*change));
        }
        return std::nullopt;
    }
    {
        // Replaced before the mode check, so a request refused for its mode still leaves its
        // choices pending. fix_applied_note seeds the note from an earlier fix of the same
        // comparison.
        StateLock state(*workflow);
        PendingDeploy pending;
        pending.target_health_note = fix_applied_note(*state, session->id());
        pending.selection = selection;
        pending.fls_mode = fls_mode;
        pending.deploy_mode = deploy_mode;
        state->pending_deploy = std::move(pending);
    }
    // Must agree with proceed_to_deploy's choice of a following screen: only when none follows is
    // the mode refused here.
    const bool screens_follow =
        needs_test_screen(*session, selection) ||
        (fls_mode != FlsMode::None && carries_permission_subjects(*session, selection));
    if (!screens_follow) {
        // Refused before the health check, so a mode the records cannot take never reaches the
        // target.
        if (auto refusal = check_deploy_mode_for_rows(*session, deploy_mode, selection)) {
            refuse_deploy_mode(workflow, session, std::move(*refusal));
            return std::nullopt;
        }
    }
    if (needs_target_health_check(*session, selection)) {
        return begin_deploy_step(
            workflow, OperationKind::CheckTargetHealth, [&](std::uint64_t id) -> Job {
                // The job gets the session, selection and both modes; the trailing false is where
                // a re-check passes true.
                return [workflow, id, session = std::move(session),
                        selection = std::move(selection), fls_mode, deploy_mode]() mutable {
                    submit_target_health_check(workflow, id, std::move(session),
                                               std::move(selection), fls_mode, deploy_mode, {},
                                               false);
                };
            });
    }
    return proceed_to_deploy(workflow, std::move(session), std::move(selection), fls_mode,
                             deploy_mode);
}

std::optional<std::uint64_t> Workflow::confirm_tests(std::uint64_t session_id, NameList tests,
                                                     std::optional<DeployMode> deploy_mode) {
    const SharedWorkflow workflow = shared_from_this();
    // While an operation runs the screen on show belongs to it; a late confirmation must not
    // replace it.
    auto screen =
        read_current_screen<SelectingTestsScreen>(*workflow, copy_of<SelectingTestsScreen>);
    if (!screen) {
        if (screen.error() == ScreenRead::NotShown) {
            refuse_confirmation(workflow);
        }
        return std::nullopt;
    }
    // A confirmation made on the screen of another comparison changes nothing.
    if (screen->session->id() != session_id) {
        return std::nullopt;
    }
    // An absent mode keeps the one on the screen. Example: ValidateOnly chosen on the review stays
    // ValidateOnly here and, with records selected, is refused.
    const DeployMode mode = deploy_mode.value_or(screen->chosen_deploy_mode);
    const bool to_containers = screen->fls_mode != FlsMode::None &&
                               carries_permission_subjects(*screen->session, screen->selection);
    // The mode is checked only when no container screen follows, as in deploy.
    if (!to_containers) {
        if (auto refusal = check_deploy_mode_for_rows(*screen->session, mode, screen->selection)) {
            refuse_deploy_mode(workflow, screen->session, std::move(*refusal));
            return std::nullopt;
        }
    }
    // An unoffered name refuses the request silently: nothing is published, the screen stays and
    // the pending deploy keeps no names.
    if (!tests.empty() && !names_offered(screen->candidates, tests)) {
        return std::nullopt;
    }
    {
        // The pending deploy takes the names and mode only after both checks passed. It is absent
        // when no deploy request set it.
        StateLock state(*workflow);
        if (state->pending_deploy) {
            state->pending_deploy->tests = tests;
            state->pending_deploy->deploy_mode = mode;
        }
    }
    DeployChoices choices = choices_of(std::move(*screen), mode);
    // An empty list leaves tests unset, so the deployment gets no test classes, while the pending
    // deploy keeps the empty list.
    if (!tests.empty()) {
        choices.tests = std::move(tests);
    }
    if (to_containers) {
        return begin_deploy_step(workflow, OperationKind::MatchFls, [&](std::uint64_t id) {
            return continue_to_match_fls(workflow, id, std::move(choices));
        });
    }
    return begin_deployment(workflow, std::move(choices), false);
}

std::optional<std::uint64_t>
Workflow::confirm_fls_containers(ContainerChoices containers,
                                 std::optional<DeployMode> deploy_mode) {
    const SharedWorkflow workflow = shared_from_this();
    auto screen = read_current_screen<SelectingFlsContainersScreen>(
        *workflow, copy_of<SelectingFlsContainersScreen>);
    if (!screen) {
        if (screen.error() == ScreenRead::NotShown) {
            refuse_confirmation(workflow);
        }
        return std::nullopt;
    }
    // A container the screen offers as not selectable would be sent twice (it is deployed as
    // metadata already) or could not be sent at all: the request is refused as a test class the
    // test screen did not offer is, and the screen stays.
    if (auto refused = first_unselectable(screen->containers, containers)) {
        // Only the session log records the refusal; nothing is published.
        log_failure(*workflow->ports().session_log,
                    fmt::format("{} '{}' cannot take part in the permission transfer: {}",
                                container_kind_label(refused->first.kind), refused->first.api_name,
                                refused->second));
        return std::nullopt;
    }
    const DeployMode mode = deploy_mode.value_or(screen->chosen_deploy_mode);
    // The container screen is the last one, so the mode is always checked here.
    if (auto refusal = check_deploy_mode_for_rows(*screen->session, mode, screen->selection)) {
        refuse_deploy_mode(workflow, screen->session, std::move(*refusal));
        return std::nullopt;
    }
    {
        StateLock state(*workflow);
        if (state->pending_deploy) {
            state->pending_deploy->containers = containers;
            state->pending_deploy->deploy_mode = mode;
        }
    }
    // choices_of moves only session and selection, so test_classes is still whole on the screen
    // for the next line.
    DeployChoices choices = choices_of(std::move(*screen), mode);
    choices.tests = std::move(screen->test_classes);
    choices.containers = std::move(containers);
    // true: the chosen containers go straight into the deployment body.
    return begin_deployment(workflow, std::move(choices), true);
}

std::optional<std::uint64_t> Workflow::quick_deploy() {
    const SharedWorkflow workflow = shared_from_this();
    // Copied out under the lock so the job keeps the offer after the results screen is replaced.
    QuickDeployOffer offer;
    {
        StateLock state(*workflow);
        if (state->closed || state->running_kind != OperationKind::None) {
            return std::nullopt;
        }
        const auto* results = std::get_if<ResultsScreen>(&state->snapshot->screen);
        // After a quick deploy the new outcome carries no offer, so a repeated request gives
        // nothing.
        if (results == nullptr || !results->outcome.quick_deploy_offer) {
            return std::nullopt;
        }
        offer = *results->outcome.quick_deploy_offer;
    }
    return begin_deploy_step(workflow, OperationKind::QuickDeploy, [&](std::uint64_t id) {
        // Published before the job runs, so the screen shows even while the background worker is
        // held.
        publish_snapshot(workflow, make_snapshot(QuickDeployingScreen{offer.target_alias}));
        return submit_quick_deploy_body(workflow, id, std::move(offer));
    });
}

std::optional<std::uint64_t> Workflow::confirm_target_health(TargetHealthDecision decision) {
    const SharedWorkflow workflow = shared_from_this();
    // Unlike the other confirmations, a decision made away from its screen publishes nothing
    // either way.
    auto screen = read_current_screen<TargetHealthScreen>(*workflow, copy_of<TargetHealthScreen>);
    if (!screen) {
        return std::nullopt;
    }
    screen->rows.clear(); // read afresh when the screen is shown again
    SessionLogger& log = *ports_.session_log;
    // Copied, not moved, since the Fix case below still needs the screen's findings.
    DeployChoices choices = choices_of(*screen, screen->deploy_mode);
    switch (decision.action) {
    case TargetHealthAction::Recheck: {
        // A re-check logs no count, and its job differs from the one deploy starts only in passing
        // true.
        log_target_health_decision(log, "recheck", std::nullopt);
        return begin_deploy_step(
            workflow, OperationKind::CheckTargetHealth, [&](std::uint64_t id) -> Job {
                return [workflow, id, choices = std::move(choices)]() mutable {
                    submit_target_health_check(workflow, id, std::move(choices.session),
                                               std::move(choices.selection), choices.fls_mode,
                                               choices.deploy_mode, {}, true);
                };
            });
    }
    case TargetHealthAction::Deploy: {
        // The count is of findings still on the screen, those the deployment goes past.
        const std::uint64_t findings = screen->findings.size();
        log_target_health_decision(log, "deploy", findings);
        {
            StateLock state(*workflow);
            if (state->pending_deploy) {
                // The deploy decision goes in front of any earlier fix note. Example: one
                // remaining finding after a fix gives "deployed without fixing 1 findings."
                // followed by the fix's text.
                state->pending_deploy->target_health_note =
                    note_after_deploy_decision(state->pending_deploy->target_health_note, findings);
            }
        }
        // Through proceed_to_deploy, so the test and container screens and the mode check still
        // follow.
        return proceed_to_deploy(workflow, std::move(choices.session), std::move(choices.selection),
                                 choices.fls_mode, choices.deploy_mode);
    }
    case TargetHealthAction::Fix:
        break;
    }
    // Positions must be non-empty, in range and each fixable. Example: with findings [fixable,
    // unfixable], {1}, {2} and {0, 2} are refused and {0} passes.
    const bool valid =
        !decision.findings.empty() &&
        std::all_of(decision.findings.begin(), decision.findings.end(), [&](std::uint64_t at) {
            return at < screen->findings.size() && screen->findings[at].fixable;
        });
    // A refused fix republishes the same screen with rows read afresh. A new snapshot goes out
    // though the findings are unchanged, and no decision is logged.
    if (!valid) {
        StateChange change;
        {
            StateLock state(*workflow);
            if (state->closed) {
                return std::nullopt;
            }
            screen->rows = collect_rows_locked(*screen->session);
            change = publish_state(*state, make_snapshot(std::move(*screen)));
        }
        notify_listeners(workflow, std::move(change));
        return std::nullopt;
    }
    log_target_health_decision(log, "fix", decision.findings.size());
    // Repeated positions collapse in the set before they reach the fix.
    std::set<std::size_t> chosen(decision.findings.begin(), decision.findings.end());
    return begin_deploy_step(
        workflow, OperationKind::FixTargetHealth, [&](std::uint64_t id) -> Job {
            // The findings move out of the copied screen into the job; choices already holds its
            // own session and selection.
            return [workflow, id, choices = std::move(choices),
                    findings = std::move(screen->findings), chosen = std::move(chosen)]() mutable {
                submit_target_health_fix(workflow, id, std::move(choices), std::move(findings),
                                         std::move(chosen));
            };
        });
}

} // namespace wrenfold
