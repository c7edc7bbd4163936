// The requests of the review screen and of the screens after it: back to the selection, back to
// the review, editing a compared component's document, and the screen the component source
// request reads its documents from.
#include <utility>

#include "workflow/compare_request.h"
#include "workflow/deploy_runs.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// The back body runs on the UI dispatcher once the comparison's workspace is removed.
void submit_back_step(const SharedWorkflow& workflow, std::uint64_t operation_id) {
    // On a refused dispatch, execute hands the job back; it is released first, and the operation
    // is then failed through publish_completion_failure instead of running back_completion.
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(
        [workflow, operation_id] { back_completion(workflow, operation_id); });
    if (refused) {
        refused.reset();
        publish_completion_failure(*workflow, operation_id);
    }
}

// Copies the session and rows out only when the snapshot shows Screen and leaves both untouched
// otherwise, so callers can chain tries with ||.
template <class Screen>
bool session_and_rows(const WorkflowSnapshot& snapshot, SessionRef& session,
                      std::vector<ComparisonRow>& rows) {
    if (const auto* screen = std::get_if<Screen>(&snapshot.screen)) {
        session = screen->session;
        rows = screen->rows;
        return true;
    }
    return false;
}

} // namespace

std::optional<std::uint64_t> Workflow::back() {
    const SharedWorkflow workflow = shared_from_this();
    {
        StateLock state(*workflow);
        // Going back is allowed only from the review screen while no operation is running.
        if (state->closed || state->running_kind != OperationKind::None ||
            state->snapshot->kind() != SnapshotKind::Reviewing) {
            return std::nullopt;
        }
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::Back, true, false);
    if (!context) {
        return std::nullopt;
    }
    // Built under a second lock after begin_operation, and published before the cleanups, so the
    // UI shows the return screen while the comparison's workspace is removed.
    SharedSnapshot returning;
    {
        StateLock state(*workflow);
        returning = make_snapshot(ReturningToSelectionScreen{
            state->orgs, state->source, state->target, state->current_type,
            listed_components(*state), state->selection});
    }
    publish_snapshot(workflow, std::move(returning));
    const std::uint64_t id = context->operation_id;
    start_after_cleanups(workflow, std::move(*context),
                         [workflow, id] { submit_back_step(workflow, id); });
    return id;
}

void Workflow::back_to_review() {
    const SharedWorkflow workflow = shared_from_this();
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed) {
            return;
        }
        const WorkflowSnapshot& current = *state->snapshot;
        SessionRef session;
        std::vector<ComparisonRow> rows;
        // The tests and FLS container screens may return even while an operation runs; the target
        // health screen only when none is running.
        const bool allowed =
            session_and_rows<SelectingTestsScreen>(current, session, rows) ||
            session_and_rows<SelectingFlsContainersScreen>(current, session, rows) ||
            (state->running_kind == OperationKind::None &&
             session_and_rows<TargetHealthScreen>(current, session, rows));
        if (!allowed) {
            return;
        }
        ReviewingScreen screen;
        // The preselection is rebuilt from the scenario's choices against the rows, so returning
        // to the review reapplies them.
        screen.preselection = build_scenario_preselection(state->scenario_choices, rows);
        screen.rows = std::move(rows);
        screen.session = std::move(session);
        change = publish_state(*state, make_snapshot(std::move(screen)));
    }
    notify_listeners(workflow, std::move(change));
}

ComponentBodyAnswer Workflow::set_component_body(std::uint64_t session_id, ComponentKey key,
                                                 std::optional<std::string> body) {
    const SharedWorkflow workflow = shared_from_this();
    SessionRef session;
    {
        StateLock state(*workflow);
        const auto* review = std::get_if<ReviewingScreen>(&state->snapshot->screen);
        // Answers nullopt unless the review screen shows the session with exactly this id.
        if (state->closed || review == nullptr || !review->session ||
            review->session->id() != session_id) {
            return std::nullopt;
        }
        session = review->session;
    }
    // The document is written without the workflow lock; the session guards its own edits.
    std::expected<bool, ComponentEditError> written =
        workflow->app_service().write_component_body(*session, key, body);
    // A failed write is answered as it is, and nothing is published.
    if (!written) {
        return written;
    }
    StateChange change;
    {
        StateLock state(*workflow);
        const auto* review = std::get_if<ReviewingScreen>(&state->snapshot->screen);
        // Rows are refreshed only if the same session is still shown; after a screen change the
        // write stands but no snapshot is published.
        if (!state->closed && review != nullptr && review->session == session) {
            ReviewingScreen screen = *review;
            screen.rows = collect_rows_locked(*session);
            change = publish_state(*state, make_snapshot(std::move(screen)));
        }
    }
    // Listeners are notified only when a snapshot was actually published.
    if (change.snapshot) {
        notify_listeners(workflow, std::move(change));
    }
    return written;
}

// Hands out the shared snapshot taken under the lock; the caller reads the documents from it after
// the lock is released.
SharedSnapshot Workflow::component_source() {
    StateLock state(*this);
    return state->snapshot;
}

} // namespace wrenfold
