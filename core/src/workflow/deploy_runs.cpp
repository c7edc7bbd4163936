/*
 * Runs the background bodies of the compare, permission-transfer, Apex test listing, target
 * health, deploy and quick deploy steps, and turns each result into the next screen. Submitters
 * hand a body to the background executor and call fail_rejected_deployment when it is refused; the
 * continue_* and submit_*_body functions return that submission as a Job to run later. Each body
 * first checks through still_current that its operation id is still the current one, calls the app
 * service with a cancel check for that id, and posts a completion that publishes a snapshot
 * through finish_operation. They share the locked WorkflowState: operation_id, closed,
 * cancelling_id, the snapshot, the sessions and the fix ledger. Late outcomes after a cancel are
 * matched against operation_id + 1.
 */
#include "workflow/deploy_runs.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "abort.h"
#include "model/permission_subjects.h"
#include "workflow/compare_request.h"
#include "workflow/deploy_requests.h"
#include "workflow/fix_ledger.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/session_requests.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

// Indexed through word() by the enum's underlying value, so each array's order must follow its
// enum's enumerator order; a reordered enum would log the wrong word.
constexpr std::string_view kOperationNames[] = {"Add", "Update", "NoChange"};
constexpr std::string_view kStatusNames[] = {"Succeeded", "Failed", "NotAttempted"};
constexpr std::string_view kPermissionStatusNames[] = {"Updated", "Skipped", "Failed",
                                                       "NotAttempted"};

// Matched as substrings of outcome row messages in log_deploy_outcome_record; a row lands in a
// retried list only when its message holds the phrase word for word.
constexpr std::string_view kRetriedGroupPhrase =
    "Retried this Permission Set Group without the Permission Set(s) that did not deploy in this "
    "run";
constexpr std::string_view kRetriedContextPhrase =
    "Retry of this Context Definition without the references that did not deploy in this run or "
    "that the target named";
constexpr std::string_view kRetriedPermissionSetPhrase =
    "Retry of this Permission Set without the reference(s) the target named";
constexpr std::string_view kRetriedProfilePhrase =
    "Retry of this Profile without the reference(s) the target named";

template <class Enum, std::size_t N>
std::string word(Enum value, const std::string_view (&words)[N]) {
    // Precondition: the enum's value is below N, the array length; nothing here checks the bound.
    return std::string(words[static_cast<std::size_t>(value)]);
}

// The mode as the session log names it, apart from the wire words.
std::string_view log_mode_name(DeployMode mode) {
    // Every DeployMode value returns a name; any other value falls out of the switch into
    // abort_invariant.
    switch (mode) {
    case DeployMode::BestEffort:
        return "BestEffort";
    case DeployMode::ValidateOnly:
        return "ValidateOnly";
    case DeployMode::AllOrNothing:
        return "AllOrNothing";
    }
    abort_invariant("deploy mode out of range");
}

void prepend_line(std::string& details, std::string_view line) {
    // An empty details string becomes the line alone, so no stray newline is left; for example
    // details "b" and line "a" give "a\nb".
    details = details.empty() ? std::string(line) : fmt::format("{}\n{}", line, details);
}

void append_line(std::string& details, std::string_view line) {
    // Same rule at the other end: details "a" and line "b" give "a\nb", and empty details give
    // "b".
    details = details.empty() ? std::string(line) : fmt::format("{}\n{}", details, line);
}

// True when the operation is still current; sets the deployment's start flag when asked.
bool still_current(Workflow& workflow, std::uint64_t operation_id, bool mark_deploy_started) {
    // The check and the optional start flag happen under one lock, so the flag is only set for an
    // operation that was current and open at that moment.
    StateLock state(workflow);
    if (state->closed || state->operation_id != operation_id) {
        return false;
    }
    if (mark_deploy_started) {
        state->deploy_started = true;
    }
    return true;
}

// A cancelled fix may have deleted records, and a delete request may have been in flight: the
// health screen the cancel brought back says so, while it is still shown and nothing has begun
// since the cancel (which raised the id once).
void show_fix_after_cancel(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           std::string text, const SessionRef& session) {
    post_completion(
        workflow, operation_id,
        [workflow, operation_id, text = std::move(text), session]() mutable {
            // The change is built under the lock and delivered after it is released.
            StateChange change;
            {
                StateLock state(*workflow);
                // The cancel is still being handled, so the note is parked in after_cancel_told;
                // running it later calls this function again, which posts a fresh completion and
                // checks the state anew.
                if (!state->closed && state->cancelling_id == operation_id) {
                    // The cancel is not told yet (a call of the fix is still ending): the note
                    // follows its screen.
                    state->after_cancel_told.emplace_back(
                        [workflow, operation_id, text = std::move(text), session]() mutable {
                            show_fix_after_cancel(workflow, operation_id, std::move(text), session);
                        });
                    return;
                }
                // operation_id + 1 means exactly one raise since this operation, and running_kind
                // None with a snapshot present means no new operation has started since.
                if (state->closed || state->operation_id != operation_id + 1 ||
                    state->running_kind != OperationKind::None || !state->snapshot) {
                    return;
                }
                const auto* shown = std::get_if<TargetHealthScreen>(&state->snapshot->screen);
                // Only the health screen of this same comparison session takes the note; any other
                // screen drops it.
                if (shown == nullptr || shown->session != session) {
                    return;
                }
                // The published snapshot is not edited: a copy of the screen gets the sanitized
                // refusal text and goes out as a new snapshot.
                TargetHealthScreen screen = *shown;
                screen.fix_refusals.push_back(workflow->app_service().sanitize_text(text));
                change = publish_state(*state, make_snapshot(std::move(screen)));
            }
            deliver_state_change(*workflow, std::move(change));
        });
}

// A failure on the deploy path ends the comparison: its workspace is removed first and a
// removal failure's messages follow the failure's own.
void fail_with_session(const SharedWorkflow& workflow, std::uint64_t operation_id, AppError error,
                       const SessionRef& session) {
    // The removal runs on the calling thread before the operation completes, so the error screen
    // appears only after the workspace is gone or its removal has failed.
    CleanupReport report = run_cleanups({session});
    if (report.error) {
        // Each removal message is added through push_non_blank after the failure's own messages,
        // keeping the failure first.
        for (const std::string& message : report.error->messages) {
            push_non_blank(error.messages, message);
        }
    }
    // Failed removals are queued again, so a workspace that could not be removed now is tried
    // later.
    requeue_failed_cleanups(*workflow, report);
    complete_operation(workflow, operation_id, std::move(error), session);
}

std::optional<DeployMode> scenario_deploy_mode(const WorkflowState& state) {
    // Empty when no scenario choices exist or when they name no deploy mode.
    return state.scenario_choices ? state.scenario_choices->deploy_mode : std::nullopt;
}

// A cancel cannot take back what the deployment already wrote into the target (a package, a
// permission batch, records, a commit). When its body still ends with an outcome, the results
// replace the cancel's error screen, as long as that screen is shown and nothing has begun since
// the cancel (which raised the id once); otherwise the outcome stays in the log alone. While a
// deployment the cancel cut off may still complete, the results keep the cancel's warning.
void show_results_after_cancel(Workflow& workflow, std::uint64_t operation_id,
                               DeployOutcome outcome) {
    StateChange change;
    {
        StateLock state(workflow);
        // Same parking rule as for a cancelled fix: the results wait in after_cancel_told until
        // the cancel's screen is shown, then this function runs again.
        if (!state->closed && state->cancelling_id == operation_id) {
            // The cancel is not told yet (a call of the deployment is still ending): the results
            // follow its screen.
            state->after_cancel_told.emplace_back([shared = workflow.shared_from_this(),
                                                   operation_id,
                                                   outcome = std::move(outcome)]() mutable {
                show_results_after_cancel(*shared, operation_id, std::move(outcome));
            });
            return;
        }
        // The cancel's screen is compared by pointer, so the results replace only that exact
        // published snapshot and not a newer screen.
        if (state->closed || state->operation_id != operation_id + 1 ||
            state->deploy_cancel_screen == nullptr ||
            state->snapshot != state->deploy_cancel_screen) {
            return;
        }
        // Cleared first, so a second outcome for the same cancel finds no cancel screen and stays
        // in the log.
        state->deploy_cancel_screen.reset();
        // may_still_complete picks the warning that the deployment may still finish; otherwise a
        // plain note says it was cancelled.
        prepend_line(outcome.sanitized_details,
                     outcome.may_still_complete ? kDeployCancelledText : kDeployWasCancelledNote);
        change = publish_state(*state, make_snapshot(ResultsScreen{std::move(outcome)}));
    }
    deliver_state_change(workflow, std::move(change));
}

void deploy_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                       DeployOutcome outcome, const SessionRef& session) {
    // Runs after the deployment's outcome is posted; the lambda builds the results screen when
    // finish_operation takes it.
    const bool finished = finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        // The review's comparison is cleared only if it is this deployed session, since that
        // session's workspace is about to be removed; another session stays untouched.
        if (session && state.comparison_session == session) {
            state.comparison_session.reset();
        }
        return std::optional<SharedSnapshot>(make_snapshot(ResultsScreen{std::move(outcome)}));
    });
    // When finish_operation returns false, the operation was no longer current, and the results go
    // through the after-cancel path instead.
    if (!finished) {
        show_results_after_cancel(*workflow, operation_id, std::move(outcome));
    }
}

// A removal that failed is noted below the deployment's results, as long as they are on screen:
// the results stay, and the workspace is kept for a later attempt.
void note_failed_removal_in_results(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                    const std::string& failure) {
    SharedSnapshot shown;
    {
        StateLock state(*workflow);
        // The note is added only while this operation's results screen is the current snapshot.
        if (state->closed || state->operation_id != operation_id || !state->snapshot ||
            state->snapshot->kind() != SnapshotKind::Results) {
            return;
        }
        shown = state->snapshot;
    }
    // The outcome is copied without the lock: it may hold tens of thousands of rows.
    ResultsScreen results = std::get<ResultsScreen>(shown->screen);
    // The cleanup failure text and then the sanitized failure go below the details, each on its
    // own line.
    append_line(results.outcome.sanitized_details, kCleanupFailedText);
    append_line(results.outcome.sanitized_details, failure);
    SharedSnapshot noted = make_snapshot(std::move(results));
    StateChange change;
    {
        StateLock state(*workflow);
        // Rechecked after the unlocked copy: if another snapshot was published in between, the
        // note is dropped instead of overwriting the newer screen.
        if (state->closed || state->operation_id != operation_id || state->snapshot != shown) {
            return;
        }
        change = publish_state(*state, std::move(noted));
    }
    deliver_state_change(*workflow, std::move(change));
}

// Removes the deployed comparison's workspace on the cleanup executor, after its results were
// handed to the UI dispatcher. A failed removal stays pending and is tried again later.
void remove_deployed_workspace(const SharedWorkflow& workflow, std::uint64_t operation_id,
                               const SessionRef& session) {
    // Runs on the cleanup executor, so a slow removal does not hold up the background executor or
    // the UI dispatcher.
    submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                       [workflow, operation_id, session]() {
                           CleanupReport report = run_cleanups({session});
                           // A removal with no error leaves the results screen as it is.
                           if (!report.error) {
                               return;
                           }
                           requeue_failed_cleanups(*workflow, report);
                           std::string failure =
                               workflow->app_service().sanitize_text(app_error_text(*report.error));
                           // Behind the results on the UI dispatcher, which published them.
                           (void)workflow->ports().ui_dispatcher->execute(
                               [workflow, operation_id, failure = std::move(failure)]() {
                                   note_failed_removal_in_results(workflow, operation_id, failure);
                               });
                       });
}

// A step towards the deployment that failed ends on the review screen with its text: the review,
// its edits and its workspace stay, so the user can deploy again in another mode or without
// permissions instead of comparing again. The text is the error screen's headline and, on the
// next line, its details: the review has no member of its own for the reason.
void back_to_review_with_failure(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                 const SessionRef& session, const AppError& error) {
    // Built on the calling thread before posting; the headline comes first and the details on the
    // next line, so the review's single error_message carries both.
    std::string message =
        fmt::format("{}\n{}", failure_screen_message(*workflow, error),
                    failure_details(*workflow, operation_id, error)); // logs the failure
    post_completion(workflow, operation_id,
                    [workflow, operation_id, session, message = std::move(message)]() {
                        finish_operation(workflow, operation_id, [&](WorkflowState& state) {
                            // When the comparison under review is no longer this session, there is
                            // no review to return to, and a plain error screen is shown instead.
                            if (state.comparison_session != session) {
                                return std::optional<SharedSnapshot>(error_snapshot(message));
                            }
                            ReviewingScreen screen;
                            // Rows are collected again from the session, and the scenario
                            // preselection is rebuilt against them, so the review reflects the
                            // session's current state.
                            screen.rows = collect_rows_locked(*session);
                            screen.preselection =
                                build_scenario_preselection(state.scenario_choices, screen.rows);
                            screen.session = session;
                            screen.error_message = message;
                            return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
                        });
                    });
}

void match_fls_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          std::vector<PermissionContainerCandidate> containers,
                          const DeployChoices& choices) {
    // Carries every deployment choice forward onto the container selection screen, so the next
    // step can submit the deployment without asking again.
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        SelectingFlsContainersScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.test_classes = choices.tests;
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        screen.deploy_mode = scenario_deploy_mode(state);
        screen.chosen_deploy_mode = choices.deploy_mode;
        // Scenario containers are matched by (kind, API name) against the candidates; for example
        // a wanted profile "Admin" with only "Sales" among the candidates is listed as unmatched.
        if (state.scenario_choices && state.scenario_choices->permission_containers) {
            const auto& wanted = *state.scenario_choices->permission_containers;
            screen.scenario_containers = wanted;
            std::set<std::pair<PermissionContainerKind, std::string>> present;
            for (const PermissionContainerCandidate& container : containers) {
                present.emplace(container_kind_of(container.profile), container.api_name);
            }
            screen.scenario_unmatched_containers =
                unmatched_scenario_container_texts(wanted, present);
        }
        screen.containers = std::move(containers);
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

void list_apex_tests_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                std::vector<ApexTestCandidate> candidates,
                                const DeployChoices& choices) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        // With a scenario test list, each candidate is preselected when its name occurs in that
        // list; without one, all stay unselected as the body built them.
        if (state.scenario_choices && state.scenario_choices->apex_tests) {
            const auto& names = *state.scenario_choices->apex_tests;
            for (ApexTestCandidate& candidate : candidates) {
                candidate.preselected =
                    std::find(names.begin(), names.end(), candidate.name) != names.end();
            }
        }
        SelectingTestsScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.candidates = std::move(candidates);
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        // deploy_mode holds the scenario's mode, possibly empty, while chosen_deploy_mode holds
        // the user's choice; both are passed on.
        screen.deploy_mode = scenario_deploy_mode(state);
        screen.chosen_deploy_mode = choices.deploy_mode;
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

// The test classes the application offers for the selection become the test screen's
// candidates, in the order it gave them.
void list_apex_tests_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          DeployChoices choices) {
    // When stale, the comparison's workspace is removed unless is_stale_operation says it still
    // belongs to a review.
    if (!still_current(*workflow, operation_id, false)) {
        if (!is_stale_operation(*workflow, operation_id, choices.session)) {
            remove_session_workspace(workflow, choices.session, operation_id);
        }
        return;
    }
    // The cancel check is tied to this operation id and is passed into the service call.
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::vector<TestClassCandidate>> found = guarded_call([&] {
        return workflow->app_service().list_test_classes(*choices.session, choices.selection,
                                                         *cancel);
    });
    if (!found) {
        if (is_stale_operation(*workflow, operation_id, choices.session)) {
            return; // superseded while its comparison is still under review
        }
        // Any other failure ends the comparison: its workspace is removed and the error screen is
        // shown.
        fail_with_session(workflow, operation_id, std::move(found.error()), choices.session);
        return;
    }
    // A name the comparison found in its own sources is the session's; one only the target's
    // class listing gave is the target's.
    std::vector<ApexTestCandidate> candidates;
    for (TestClassCandidate& found_class : *found) {
        // Each candidate starts unselected; list_apex_tests_completion sets the scenario's
        // preselection later on the dispatcher.
        candidates.push_back(ApexTestCandidate{std::move(found_class.name),
                                               found_class.detected_in_sources
                                                   ? TestCandidateOrigin::Session
                                                   : TestCandidateOrigin::Target,
                                               false});
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, candidates = std::move(candidates),
                     choices = std::move(choices)]() mutable {
                        list_apex_tests_completion(workflow, operation_id, std::move(candidates),
                                                   choices);
                    });
}

void quick_deploy_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                       const QuickDeployOffer& offer) {
    // Marks the deployment as started, since a quick deploy changes the target; when stale, there
    // is no comparison workspace here to remove.
    if (!still_current(*workflow, operation_id, true)) {
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    // Lives until the body returns, so what the quick deploy logs is attributed to this operation
    // id.
    const DeployOperationScope logged_as(operation_id);
    AppResult<DeployOutcome> outcome = guarded_call([&] {
        return workflow->app_service().quick_deploy(offer.validated_job_id, offer.target_alias,
                                                    *cancel);
    });
    if (!outcome) {
        // A failure completes without a session, since a quick deploy has no comparison workspace
        // to remove.
        complete_operation(workflow, operation_id, std::move(outcome.error()));
        return;
    }
    // Logged before posting, so the outcome reaches the session log even if its screen is never
    // published.
    log_deploy_outcome_record(*workflow->ports().session_log, *outcome);
    post_completion(workflow, operation_id,
                    [workflow, operation_id, outcome = std::move(*outcome)]() mutable {
                        // The return of finish_operation is not checked, unlike in
                        // deploy_completion, so a quick deploy outcome that arrives after a cancel
                        // stays only in the log.
                        finish_operation(workflow, operation_id, [&](WorkflowState&) {
                            return std::optional<SharedSnapshot>(
                                make_snapshot(ResultsScreen{std::move(outcome)}));
                        });
                    });
}

// Under the lock: the operation is no longer current. Its comparison's workspace is removed
// unless the comparison is still under review (then it belongs to the review).
void drop_stale_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                     const SessionRef& session) {
    if (!is_stale_operation(*workflow, operation_id, session)) {
        remove_session_workspace(workflow, session, operation_id);
    }
}

void log_health_report(SessionLogger& logger, const TargetHealthReport& report) {
    // Each finding is counted once under its kind and, separately, once more under fixable; for
    // example two Duplicate findings, one of them fixable, give duplicates 2 and fixable 1.
    TargetHealthCounts counts;
    for (const TargetHealthFinding& finding : report.findings) {
        switch (finding.kind) {
        case FindingKind::Unfixable:
            ++counts.unfixable;
            break;
        case FindingKind::Duplicate:
            ++counts.duplicates;
            break;
        case FindingKind::MissingCatalog:
            ++counts.missing_catalogs;
            break;
        }
        if (finding.fixable) {
            ++counts.fixable;
        }
    }
    // Dependents come from the report as given, not from the findings.
    counts.dependents = report.dependents;
    log_target_health_check(logger, counts);
}

// A check that fails after fixes of the comparison deleted records says how many.
void fail_health_operation(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           AppError error, const SessionRef& session, std::uint64_t deleted) {
    // A superseded check leaves its comparison to the review and reports nothing.
    if (is_stale_operation(*workflow, operation_id, session)) {
        return;
    }
    // The deleted count passed in comes from the fix ledger or the fix, so the error tells how
    // many records earlier fixes already removed.
    if (auto note = deleted_before_failure_note(deleted)) {
        push_non_blank(error.messages, std::move(*note));
    }
    fail_with_session(workflow, operation_id, std::move(error), session);
}

void post_health_screen(const SharedWorkflow& workflow, std::uint64_t operation_id,
                        TargetHealthReport report, std::vector<std::string> fix_refusals,
                        DeployChoices choices) {
    // Runs target_health_completion on the posted completion, moving the report, refusals and
    // choices into the closure.
    post_completion(workflow, operation_id,
                    [workflow, operation_id, report = std::move(report),
                     fix_refusals = std::move(fix_refusals),
                     choices = std::move(choices)]() mutable {
                        target_health_completion(workflow, operation_id, report,
                                                 std::move(fix_refusals), choices);
                    });
}

// On the UI dispatcher: a first check found nothing, so the deployment goes on at once.
void finish_check_and_deploy(const SharedWorkflow& workflow, std::uint64_t operation_id,
                             DeployChoices choices) {
    {
        // The check must still be the current operation; otherwise the deployment does not start.
        StateLock state(*workflow);
        if (state->closed || state->operation_id != operation_id) {
            return;
        }
        // The check operation is ended under the lock, and proceed_to_deploy is called only after
        // the lock is released.
        end_operation_locked(*workflow, *state);
    }
    proceed_to_deploy(workflow, std::move(choices.session), std::move(choices.selection),
                      choices.fls_mode, choices.deploy_mode);
}

void run_target_health_check(const SharedWorkflow& workflow, std::uint64_t operation_id,
                             DeployChoices choices, std::vector<std::string> fix_refusals,
                             bool recheck) {
    // The session is copied first, because choices is moved into the completion below.
    const SessionRef session = choices.session;
    if (!still_current(*workflow, operation_id, false)) {
        drop_stale_body(workflow, operation_id, session);
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    // Read before the check so that a failed check can still say how many records earlier fixes of
    // this comparison deleted.
    std::uint64_t deleted = 0;
    {
        StateLock state(*workflow);
        deleted = ledger_total(*state, session->id());
    }
    AppResult<TargetHealthReport> report = guarded_call([&] {
        return workflow->app_service().check_target_health(*session, choices.selection, *cancel);
    });
    if (!report) {
        fail_health_operation(workflow, operation_id, std::move(report.error()), session, deleted);
        return;
    }
    log_health_report(*workflow->ports().session_log, *report);
    // The health screen appears when there are findings, or on a re-check after a fix, so the user
    // sees its result even with nothing left; a first clean check deploys at once.
    if (!report->findings.empty() || recheck) {
        post_health_screen(workflow, operation_id, std::move(*report), std::move(fix_refusals),
                           std::move(choices));
        return;
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, choices = std::move(choices)]() mutable {
                        finish_check_and_deploy(workflow, operation_id, std::move(choices));
                    });
}

// "{label}: {message}", the label of the first finding that names the refused record.
std::string fix_refusal_text(Workflow& workflow, const std::vector<TargetHealthFinding>& findings,
                             const std::string& key, std::string_view message) {
    // Fallback label when no finding carries this refusal key; for example key "k1" matching a
    // finding labelled "Duplicate Account" gives "Duplicate Account: <sanitized message>".
    std::string_view label = "a record of this fix";
    for (const TargetHealthFinding& finding : findings) {
        if (finding.refusal_key && *finding.refusal_key == key) {
            label = finding.label;
            break;
        }
    }
    return fmt::format("{}: {}", label, workflow.app_service().sanitize_text(message));
}

void run_target_health_fix(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           DeployChoices choices, const std::vector<TargetHealthFinding>& findings,
                           const std::set<std::size_t>& chosen) {
    const SessionRef session = choices.session;
    if (!still_current(*workflow, operation_id, false)) {
        drop_stale_body(workflow, operation_id, session);
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<TargetHealthFixOutcome> fixed = guarded_call([&] {
        return workflow->app_service().fix_target_health(*session, findings, chosen, *cancel);
    });
    if (!fixed) {
        // The fix's own account of a cancel follows the common cancellation text.
        if (fixed.error().kind == ErrorKind::Cancelled && fixed.error().messages.size() >= 2 &&
            !still_current(*workflow, operation_id, false)) {
            show_fix_after_cancel(workflow, operation_id, fixed.error().messages[1], session);
            return;
        }
        // Passes 0 deleted, because the fix itself failed and no merge into the ledger happened.
        fail_health_operation(workflow, operation_id, std::move(fixed.error()), session, 0);
        return;
    }
    // The deleted map is copied into a vector of pairs, the form log_target_health_fix takes.
    const std::vector<std::pair<std::string, std::uint64_t>> deleted(fixed->deleted.begin(),
                                                                     fixed->deleted.end());
    log_target_health_fix(*workflow->ports().session_log, deleted, fixed->refusals.size());
    std::vector<std::string> refusals;
    for (const auto& [key, message] : fixed->refusals) {
        refusals.push_back(fix_refusal_text(*workflow, findings, key, message));
    }
    // The records are gone from the target whatever happens to the operation now: the ledger
    // and the note record them even when the operation was cancelled meanwhile.
    std::uint64_t total = 0;
    {
        StateLock state(*workflow);
        // merge_fix_into_ledger returns the session's running total, so a failed re-check below
        // reports every deletion so far.
        total = merge_fix_into_ledger(*state, session->id(), fixed->deleted, refusals);
    }
    // The re-check uses the same cancel check and selection, and its report always goes to the
    // health screen together with the refusal texts.
    AppResult<TargetHealthReport> report = guarded_call([&] {
        return workflow->app_service().check_target_health(*session, choices.selection, *cancel);
    });
    if (!report) {
        fail_health_operation(workflow, operation_id, std::move(report.error()), session, total);
        return;
    }
    log_health_report(*workflow->ports().session_log, *report);
    post_health_screen(workflow, operation_id, std::move(*report), std::move(refusals),
                       std::move(choices));
}

} // namespace

std::string target_health_note_text(const TargetHealthNote& note) {
    // Three note variants are handled in turn: deployed without fixing, no findings after a
    // re-check, and an applied fix, which std::get assumes when the first two do not match.
    if (const auto* without = std::get_if<DeployedWithoutFixing>(&note)) {
        std::string text = fmt::format("Target health check: deployed without fixing {} findings.",
                                       without->finding_count);
        // Lines from earlier checks follow the headline, each on its own line.
        if (without->earlier_lines) {
            for (const std::string& line : *without->earlier_lines) {
                text += '\n';
                text += line;
            }
        }
        return text;
    }
    if (std::holds_alternative<NoFindingsAfterRecheck>(note)) {
        return "Target health check: no findings remained after the re-check.";
    }
    const auto& fix = std::get<FixApplied>(note);
    std::vector<std::string> pieces;
    // For example deleted {("Account", 3)} with refusals ["a: b"] gives "Target fix: Account: 3
    // deleted, 1 refused (a: b)."; with no deletions the piece reads "nothing deleted".
    for (const auto& [object, count] : fix.deleted) {
        pieces.push_back(fmt::format("{}: {} deleted", object, count));
    }
    if (pieces.empty()) {
        pieces.emplace_back("nothing deleted");
    }
    std::string refused;
    if (!fix.refusal_texts.empty()) {
        refused = fmt::format(", {} refused ({})", fix.refusal_texts.size(),
                              fmt::join(fix.refusal_texts, "; "));
    }
    return fmt::format("Target fix: {}{}.", fmt::join(pieces, ", "), refused);
}

void log_deploy_outcome_record(SessionLogger& logger, const DeployOutcome& outcome) {
    DeployOutcomeRecord record;
    // total counts every row, and each row falls under exactly one of the three status counters.
    record.total = outcome.rows.size();
    for (const ComponentOutcomeRow& row : outcome.rows) {
        switch (row.status) {
        case OutcomeStatus::Succeeded:
            ++record.succeeded;
            break;
        case OutcomeStatus::Failed:
            ++record.failed;
            break;
        case OutcomeStatus::NotAttempted:
            ++record.not_attempted;
            break;
        }
        // Failed and NotAttempted rows both become failure records with their type id, name,
        // operation word, status word and message.
        if (row.status != OutcomeStatus::Succeeded) {
            record.failures.push_back(DeployFailureRecord{
                std::string(row.metadata_type.id()), row.name, word(row.operation, kOperationNames),
                word(row.status, kStatusNames), row.message});
        }
    }
    record.fls_total = outcome.permission_results.size();
    // Every permission row that is not Updated counts as an FLS failure, Skipped included; for
    // example 5 rows with 3 Updated, 1 Skipped and 1 Failed give fls_total 5 and fls_failed 2.
    for (const PermissionOutcomeRow& row : outcome.permission_results) {
        if (row.status == PermissionOutcomeStatus::Updated) {
            continue;
        }
        record.fls_failures.push_back(
            FlsFailureRecord{row.container_api_name, permission_subject_key(row.permission_subject),
                             word(row.status, kPermissionStatusNames), row.message});
    }
    record.fls_failed = record.fls_failures.size();
    // A row whose message holds several of the phrases is listed under each matching kind.
    for (const ComponentOutcomeRow& row : outcome.rows) {
        const auto holds = [&](std::string_view phrase) {
            return row.message.find(phrase) != std::string::npos;
        };
        if (holds(kRetriedGroupPhrase)) {
            record.retried_permission_set_groups.push_back(row.name);
        }
        if (holds(kRetriedContextPhrase)) {
            record.retried_context_definitions.push_back(row.name);
        }
        if (holds(kRetriedPermissionSetPhrase)) {
            record.retried_permission_sets.push_back(row.name);
        }
        if (holds(kRetriedProfilePhrase)) {
            record.retried_profiles.push_back(row.name);
        }
    }
    record.deploy_mode = std::string(log_mode_name(outcome.deploy_mode));
    // Without a tests summary, the test counts keep their record defaults.
    if (outcome.tests_summary) {
        record.tests_run = outcome.tests_summary->run;
        record.tests_failed = outcome.tests_summary->failed;
    }
    record.deployed_by_target = outcome.deployed_by_target;
    record.quick_deploy_performed = outcome.quick_deploy;
    log_deploy_outcome(logger, record);
}

void compare_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                  const CompareRequest& request, CompareCompletion completion) {
    // The comparison is run first; whether it is still wanted is checked only once a session
    // exists.
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<SessionRef> session =
        guarded_call([&] { return workflow->app_service().compare_components(request, *cancel); });
    if (!session) {
        complete_operation(workflow, operation_id, std::move(session.error()));
        return;
    }
    const SessionRef handed = std::move(*session);
    bool stale = false;
    {
        StateLock state(*workflow);
        // Recording running_session under the same lock as the stale check ties the workspace to
        // the operation while the completion is on its way.
        stale = state->closed || state->operation_id != operation_id;
        if (!stale) {
            state->running_session = handed;
        }
    }
    if (stale) {
        // A stale result's workspace is removed at once, because no screen will ever take it.
        remove_session_workspace(workflow, handed, operation_id);
        return;
    }
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(
        [workflow, operation_id, handed, completion = std::move(completion)]() {
            completion(workflow, handed, operation_id);
        });
    // An empty return means the dispatcher accepted the completion, which now owns the session.
    if (!refused) {
        return;
    }
    // Destroying the refused job releases its captured copy of the session before the workspace is
    // removed.
    refused.reset();
    {
        StateLock state(*workflow);
        // running_session is cleared only if it still refers to this session, so a newer one is
        // kept.
        if (state->running_session == handed) {
            state->running_session.reset();
        }
    }
    remove_session_workspace(workflow, handed, operation_id);
    complete_operation(workflow, operation_id,
                       make_app_error(ErrorKind::Operation, std::string(kCompletionRejectedText)));
}

void submit_deploy_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                        SessionRef session, std::set<ComponentKey> selection, FlsMode fls_mode,
                        DeployMode deploy_mode, std::optional<NameList> tests,
                        std::optional<ContainerChoices> containers) {
    // session is copied into the choices, not moved, so it is still valid for
    // fail_rejected_deployment when the executor refuses the job.
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id,
         choices = DeployChoices{session, std::move(selection), fls_mode, deploy_mode,
                                 std::move(tests), std::move(containers)}]() mutable {
            run_deploy(workflow, operation_id, std::move(choices));
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

Job continue_to_deploy(SharedWorkflow workflow, std::uint64_t operation_id, DeployChoices choices) {
    // Container choices are dropped, so this path always deploys without explicit permission
    // containers; the deferred job passes nullopt as well.
    choices.containers.reset();
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        submit_deploy_body(workflow, operation_id, std::move(choices.session),
                           std::move(choices.selection), choices.fls_mode, choices.deploy_mode,
                           std::move(choices.tests), std::nullopt);
    };
}

void run_deploy(const SharedWorkflow& workflow, std::uint64_t operation_id, DeployChoices choices) {
    const SessionRef session = choices.session;
    // Marks the deployment as started; a stale deployment removes its workspace without the
    // under-review check the other bodies make.
    if (!still_current(*workflow, operation_id, true)) {
        remove_session_workspace(workflow, session, operation_id);
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    // Also after a cancel the org may have deployed: what it did is logged under this id.
    const DeployOperationScope logged_as(operation_id);
    // Tests and containers are converted into the forms the service deploy call takes, staying
    // empty when not chosen.
    const std::optional<std::vector<std::string>> tests =
        choices.tests ? std::optional(choices.tests->to_vector()) : std::nullopt;
    const std::optional<std::set<ContainerChoice>> containers =
        choices.containers ? std::optional(container_set(*choices.containers)) : std::nullopt;
    AppResult<DeployOutcome> deployed = guarded_call([&] {
        return workflow->app_service().deploy(*session, choices.selection, choices.fls_mode,
                                              containers, choices.deploy_mode, tests, *cancel);
    });
    if (!deployed) {
        fail_with_session(workflow, operation_id, std::move(deployed.error()), session);
        return;
    }
    DeployOutcome outcome = std::move(*deployed);
    {
        StateLock state(*workflow);
        // A pending health note, such as deployed without fixing, goes first in the details so it
        // leads the results.
        if (state->pending_deploy && state->pending_deploy->target_health_note) {
            prepend_line(outcome.sanitized_details,
                         target_health_note_text(*state->pending_deploy->target_health_note));
        }
    }
    log_deploy_outcome_record(*workflow->ports().session_log, outcome);
    post_completion(workflow, operation_id,
                    [workflow, operation_id, outcome = std::move(outcome), session]() mutable {
                        deploy_completion(workflow, operation_id, std::move(outcome), session);
                    });
    // The results come first: removing a large comparison's workspace takes long, and the org
    // has changed already.
    remove_deployed_workspace(workflow, operation_id, session);
}

Job submit_quick_deploy_body(SharedWorkflow workflow, std::uint64_t operation_id,
                             QuickDeployOffer offer) {
    // Deferred: the returned Job calls submit_body, which runs the quick deploy with
    // kQuickDeployRejectedText as the rejection text.
    return [workflow = std::move(workflow), operation_id, offer = std::move(offer)]() mutable {
        submit_body(
            workflow, operation_id,
            [workflow, operation_id, offer = std::move(offer)]() {
                quick_deploy_body(workflow, operation_id, offer);
            },
            kQuickDeployRejectedText);
    };
}

void submit_match_fls_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           SessionRef session, std::set<ComponentKey> selection, FlsMode fls_mode,
                           DeployMode deploy_mode, std::optional<NameList> tests) {
    // Same shape as submit_deploy_body, but without containers: this step is what finds the
    // candidate containers.
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id,
         choices = DeployChoices{session, std::move(selection), fls_mode, deploy_mode,
                                 std::move(tests), std::nullopt}]() mutable {
            run_match_fls(workflow, operation_id, std::move(choices));
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

Job continue_to_match_fls(SharedWorkflow workflow, std::uint64_t operation_id,
                          DeployChoices choices) {
    // Any earlier container choice is cleared, because the match step offers the containers again.
    choices.containers.reset();
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        submit_match_fls_body(workflow, operation_id, std::move(choices.session),
                              std::move(choices.selection), choices.fls_mode, choices.deploy_mode,
                              std::move(choices.tests));
    };
}

void run_match_fls(const SharedWorkflow& workflow, std::uint64_t operation_id,
                   DeployChoices choices) {
    const SessionRef session = choices.session;
    // When stale, the workspace is removed unless the comparison is still under review.
    if (!still_current(*workflow, operation_id, false)) {
        if (!is_stale_operation(*workflow, operation_id, session)) {
            remove_session_workspace(workflow, session, operation_id);
        }
        return;
    }
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::vector<PermissionContainerCandidate>> containers = guarded_call([&] {
        return workflow->app_service().check_permission_transfer(*session, choices.selection,
                                                                 *cancel);
    });
    if (!containers) {
        if (is_stale_operation(*workflow, operation_id, session)) {
            return; // superseded while its comparison is still under review
        }
        // A cancel ends the comparison and removes its workspace; any other failure returns to the
        // review with the error, keeping the workspace.
        if (containers.error().kind == ErrorKind::Cancelled) {
            fail_with_session(workflow, operation_id, std::move(containers.error()), session);
            return;
        }
        back_to_review_with_failure(workflow, operation_id, session, containers.error());
        return;
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, containers = std::move(*containers),
                     choices = std::move(choices)]() mutable {
                        match_fls_completion(workflow, operation_id, std::move(containers),
                                             choices);
                    });
}

Job submit_list_apex_tests_body(SharedWorkflow workflow, std::uint64_t operation_id,
                                DeployChoices choices) {
    return [workflow = std::move(workflow), operation_id, choices = std::move(choices)]() mutable {
        // The session is copied before choices moves into the inner job, so a refusal can still
        // name it.
        SessionRef session = choices.session;
        std::optional<Job> refused = workflow->ports().background_executor->execute(
            [workflow, operation_id, choices = std::move(choices)]() mutable {
                list_apex_tests_body(workflow, operation_id, std::move(choices));
            });
        if (refused) {
            refused.reset();
            fail_rejected_deployment(workflow, operation_id, std::move(session));
        }
    };
}

void target_health_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              const TargetHealthReport& report,
                              std::vector<std::string> fix_refusals, const DeployChoices& choices) {
    finish_operation(workflow, operation_id, [&](WorkflowState&) {
        TargetHealthScreen screen;
        screen.session = choices.session;
        screen.rows = collect_rows_locked(*choices.session);
        screen.findings = report.findings;
        screen.dependents = report.dependents;
        screen.fix_refusals = std::move(fix_refusals);
        screen.selection = choices.selection;
        screen.fls_mode = choices.fls_mode;
        // Unlike the container and test screens, the deploy mode here is the one chosen, with no
        // scenario mode beside it.
        screen.deploy_mode = choices.deploy_mode;
        return std::optional<SharedSnapshot>(make_snapshot(std::move(screen)));
    });
}

void submit_target_health_check(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                SessionRef session, std::set<ComponentKey> selection,
                                FlsMode fls_mode, DeployMode deploy_mode,
                                std::vector<std::string> fix_refusals, bool recheck) {
    // The check has no tests or containers; fix_refusals and the recheck flag go on to
    // run_target_health_check.
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id,
         choices = DeployChoices{session, std::move(selection), fls_mode, deploy_mode, std::nullopt,
                                 std::nullopt},
         fix_refusals = std::move(fix_refusals), recheck]() mutable {
            run_target_health_check(workflow, operation_id, std::move(choices),
                                    std::move(fix_refusals), recheck);
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

void submit_target_health_fix(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              DeployChoices choices, std::vector<TargetHealthFinding> findings,
                              std::set<std::size_t> chosen) {
    // Copied before choices moves into the job, for fail_rejected_deployment on a refusal.
    SessionRef session = choices.session;
    std::optional<Job> refused = workflow->ports().background_executor->execute(
        [workflow, operation_id, choices = std::move(choices), findings = std::move(findings),
         chosen = std::move(chosen)]() mutable {
            // Findings and chosen indices are passed by reference; the job owns them, and they
            // stay alive while it runs.
            run_target_health_fix(workflow, operation_id, std::move(choices), findings, chosen);
        });
    if (refused) {
        refused.reset();
        fail_rejected_deployment(workflow, operation_id, std::move(session));
    }
}

void back_completion(const SharedWorkflow& workflow, std::uint64_t operation_id) {
    // The screen is rebuilt from the state through build_snapshot instead of from a stored copy.
    finish_operation(workflow, operation_id, [](WorkflowState& state) {
        return std::optional<SharedSnapshot>(build_snapshot(state));
    });
}

} // namespace wrenfold
