// How operations end: completions run on the UI dispatcher and change the state only while their
// operation is still current; a failure becomes the error screen, its message chosen by the
// error's kind. An operation failure never becomes a JSON-RPC error.
#pragma once

#include <any>
#include <exception>
#include <string>

#include "app/app_error.h"
#include "workflow/workflow.h"

namespace wrenfold {

inline constexpr std::string_view kOperationCancelledText = "Operation cancelled.";
// A cancel whose stopped calls outlived the forced stop's bound: the processes named after it.
inline constexpr std::string_view kCancelStillRunningText =
    "Cancelling: these processes of the operation were stopped and have not ended yet: ";
inline constexpr std::string_view kCancelStillRunningDetails =
    "Nothing else begins until they have ended; the cancel is told then.";
// Stopping `sf` does not stop a deployment the org has accepted.
inline constexpr std::string_view kDeployCancelledText =
    "Operation cancelled. The deployment may still complete in the target org: stopping the "
    "Salesforce CLI does not stop a deployment the org has accepted. Check its Deployment Status "
    "in Setup before you deploy again.";
// The first line of the results a deployment shows when it ended after its cancel.
inline constexpr std::string_view kDeployWasCancelledNote = "The deploy was cancelled.";
inline constexpr std::string_view kOperationFailedText = "Salesforce operation failed.";
inline constexpr std::string_view kCliUnavailableText =
    "Salesforce CLI is unavailable or incompatible. Install or update Salesforce CLI, make sure "
    "sf is on the IDE PATH, then retry.";
inline constexpr std::string_view kCompletionRefusedText =
    "Could not publish workflow completion on the UI dispatcher.";
inline constexpr std::string_view kTaskRejectedText = "Background executor rejected the task.";
inline constexpr std::string_view kQuickDeployRejectedText =
    "Background executor rejected the quick deployment.";
inline constexpr std::string_view kDeploymentRejectedText =
    "Background executor rejected the deployment.";
inline constexpr std::string_view kCompletionRejectedText = "UI dispatcher rejected completion.";

// Under the lock: ends the current operation normally (token dropped unset, no running kind,
// "operationFinished", cache off).
void end_operation_locked(Workflow& workflow, WorkflowState& state);

// Posts the failure completion of an operation to the UI dispatcher.
void complete_operation(const SharedWorkflow& workflow, std::uint64_t operation_id, AppError error,
                        SessionRef session = nullptr);

// The sanitised text of the error, also written to the session log as a "failure" of
// `operation_id`, the operation it ended.
std::string failure_details(Workflow& workflow, std::uint64_t operation_id, const AppError& error);
// The screen message of the error, by the failure completion's rules, without logging.
std::string failure_screen_message(Workflow& workflow, const AppError& error);

// Ends the operation with a fixed error screen when the UI dispatcher refused its completion;
// the change is not delivered.
void publish_completion_failure(Workflow& workflow, std::uint64_t operation_id);

// The background executor refused a body of the deploy path: the session's workspace is removed
// at once and the operation fails.
void fail_rejected_deployment(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              SessionRef session);

// Submits an operation's body to the background executor; a refusal fails the operation with
// `refusal_text` (kind Operation, no session).
void submit_operation_body(const SharedWorkflow& workflow, std::uint64_t operation_id, Job body,
                           std::string_view refusal_text);

// The error of an abort caught inside a body: an `AppError` as it is, a text as an Operation
// error, anything else as "Salesforce operation failed.".
AppError app_error_from_abort(std::exception_ptr payload);

} // namespace wrenfold
