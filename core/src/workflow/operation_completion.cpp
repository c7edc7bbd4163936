/*
 * Ends failed operations and turns executor refusals and aborts into failures. complete_operation
 * posts failure_completion to the UI dispatcher, which takes the state lock and acts only if the
 * operation is still current. It then releases the reviewed session, picks the screen message and
 * details by error kind, ends the operation and publishes an error snapshot. The state change is
 * delivered and the sessions are queued for cleanup only after the lock is dropped. If the
 * dispatcher refuses the job, publish_completion_failure ends the operation with a fixed text
 * instead, and that change is never delivered.
 */
#include "workflow/operation_completion.h"

#include <array>

#include "abort.h"
#include "domain/redaction.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

// Markers of the CLI's authorization failures, searched in this order, case-sensitive.
// An expired session ("INVALID_SESSION_ID", exit 1) needs a new sign-in just as a failed refresh.
constexpr std::array<std::string_view, 4> kRefreshMarkers{
    "Unable to refresh session", "Error authenticating with the refresh token",
    "RefreshTokenAuthError", "INVALID_SESSION_ID"};
// Searched only after every refresh marker has missed, so a text holding both kinds gives the
// refresh message, as in the test case "refresh list searched first".
constexpr std::array<std::string_view, 2> kNoAuthorizationMarkers{
    "No authorization information found for", "NamedOrgNotFoundError"};

// Searches the sanitised full error text for the markers. A refresh marker gives
// auth_failure_message(false, alias) and a no-authorization marker gives (true, alias). The alias
// comes from error.detail, so it is absent when there is none. For example,
// "NamedOrgNotFoundError: x" with detail "dev" gives the no-authorization text naming 'dev'. With
// no marker the message is the generic failure text.
std::string operation_failure_message(const AppError& error, std::string_view sanitized) {
    // The view points into error.detail, which outlives this call because error is held by the
    // caller.
    std::optional<std::string_view> alias;
    if (error.detail) {
        alias = *error.detail;
    }
    for (std::string_view marker : kRefreshMarkers) {
        if (sanitized.find(marker) != std::string_view::npos) {
            return auth_failure_message(false, alias);
        }
    }
    for (std::string_view marker : kNoAuthorizationMarkers) {
        if (sanitized.find(marker) != std::string_view::npos) {
            return auth_failure_message(true, alias);
        }
    }
    return std::string(kOperationFailedText);
}

// With no messages an empty view is sanitised; the test expects an empty screen message for a
// Validation error without messages.
std::string first_message_sanitized(Workflow& workflow, const AppError& error) {
    return workflow.app_service().sanitize_text(error.messages.empty() ? std::string_view{}
                                                                       : error.messages.front());
}

void failure_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                        const AppError& error, const SessionRef& session) {
    std::optional<StateChange> change;
    SessionList released;
    {
        StateLock state(*workflow);
        // A closed workflow or a newer operation id means this completion is stale, so nothing
        // changes, nothing is published and the session is not released here.
        if (state->closed || state->operation_id != operation_id) {
            return;
        }
        // Told before the session under review is released below.
        const bool ended_itself = ends_itself_on_cancel(*state);
        // One session can be both the comparison and the running session; it is pushed twice and
        // deduplicate_sessions removes the repeat later.
        if (session && state->comparison_session == session) {
            released.push_back(std::exchange(state->comparison_session, nullptr));
        }
        if (session && state->running_session == session) {
            released.push_back(std::exchange(state->running_session, nullptr));
        }
        std::string message;
        std::optional<std::string> details;
        switch (error.kind) {
        case ErrorKind::Cancelled:
            message = kOperationCancelledText;
            // A single message (the cancel itself) gives no details and no "failure" log entry.
            // Two or more, such as "stop" and "cleanup failed", are shown and logged as details.
            if (error.messages.size() >= 2) {
                details = failure_details(*workflow, operation_id, error);
            }
            break;
        case ErrorKind::Prerequisite:
            message = kCliUnavailableText;
            details = failure_details(*workflow, operation_id, error);
            break;
        case ErrorKind::Validation:
            // The screen shows only the first message, sanitised, while the details carry the
            // whole error text.
            message = first_message_sanitized(*workflow, error);
            details = failure_details(*workflow, operation_id, error);
            break;
        case ErrorKind::Operation:
            // Details are built first because the message is derived from them, so a marker in any
            // of the error's messages counts.
            details = failure_details(*workflow, operation_id, error);
            message = operation_failure_message(error, *details);
            break;
        }
        // Only a failed component listing marks the selection incomplete; other kinds leave the
        // flag as it was.
        if (state->running_kind == OperationKind::LoadComponents) {
            state->selection_incomplete = true;
        }
        // A deploy into a branch told to stop ends itself: the log closes it as cancelled here,
        // at its real end, where any other operation was closed when the cancel came.
        if (error.kind == ErrorKind::Cancelled && ended_itself) {
            log_operation_cancelled(*workflow->ports().session_log);
        }
        end_operation_locked(*workflow, *state);
        // The change is built under the lock but delivered after it is released.
        change = publish_state(*state, error_snapshot(std::move(message), std::move(details)));
    }
    // change is always set here, because the early return is the only path that leaves it empty.
    deliver_state_change(*workflow, std::move(*change));
    // The released session's workspace goes to the cleanup executor rather than being removed by
    // whichever thread happens to drop the last reference.
    cleanup_sessions_later(workflow, deduplicate_sessions(std::move(released)));
}

} // namespace

// The token is dropped without being set, unlike publish_completion_failure. The CLI cache is
// switched off by reset(false).
void end_operation_locked(Workflow& workflow, WorkflowState& state) {
    state.cancel_token.reset();
    state.running_kind = OperationKind::None;
    state.deploy_started = false;
    log_operation_finished(*workflow.ports().session_log);
    workflow.ports().cli_cache->reset(false);
}

void complete_operation(const SharedWorkflow& workflow, std::uint64_t operation_id, AppError error,
                        SessionRef session) {
    // execute hands the job back when it refuses it, and the job carries copies of workflow, error
    // and session.
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(
        [workflow, operation_id, error = std::move(error), session]() {
            failure_completion(workflow, operation_id, error, session);
        });
    if (!refused) {
        return;
    }
    // Destroying the refused job drops its own copy of the session before the session is handed
    // off for removal.
    refused.reset();
    if (session) {
        discard_session_later(workflow, std::move(session), operation_id);
    }
    publish_completion_failure(*workflow, operation_id);
}

// Sanitises the error's whole text once and logs exactly that text, so the log and the screen
// match.
std::string failure_details(Workflow& workflow, std::uint64_t operation_id, const AppError& error) {
    std::string text = workflow.app_service().sanitize_text(app_error_text(error));
    log_failure(*workflow.ports().session_log, operation_id, text);
    return text;
}

// Follows the same kind rules as failure_completion but never logs, and builds no details for
// Cancelled.
std::string failure_screen_message(Workflow& workflow, const AppError& error) {
    switch (error.kind) {
    case ErrorKind::Cancelled:
        return std::string(kOperationCancelledText);
    case ErrorKind::Prerequisite:
        return std::string(kCliUnavailableText);
    case ErrorKind::Validation:
        return first_message_sanitized(workflow, error);
    case ErrorKind::Operation:
        break;
    }
    return operation_failure_message(error,
                                     workflow.app_service().sanitize_text(app_error_text(error)));
}

// Used when the UI dispatcher refuses the completion. The operation ends here on the calling
// thread, using the same staleness check as failure_completion.
void publish_completion_failure(Workflow& workflow, std::uint64_t operation_id) {
    StateChange undelivered; // released after the lock
    {
        StateLock state(workflow);
        if (state->closed || state->operation_id != operation_id) {
            return;
        }
        // The token is set before end_operation_locked drops it, so any holder of the token sees
        // the operation as cancelled.
        if (state->cancel_token) {
            state->cancel_token->set();
        }
        end_operation_locked(workflow, *state);
        // Not delivered: the UI dispatcher takes no jobs. The client reads it at its next request.
        undelivered = publish_state(*state, error_snapshot(std::string(kCompletionRefusedText)));
    }
}

// Removes the session's workspace synchronously on this thread before the failure is posted.
void fail_rejected_deployment(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              SessionRef session) {
    AppError error = make_app_error(ErrorKind::Operation, std::string(kDeploymentRejectedText));
    CleanupReport report = run_cleanups({session});
    if (report.error) {
        for (const std::string& message : report.error->messages) {
            // Each non-blank cleanup message is appended after the rejection text, so the details
            // read "...rejected the deployment.\ndisk is read-only".
            push_non_blank(error.messages, message);
        }
    }
    // Removals that failed go back to pending_cleanups; the test expects one entry per failed
    // attempt.
    requeue_failed_cleanups(*workflow, report);
    complete_operation(workflow, operation_id, std::move(error), std::move(session));
}

void submit_operation_body(const SharedWorkflow& workflow, std::uint64_t operation_id, Job body,
                           std::string_view refusal_text) {
    // A refused body is handed back and dropped without running, and the failure carries no
    // session.
    std::optional<Job> refused = workflow->ports().background_executor->execute(std::move(body));
    if (refused) {
        refused.reset();
        complete_operation(workflow, operation_id,
                           make_app_error(ErrorKind::Operation, std::string(refusal_text)));
    }
}

// Rethrows the payload and converts it according to the type that is caught.
AppError app_error_from_abort(std::exception_ptr payload) {
    try {
        std::rethrow_exception(std::move(payload));
    } catch (const AppError& error) {
        return error;
    } catch (const Abort& abort) {
        if (abort.text()) {
            return make_app_error(ErrorKind::Operation, *abort.text());
        }
    } catch (const std::string& text) {
        return make_app_error(ErrorKind::Operation, text);
    } catch (const char* text) {
        // A null char pointer gives an empty string instead of being dereferenced.
        return make_app_error(ErrorKind::Operation, text ? std::string(text) : std::string());
    } catch (...) {
    }
    // Reached for an Abort without text and for any other payload type, such as the int 42 in the
    // tests.
    return make_app_error(ErrorKind::Operation, std::string(kOperationFailedText));
}

} // namespace wrenfold
