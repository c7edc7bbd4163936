/*
 * Builds the workflow controller from its ports, serves state reads and cancel requests, and
 * closes it once at shutdown. The builder only collects ports; build_workflow checks that the
 * three required ones are present, gives every other unset port its default and constructs the
 * Workflow, which starts on the loading-orgs screen. Every read or change of WorkflowState goes
 * through StateLock, which holds the workflow mutex for its whole lifetime. close_workflow gathers
 * the sessions to clean while holding the lock and runs their cleanup only after releasing it.
 */
#include "workflow/workflow.h"

#include "abort.h"
#include "platform/detached_thread.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

// Passes the job straight to start_detached_thread and returns whatever it returns, so an empty
// result means the job was started on its own thread.
class ThreadFallbackSpawner final : public FallbackSpawner {
public:
    std::optional<Job> spawn(Job job) override {
        return start_detached_thread("tarnwick-cleanup-fallback", std::move(job));
    }
};

} // namespace

std::shared_ptr<FallbackSpawner> new_thread_fallback_spawner() {
    return std::make_shared<ThreadFallbackSpawner>();
}

// lock_ is declared before state_, so the mutex is already held by the time the state pointer is
// stored and handed out.
StateLock::StateLock(Workflow& workflow) : lock_(workflow.mutex_), state_(&workflow.state_) {}

// These three ports have no defaults; build_workflow stops with an invariant failure if any of
// them is null.
WorkflowBuilder::WorkflowBuilder(std::shared_ptr<AppService> app_service,
                                 std::shared_ptr<TaskExecutor> background_executor,
                                 std::shared_ptr<TaskExecutor> ui_dispatcher) {
    ports_.app_service = std::move(app_service);
    ports_.background_executor = std::move(background_executor);
    ports_.ui_dispatcher = std::move(ui_dispatcher);
}

// Each with_ setter overwrites one port and returns the builder so calls chain; a port left null
// or empty is filled with its default by build_workflow.
WorkflowBuilder& WorkflowBuilder::with_cleanup_executor(std::shared_ptr<TaskExecutor> executor) {
    ports_.cleanup_executor = std::move(executor);
    return *this;
}

WorkflowBuilder& WorkflowBuilder::with_secondary_executor(std::shared_ptr<TaskExecutor> executor) {
    ports_.secondary_executor = std::move(executor);
    return *this;
}

WorkflowBuilder& WorkflowBuilder::with_ui_thread_check(UiThreadCheck check) {
    ports_.ui_thread_check = std::move(check);
    return *this;
}

WorkflowBuilder& WorkflowBuilder::with_progress(std::shared_ptr<ProgressReporter> progress) {
    ports_.progress = std::move(progress);
    return *this;
}

WorkflowBuilder& WorkflowBuilder::with_session_log(std::shared_ptr<SessionLogger> session_log) {
    ports_.session_log = std::move(session_log);
    return *this;
}

WorkflowBuilder& WorkflowBuilder::with_cli_cache(std::shared_ptr<CliResultCache> cli_cache) {
    ports_.cli_cache = std::move(cli_cache);
    return *this;
}

WorkflowBuilder&
WorkflowBuilder::with_endpoint_memory(std::shared_ptr<EndpointMemory> endpoint_memory) {
    ports_.endpoint_memory = std::move(endpoint_memory);
    return *this;
}

// Unlike the other ports, the bound has no fallback in build_workflow: it keeps the 10000 ms from
// WorkflowPorts unless set here.
WorkflowBuilder& WorkflowBuilder::with_cancelled_runs_bound(std::chrono::milliseconds bound) {
    ports_.cancelled_runs_bound = bound;
    return *this;
}

// The first screen is stored directly rather than published, before any listener can register.
Workflow::Workflow(WorkflowPorts ports) : ports_(std::move(ports)) {
    state_.snapshot = make_snapshot(LoadingOrgsScreen{});
}

SharedWorkflow build_workflow(WorkflowBuilder builder) {
    WorkflowPorts ports = std::move(builder.ports_);
    // The with_ setters never touch these three, so only a null passed to the builder's
    // constructor can trip this check.
    check_invariant(ports.app_service && ports.background_executor && ports.ui_dispatcher,
                    "a workflow needs its application service, background executor and UI "
                    "dispatcher");
    // Cleanup and secondary work share the background executor unless their own executors were
    // given.
    if (!ports.cleanup_executor) {
        ports.cleanup_executor = ports.background_executor;
    }
    if (!ports.secondary_executor) {
        ports.secondary_executor = ports.background_executor;
    }
    if (!ports.fallback_spawner) {
        ports.fallback_spawner = new_thread_fallback_spawner();
    }
    // The default yields an empty pointer, so no check is added beyond the operation's own token.
    if (!ports.extra_cancellation) {
        ports.extra_cancellation = [] { return std::shared_ptr<const CancelCheck>(); };
    }
    // Without a check the workflow assumes it is never on the UI thread, so close_workflow runs
    // cleanups inline.
    if (!ports.ui_thread_check) {
        ports.ui_thread_check = [] { return false; };
    }
    if (!ports.progress) {
        ports.progress = new_progress_reporter();
    }
    if (!ports.session_log) {
        ports.session_log = new_disabled_session_logger();
    }
    if (!ports.cli_cache) {
        ports.cli_cache = new_cli_result_cache();
    }
    if (!ports.endpoint_memory) {
        ports.endpoint_memory = std::make_shared<NoEndpointMemory>();
    }
    return std::make_shared<Workflow>(std::move(ports));
}

void lock_state_listeners(Workflow& workflow, std::shared_ptr<StateListener> listener) {
    StateLock state(workflow);
    // The id is consumed even when the workflow is closed and the listener dropped, so ids are
    // never reused.
    const std::uint64_t id = state->next_listener_id++;
    if (!state->closed) {
        state->listeners.emplace_back(id, std::move(listener));
    }
}

WorkflowStateReading get_state(Workflow& workflow) {
    // All four fields come from one lock hold, so the returned version always names the returned
    // snapshot.
    StateLock state(workflow);
    return WorkflowStateReading{state->snapshot, operation_kind_name(state->running_kind),
                                shown_operation_id(*state), state->state_version};
}

WorkflowStateReading Workflow::get_state() {
    return wrenfold::get_state(*this);
}

bool Workflow::cancel(std::optional<std::uint64_t> operation_id) {
    // shared_from_this needs the workflow owned by a shared_ptr, which build_workflow provides.
    return cancel_operation(shared_from_this(), operation_id);
}

void close_workflow(const SharedWorkflow& workflow) {
    SessionList sessions;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<StateListener>>> listeners;
    {
        StateLock state(*workflow);
        // A second call finds the flag set and returns, so shutdown work and cleanups happen once.
        if (state->closed) {
            return;
        }
        state->closed = true;
        // Raising the operation id makes any result still arriving stale: finish_load_orgs, for
        // one, drops results whose id no longer matches.
        ++state->operation_id;
        ++state->state_version;
        // Both tokens are set before being dropped, so the running operation and any record-field
        // check see the cancellation.
        if (state->cancel_token) {
            state->cancel_token->set();
            state->cancel_token.reset();
        }
        if (state->record_field_token) {
            state->record_field_token->set();
            state->record_field_token.reset();
        }
        // The ended comparison's sessions, the pending cleanups and the sessions an earlier cancel
        // released are merged into one list for a single cleanup pass.
        sessions = end_comparison_session(*state, false);
        for (SessionRef& session : std::exchange(state->pending_cleanups, {})) {
            sessions.push_back(std::move(session));
        }
        for (SessionRef& session : std::exchange(state->cancelling_sessions, {})) {
            sessions.push_back(std::move(session));
        }
        // Jobs waiting for a cancel's screen are dropped, since closing publishes nothing.
        state->after_cancel_told.clear();
        listeners = std::exchange(state->listeners, {}); // released after the lock
        state->running_kind = OperationKind::None;
        state->cancelling_id.reset();
        log_operation_cancelled(*workflow->ports().session_log);
        state->deploy_started = false;
    }
    if (sessions.empty()) {
        return;
    }
    // On the UI dispatcher's thread the cleanup is submitted to the cleanup executor instead of
    // blocking that thread; elsewhere it runs inline before returning. Either way the sessions
    // whose cleanup failed go to requeue_failed_cleanups.
    if (workflow->ports().ui_thread_check()) {
        submit_cleanup_job(workflow, *workflow->ports().cleanup_executor,
                           [workflow, sessions = std::move(sessions)]() {
                               requeue_failed_cleanups(*workflow, run_cleanups(sessions));
                           });
        return;
    }
    requeue_failed_cleanups(*workflow, run_cleanups(std::move(sessions)));
}

} // namespace wrenfold
