/*
 * Carries the shared ends of long operations: posting a completion job to the UI dispatcher,
 * applying a completion step under the state lock only while its operation is still current, and
 * building the cleanup-executor jobs that remove session workspaces. A completion publishes its
 * screen while holding the lock and delivers the resulting change after the lock is released.
 */
#include "workflow/operation_runs.h"

#include <algorithm>

#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {

void post_completion(const SharedWorkflow& workflow, std::uint64_t operation_id, Job completion) {
    // `execute` hands the job back when the dispatcher refuses it; the returned job is destroyed
    // first, so whatever it captured is released before the failure screen is published.
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(std::move(completion));
    if (refused) {
        refused.reset();
        publish_completion_failure(*workflow, operation_id);
    }
}

bool finish_operation(const SharedWorkflow& workflow, std::uint64_t operation_id,
                      const CompletionStep& step) {
    StateChange change;
    {
        StateLock state(*workflow);
        // A closed workflow or a newer operation id means this completion arrived too late; it
        // returns without touching the state.
        if (state->closed || state->operation_id != operation_id) {
            return false;
        }
        std::optional<SharedSnapshot> screen = step(*state);
        if (!screen) {
            return false;
        }
        // The operation is ended before its screen is published, so the published state no longer
        // shows it running.
        end_operation_locked(*workflow, *state);
        change = publish_state(*state, std::move(*screen));
    }
    // The change is delivered only after the lock scope closes, so listeners never run while the
    // state lock is held.
    deliver_state_change(*workflow, std::move(change));
    return true;
}

void submit_body(const SharedWorkflow& workflow, std::uint64_t operation_id, Job body,
                 std::string_view refusal_text) {
    submit_operation_body(workflow, operation_id, std::move(body), refusal_text);
}

Job close_cleanup_job(SharedWorkflow workflow, SessionList sessions) {
    return [workflow = std::move(workflow), sessions = std::move(sessions)]() {
        requeue_failed_cleanups(*workflow, run_cleanups(sessions));
    };
}

Job remove_workspaces_job(SharedWorkflow workflow, SessionList sessions) {
    return [workflow = std::move(workflow), sessions = std::move(sessions)]() {
        CleanupReport report = run_cleanups(sessions);
        {
            StateLock state(*workflow);
            // Only entries that this job listed and removed without failure leave the list, and
            // erase_if tests every entry: pending {A, B, A} with job {A, B} and B failing leaves
            // {B}.
            std::erase_if(state->pending_cleanups, [&](const SessionRef& session) {
                const bool listed =
                    std::find(sessions.begin(), sessions.end(), session) != sessions.end();
                const bool failed = std::find(report.failed.begin(), report.failed.end(),
                                              session) != report.failed.end();
                return listed && !failed;
            });
        }
        requeue_failed_cleanups(*workflow, report);
    };
}

} // namespace wrenfold
