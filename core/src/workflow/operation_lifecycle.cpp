#include "workflow/operation_lifecycle.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/process_runner.h"
#include "workflow/operation_completion.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

// Operations that continue a comparison towards its deployment and leave it in place.
bool is_deploy_path(OperationKind kind) {
    switch (kind) {
    case OperationKind::Deploy:
    case OperationKind::QuickDeploy:
    case OperationKind::MatchFls:
    case OperationKind::ListApexTests:
    case OperationKind::CheckTargetHealth:
    case OperationKind::FixTargetHealth:
        return true;
    default:
        return false;
    }
}

// Screens of the deploy path from which the user can go on with the same comparison.
bool continues_comparison(const WorkflowSnapshot& snapshot) {
    switch (snapshot.kind()) {
    case SnapshotKind::Reviewing:
    case SnapshotKind::SelectingTests:
    case SnapshotKind::SelectingFlsContainers:
    case SnapshotKind::TargetHealth:
        return true;
    default:
        return false;
    }
}

struct CancelEnd {
    std::optional<StateChange> change;
    SessionList released;
    std::vector<Job> after;
};

// The second half of a cancel, once no CLI call of the cancelled operation runs: the operation
// stops showing as running, the cancel's screen is published and the sessions it released are
// handed out for removal. Nothing when the workflow has closed meanwhile (closing took them).
CancelEnd end_cancel(Workflow& workflow, std::uint64_t cancelled_id, SharedSnapshot screen) {
    CancelEnd end;
    {
        StateLock state(workflow);
        if (state->closed || state->cancelling_id != cancelled_id) {
            return end;
        }
        state->cancelling_id.reset();
        state->running_kind = OperationKind::None;
        end.released = std::exchange(state->cancelling_sessions, {});
        end.after = std::exchange(state->after_cancel_told, {});
        end.change = publish_state(*state, std::move(screen));
    }
    end.change->replaced.reset();
    return end;
}

// Removes the workspaces a cancel released; a failed removal is shown while nothing has begun
// since the cancel (which raised the id once).
void remove_cancelled_sessions(const SharedWorkflow& workflow, std::uint64_t cancelled_id,
                               SessionList released) {
    if (released.empty()) {
        return;
    }
    const std::uint64_t id = cancelled_id + 1;
    submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                       [workflow, id, cancelled_id, released = std::move(released)]() {
                           CleanupReport report = run_cleanups(released);
                           requeue_failed_cleanups(*workflow, report);
                           if (!report.error) {
                               return;
                           }
                           StateChange failure;
                           {
                               StateLock state(*workflow);
                               if (state->closed || state->operation_id != id) {
                                   return;
                               }
                               std::string details =
                                   failure_details(*workflow, cancelled_id, *report.error);
                               failure = publish_state(
                                   *state, error_snapshot(std::string(kCancelCleanupFailedText),
                                                          std::move(details)));
                           }
                           notify_listeners(workflow, std::move(failure));
                       });
}

// Publishes the cancel's screen, removes what it released and runs what the body posted
// meanwhile; on the UI dispatcher when asked, else (the dispatcher refused) on this thread.
void finish_cancel(const SharedWorkflow& workflow, std::uint64_t cancelled_id,
                   SharedSnapshot screen, bool on_dispatcher) {
    CancelEnd end = end_cancel(*workflow, cancelled_id, std::move(screen));
    if (end.change) {
        if (on_dispatcher) {
            deliver_state_change(*workflow, std::move(*end.change));
        } else {
            notify_listeners(workflow, std::move(*end.change));
        }
    }
    remove_cancelled_sessions(workflow, cancelled_id, std::move(end.released));
    for (Job& job : end.after) {
        job();
    }
}

// The cancelled operation whose calls outlived the bound stays the running one, its screen
// naming what still runs; nothing when the cancel has ended or the workflow closed meanwhile.
void show_calls_still_running(Workflow& workflow, std::uint64_t cancelled_id,
                              const std::vector<std::string>& running) {
    StateChange change;
    {
        StateLock state(workflow);
        if (state->closed || state->cancelling_id != cancelled_id || running.empty()) {
            return;
        }
        change = publish_state(*state, error_snapshot(fmt::format("{}{}.", kCancelStillRunningText,
                                                                  fmt::join(running, "; ")),
                                                      std::string(kCancelStillRunningDetails)));
    }
    deliver_state_change(workflow, std::move(change));
}

bool still_cancelling(Workflow& workflow, std::uint64_t cancelled_id) {
    StateLock state(workflow);
    return !state->closed && state->cancelling_id == cancelled_id;
}

// Waits off the UI dispatcher until no call of the cancelled operation runs, however long that
// takes; past the bound the screen names what still runs. The end is posted to the dispatcher.
void await_cancelled_runs(const SharedWorkflow& workflow, std::uint64_t cancelled_id,
                          SharedSnapshot screen) {
    const std::chrono::milliseconds bound = workflow->ports().cancelled_runs_bound;
    std::vector<std::string> shown;
    while (!wait_for_cancelled_runs(bound)) {
        if (!still_cancelling(*workflow, cancelled_id)) {
            return;
        }
        std::vector<std::string> running = cancelled_runs_left();
        if (running != shown) {
            shown = running;
            (void)workflow->ports().ui_dispatcher->execute(
                [workflow, cancelled_id, running = std::move(running)]() {
                    show_calls_still_running(*workflow, cancelled_id, running);
                });
        }
    }
    std::optional<Job> refused =
        workflow->ports().ui_dispatcher->execute([workflow, cancelled_id, screen]() {
            finish_cancel(workflow, cancelled_id, screen, true);
        });
    if (refused) {
        finish_cancel(workflow, cancelled_id, std::move(screen), false);
    }
}

} // namespace

std::optional<OperationContext> begin_operation(const SharedWorkflow& workflow, OperationKind kind,
                                                bool end_comparison, bool take_pending,
                                                std::optional<std::uint64_t> expected_id) {
    const WorkflowPorts& ports = workflow->ports();
    OperationContext context;
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed || (expected_id && *expected_id != state->operation_id)) {
            return std::nullopt;
        }
        // A cancelled operation whose CLI call still runs is still running as far as the client
        // knows, and a second operation beside it could meet that call in the same org.
        if (state->cancelling_id) {
            return std::nullopt;
        }
        // A running deployment is stopped only by an explicit cancel: superseding it would kill
        // the CLI while the org may go on deploying, and its outcome would never be shown.
        if (state->running_kind == OperationKind::Deploy ||
            state->running_kind == OperationKind::QuickDeploy) {
            return std::nullopt;
        }
        const std::uint64_t id = ++state->operation_id;
        ports.progress->set_operation_id(id);
        log_operation_started(*ports.session_log, id, operation_kind_name(kind).value_or(""));
        ports.cli_cache->reset(kind == OperationKind::Compare);
        if (state->cancel_token) {
            state->cancel_token->set();
        }
        if (take_pending) {
            context.cleanups = std::exchange(state->pending_cleanups, {});
        }
        if (end_comparison) {
            for (SessionRef& session : end_comparison_session(*state, false)) {
                context.cleanups.push_back(std::move(session));
            }
        } else if (state->running_session) {
            context.cleanups.push_back(std::exchange(state->running_session, nullptr));
        }
        state->cancel_token = std::make_shared<CancelToken>();
        state->running_kind = kind;
        state->deploy_started = false;
        ++state->state_version;
        change = current_state_change(*state);
        context.operation_id = id;
    }
    notify_listeners(workflow, std::move(change));
    return context;
}

void start_after_cleanups(const SharedWorkflow& workflow, OperationContext context,
                          Job start_step) {
    const std::uint64_t id = context.operation_id;
    if (!context.cleanups.empty()) {
        submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                           [workflow, id, cleanups = std::move(context.cleanups),
                            start_step = std::move(start_step)]() mutable {
                               CleanupReport report = run_cleanups(std::move(cleanups));
                               requeue_failed_cleanups(*workflow, report);
                               if (report.error) {
                                   AppError error;
                                   error.kind = ErrorKind::Validation;
                                   error.messages.emplace_back(kCleanupFailedText);
                                   for (const std::string& message : report.error->messages) {
                                       push_non_blank(error.messages, message);
                                   }
                                   complete_operation(workflow, id, std::move(error));
                                   return;
                               }
                               bool current = false;
                               {
                                   StateLock state(*workflow);
                                   current = !state->closed && state->operation_id == id;
                               }
                               if (current) {
                                   start_step();
                               }
                           });
        return;
    }
    bool current = false;
    {
        StateLock state(*workflow);
        current = !state->closed && state->operation_id == id;
    }
    if (current) {
        start_step();
    }
}

std::unique_ptr<CancelCheck> cancellation_for(Workflow& workflow, std::uint64_t operation_id) {
    std::shared_ptr<const CancelToken> token;
    {
        StateLock state(workflow);
        if (state->closed || state->operation_id != operation_id) {
            return std::make_unique<AlwaysCancelled>();
        }
        token = state->cancel_token;
    }
    // A current id without a token: the operation already ended normally, so its body has
    // nothing left to do outside.
    if (!token) {
        return std::make_unique<AlwaysCancelled>();
    }
    const ExtraCancellation& extra = workflow.ports().extra_cancellation;
    return std::make_unique<OperationCancelCheck>(std::move(token), extra ? extra() : nullptr);
}

bool is_stale_operation(Workflow& workflow, std::uint64_t operation_id, const SessionRef& session) {
    StateLock state(workflow);
    const bool stale = state->closed || state->operation_id != operation_id;
    return stale && session && state->comparison_session == session;
}

bool ends_itself_on_cancel(const WorkflowState& state) {
    return state.running_kind == OperationKind::Deploy && state.deploy_started &&
           state.comparison_session != nullptr && state.comparison_session->target.is_git();
}

bool cancel_operation(const SharedWorkflow& workflow, std::optional<std::uint64_t> expected_id) {
    const WorkflowPorts& ports = workflow->ports();
    SessionList released;
    SharedSnapshot screen;
    std::uint64_t cancelled_id = 0;
    {
        StateLock state(*workflow);
        if (state->closed) {
            return false;
        }
        // Already cancelled and ending: nothing more to do.
        if (state->cancelling_id) {
            return !expected_id || *expected_id == *state->cancelling_id;
        }
        if (expected_id && *expected_id != state->operation_id) {
            return false;
        }
        // Nothing runs: there is nothing to stop, and ending the comparison here would throw
        // away the review and the user's edits.
        if (state->running_kind == OperationKind::None) {
            return true;
        }
        const OperationKind kind = state->running_kind;
        // A deployment into a git branch whose body runs is told to stop and ends itself: what
        // it can stop ends at once, and once it writes into the user's own tree it runs to its
        // commit. Its end, a commit or the cancel, is the one end state published, after its last
        // git has ended; the session log closes the operation there too, so that the git runs
        // up to that end stay the operation's.
        const bool git_target =
            state->comparison_session != nullptr && state->comparison_session->target.is_git();
        if (ends_itself_on_cancel(*state)) {
            if (state->cancel_token) {
                state->cancel_token->set();
            }
            return true;
        }
        const bool deployment_with_org = ports.progress->deployment_with_org(state->operation_id);
        cancelled_id = state->operation_id++;
        if (kind == OperationKind::LoadComponents || kind == OperationKind::ImportManifest ||
            kind == OperationKind::ImportSession) {
            state->selection_incomplete = true;
        }
        ports.progress->set_operation_id(0);
        ports.cli_cache->reset(false);
        // Once `sf` has started a metadata deployment the org may carry on with it whatever we
        // stop here, until its final answer was read. A package kept from `sf` (cancelled while
        // its permissions were retrieved, say) and one whose answer is in are no such deployment.
        // Records written through REST are no deployment Setup shows; they say what they did
        // themselves once their body ends.
        const bool deploy_may_complete =
            (kind == OperationKind::Deploy || kind == OperationKind::QuickDeploy) &&
            state->deploy_started && !git_target && deployment_with_org;
        if (deploy_may_complete) {
            log_failure(*ports.session_log, cancelled_id, kDeployCancelledText);
        }
        log_operation_cancelled(*ports.session_log);
        if (state->cancel_token) {
            state->cancel_token->set();
            state->cancel_token.reset();
        }
        // A step on the way to a deployment leaves the comparison under review in place. The
        // deployment itself ends it: started, its body owns the workspace; not yet started, the
        // session is released here, since its body will only remove the workspace when it runs
        // and must not leave a comparison behind whose files are gone.
        const bool keep_comparison = is_deploy_path(kind) && kind != OperationKind::Deploy &&
                                     state->comparison_session != nullptr;
        if (keep_comparison) {
            if (state->running_session) {
                released.push_back(std::exchange(state->running_session, nullptr));
            }
        } else {
            released = end_comparison_session(*state, false);
        }
        // The operation goes on showing as running until its CLI calls have ended (see below).
        state->deploy_started = false;
        if (kind == OperationKind::CreateOrgAlias || kind == OperationKind::PrepareOrgs) {
            screen = build_snapshot(
                *state,
                std::string(
                    kind == OperationKind::CreateOrgAlias
                        ? "The org login was cancelled. You can close the browser tab "
                          "it opened."
                    : state->preparation_applies
                        ? "Preparing the orgs was cancelled. Fields already created and keys "
                          "already filled stay in the orgs; survey again to see them."
                        : "Preparing the orgs was cancelled."));
        } else if (keep_comparison && continues_comparison(*state->snapshot)) {
            screen = state->snapshot; // the same screen again, now without a running operation
        } else {
            screen = error_snapshot(
                std::string(deploy_may_complete ? kDeployCancelledText : kOperationCancelledText));
        }
        if (kind == OperationKind::Deploy) {
            state->deploy_cancel_screen = screen;
        }
        state->cancelling_id = cancelled_id;
        state->cancelling_sessions = std::move(released);
    }
    // The user is told only once no CLI call of the operation runs any more: one still writing
    // into an org after "cancelled" would be a change nobody sees, and an operation begun
    // meanwhile could meet it there. Until then "workflow/getState" shows the operation running
    // and nothing begins. The token is set, so none of its calls starts any more.
    if (wait_for_cancelled_runs(std::chrono::milliseconds(0))) {
        finish_cancel(workflow, cancelled_id, std::move(screen), false);
        return true;
    }
    // The wait runs on a thread of its own, never on the UI dispatcher, which goes on answering;
    // what the ended body posts meanwhile waits for the cancel's screen (`after_cancel_told`).
    const std::optional<Job> refused =
        ports.fallback_spawner->spawn([workflow, cancelled_id, screen]() {
            await_cancelled_runs(workflow, cancelled_id, screen);
        });
    if (refused) {
        finish_cancel(workflow, cancelled_id, std::move(screen), false);
    }
    return true;
}

} // namespace wrenfold
