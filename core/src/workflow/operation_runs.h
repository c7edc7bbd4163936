// The rules every long operation's jobs share: a body calls the application service inside the
// abort guard, so that every operation reaches a completion; completions are posted to the UI
// dispatcher and change the state only while their operation is current. The operation-specific
// start steps, bodies and completions (org loading, comparison, deploy path, imports) build on it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "app/app_service.h"
#include "workflow/operation_completion.h"
#include "workflow/workflow.h"

namespace wrenfold {

// Calls the service inside the abort guard: an abort (or any other exception) becomes the
// operation's `AppError`, so that no body can end without posting a completion.
template <class Call> auto guarded_call(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return std::unexpected(app_error_from_abort(std::current_exception()));
    }
}

// Posts a completion; when the UI dispatcher hands it back, the operation ends with the
// "Could not publish workflow completion on the UI dispatcher." screen.
void post_completion(const SharedWorkflow& workflow, std::uint64_t operation_id, Job completion);

// What a completion does to the state: the screen to publish, or none to leave the state and the
// operation untouched (the listing or import belongs to a source that is no longer chosen).
using CompletionStep = std::function<std::optional<SharedSnapshot>(WorkflowState&)>;

// The completion guard and ending: under the lock, when the workflow is open and the operation
// current, applies `step`, ends the operation, publishes its screen; then delivers the change.
// Returns true when the step ran and published.
bool finish_operation(const SharedWorkflow& workflow, std::uint64_t operation_id,
                      const CompletionStep& step);

// The start step of the operations whose refusal is a plain failure: submits the body, and a
// refused body fails the operation with `refusal_text`.
void submit_body(const SharedWorkflow& workflow, std::uint64_t operation_id, Job body,
                 std::string_view refusal_text);

// The clean-up jobs of the cleanup executor: remove the sessions' workspaces and keep failures
// pending; `remove_workspaces_job` also takes the removed ones off the pending list.
Job close_cleanup_job(SharedWorkflow workflow, SessionList sessions);
Job remove_workspaces_job(SharedWorkflow workflow, SessionList sessions);

} // namespace wrenfold
