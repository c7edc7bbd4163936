/*
 * Removes the temporary workspaces of comparison sessions and decides what happens when a removal
 * fails. end_comparison_session detaches sessions from the state under the lock, and run_cleanups
 * then removes them without the lock and merges the failures into one CleanupReport.
 * requeue_failed_cleanups stores the failed sessions in pending_cleanups, or gives a closed
 * workflow one immediate retry. submit_cleanup_job keeps removal jobs off the UI dispatcher's
 * thread. surface_cleanup_failure turns a failure of the still-current operation into the clean-up
 * error screen through the UI dispatcher and retries the collected sessions on the cleanup
 * executor.
 */
#include "workflow/workspace_cleanups.h"

#include <algorithm>
#include <atomic>

#include "abort.h"
#include "workflow/operation_completion.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Compares shared pointers by identity with a linear scan, so deduplicating n sessions costs up to
// n² comparisons.
bool contains(const SessionList& list, const SessionRef& session) {
    return std::find(list.begin(), list.end(), session) != list.end();
}

// Only the failure's message list is merged; push_non_blank decides which messages are kept.
void append_non_blank(std::vector<std::string>& messages, const AppError& error) {
    for (const std::string& message : error.messages) {
        push_non_blank(messages, message);
    }
}

} // namespace

// Null entries are dropped as well as repeats; for example {a, b, a, null} gives {a, b}.
SessionList deduplicate_sessions(SessionList sessions) {
    SessionList out;
    out.reserve(sessions.size());
    for (SessionRef& session : sessions) {
        if (session && !contains(out, session)) {
            out.push_back(std::move(session));
        }
    }
    return out;
}

SessionList end_comparison_session(WorkflowState& state, bool force) {
    SessionList released;
    // The running session is released first, so it leads the list; when it is also the comparison
    // session, deduplication leaves a single entry.
    if (state.running_session) {
        released.push_back(std::move(state.running_session));
        state.running_session.reset();
    }
    // The exchange leaves comparison_session null in every case, even when the deploy keeps the
    // workspace.
    if (SessionRef comparison = std::exchange(state.comparison_session, nullptr)) {
        state.target_fix_ledger.reset();
        // For example, a running Deploy with deploy_started true and force false keeps the
        // comparison out of the list, while QuickDeploy, an unstarted Deploy or force true
        // releases it.
        const bool deploy_owns_it =
            state.running_kind == OperationKind::Deploy && state.deploy_started && !force;
        // Otherwise the started deploy body holds its own reference and removes the workspace
        // itself when it ends.
        if (!deploy_owns_it) {
            released.push_back(std::move(comparison));
        }
    }
    return deduplicate_sessions(std::move(released));
}

CleanupReport run_cleanups(SessionList sessions) {
    CleanupReport report;
    // Deduplication comes first, so a session listed twice is attempted only once per call.
    for (SessionRef& session : deduplicate_sessions(std::move(sessions))) {
        std::optional<AppError> failure = take_pending_result_once(*session);
        // An empty result means the removal succeeded or had already succeeded; such sessions
        // leave no trace in the report.
        if (!failure) {
            continue;
        }
        report.failed.push_back(std::move(session));
        // The first failure is kept whole; each later one adds only its messages, so two failures
        // give messages {"first reason", "second reason"}.
        if (!report.error) {
            report.error = std::move(*failure);
        } else {
            append_non_blank(report.error->messages, *failure);
        }
    }
    return report;
}

void requeue_failed_cleanups(Workflow& workflow, const CleanupReport& report) {
    if (report.failed.empty()) {
        return;
    }
    SessionList retry;
    {
        StateLock state(workflow);
        // On an open workflow, failures are only stored, skipping sessions already pending, and no
        // removal runs here.
        if (!state->closed) {
            for (const SessionRef& session : report.failed) {
                if (!contains(state->pending_cleanups, session)) {
                    state->pending_cleanups.push_back(session);
                }
            }
            return;
        }
        // On a closed workflow the failures are copied out under the lock and retried after it is
        // released, because removal must not run under the lock.
        retry = deduplicate_sessions(report.failed);
    }
    if (!retry.empty()) {
        (void)run_cleanups(std::move(retry)); // closing: one more attempt, then given up
    }
}

void submit_cleanup_job(const SharedWorkflow& workflow, TaskExecutor& executor, Job job) {
    // The wrapper holds a reference to the workflow, which keeps it alive until the job runs.
    Job guarded = [workflow, job = std::move(job)]() mutable {
        const auto& ports = workflow->ports();
        // The check runs when the job executes, so it also catches an executor that turns out to
        // be the UI dispatcher; the job then moves to a fallback thread.
        if (ports.ui_thread_check()) {
            // Removal must never block the UI dispatcher.
            (void)ports.fallback_spawner->spawn(std::move(job));
            return;
        }
        job();
    };
    // A refused job comes back as the guarded wrapper, so the UI-thread check runs again on the
    // fallback thread.
    std::optional<Job> refused = executor.execute(std::move(guarded));
    if (refused) {
        (void)workflow->ports().fallback_spawner->spawn(std::move(*refused));
    }
}

void surface_cleanup_failure(const SharedWorkflow& workflow, const CleanupReport& report,
                             std::uint64_t operation_id) {
    check_invariant(report.error.has_value(), "surface_cleanup_failure requires a failure");
    // Failures are stored, or retried on a closed workflow, before the failure job runs, so they
    // are kept even when that job finds the id stale.
    requeue_failed_cleanups(*workflow, CleanupReport{report.failed, std::nullopt});

    struct FailureJobState {
        // Shared with the job: when the dispatcher refuses it, the job runs inline on this thread
        // with delivery turned off.
        std::atomic<bool> deliver{true};
    };
    auto shared = std::make_shared<FailureJobState>();
    auto failure_job = [workflow, report, operation_id, shared]() {
        SessionList collected;
        std::optional<StateChange> change;
        {
            StateLock state(*workflow);
            // A closed workflow or a newer operation means this failure belongs to nothing
            // current, so nothing changes.
            if (state->closed || state->operation_id != operation_id) {
                return;
            }
            // Moving the id on makes later reports carrying the old id stale, and the operation's
            // cancel token is set and dropped.
            ++state->operation_id;
            if (state->cancel_token) {
                state->cancel_token->set();
                state->cancel_token.reset();
            }
            collected = report.failed;
            // force is true, so even a started deploy's comparison is collected and its workspace
            // retried.
            for (SessionRef& session : end_comparison_session(*state, true)) {
                collected.push_back(std::move(session));
            }
            collected = deduplicate_sessions(std::move(collected));
            state->running_kind = OperationKind::None;
            state->deploy_started = false;
            std::string details = failure_details(*workflow, operation_id, *report.error);
            log_operation_cancelled(*workflow->ports().session_log);
            // The state is published under the lock; delivery to listeners happens after the lock
            // is released.
            change = publish_state(
                *state, error_snapshot(std::string(kCleanupFailedText), std::move(details)));
        }
        if (shared->deliver.load()) {
            deliver_state_change(*workflow, std::move(*change));
        }
        // The collected sessions are retried on the cleanup executor, not on the dispatcher's
        // thread, where this job normally runs.
        if (!collected.empty()) {
            submit_cleanup_job(
                workflow, *workflow->ports().cleanup_executor, [workflow, collected]() {
                    CleanupReport again = run_cleanups(collected);
                    {
                        StateLock state(*workflow);
                        // Only sessions this retry removed leave pending_cleanups; the ones that
                        // failed again are stored by requeue_failed_cleanups.
                        std::erase_if(state->pending_cleanups, [&](const SessionRef& s) {
                            return contains(collected, s) && !contains(again.failed, s);
                        });
                    }
                    requeue_failed_cleanups(*workflow, again);
                });
        }
    };
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(std::move(failure_job));
    if (refused) {
        // Refused by the dispatcher: the state is still published, but on the calling thread and
        // with no delivery.
        shared->deliver.store(false);
        (*refused)();
    }
}

// Runs on the calling thread, so callers must not hold the lock or be on the UI dispatcher's
// thread.
void remove_session_workspace(const SharedWorkflow& workflow, const SessionRef& session,
                              std::uint64_t operation_id) {
    CleanupReport report = run_cleanups({session});
    if (report.error) {
        surface_cleanup_failure(workflow, report, operation_id);
    }
}

void discard_session_later(const SharedWorkflow& workflow, SessionRef session,
                           std::uint64_t operation_id) {
    // The operation id is captured, so a failure on the cleanup executor only ends that operation
    // if it is still current when the job runs.
    submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                       [workflow, session = std::move(session), operation_id]() {
                           remove_session_workspace(workflow, session, operation_id);
                       });
}

void cleanup_sessions_later(const SharedWorkflow& workflow, SessionList sessions) {
    if (sessions.empty()) {
        return;
    }
    submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                       [workflow, sessions = std::move(sessions)]() {
                           // Failures are stored for a later retry and never shown on screen.
                           requeue_failed_cleanups(*workflow, run_cleanups(sessions));
                       });
}

} // namespace wrenfold
