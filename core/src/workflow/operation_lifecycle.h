// The life of a long operation: begun under the workflow lock with a new id and cancel token,
// started after the previous comparison's workspaces are removed, handed a cancellation check
// for its outside calls, and cancelled or superseded at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "workflow/workflow.h"

namespace wrenfold {

struct OperationContext {
    SessionList cleanups; // removed before the operation starts
    std::uint64_t operation_id = 0;
};

// None when the workflow is closed, when an expected id is given and is no longer current, or
// while a deployment runs (only "workflow/cancel" stops a deployment).
std::optional<OperationContext> begin_operation(const SharedWorkflow& workflow, OperationKind kind,
                                                bool end_comparison, bool take_pending,
                                                std::optional<std::uint64_t> expected_id = {});

// Runs the start step once the context's workspaces are removed, and only if the operation is
// still current; without clean-ups it runs on the calling thread.
void start_after_cleanups(const SharedWorkflow& workflow, OperationContext context, Job start_step);

// The check an operation's body hands to its outside calls; a stale or closed operation gets
// one that is always cancelled.
std::unique_ptr<CancelCheck> cancellation_for(Workflow& workflow, std::uint64_t operation_id);

// True when the operation is no longer current while its session is still the one under review.
bool is_stale_operation(Workflow& workflow, std::uint64_t operation_id, const SessionRef& session);

// A deployment into a git branch whose body has begun: a cancel only tells it to stop, and it
// ends itself (with its commit, or as cancelled), so its end is logged where it really ends.
bool ends_itself_on_cancel(const WorkflowState& state);

// "workflow/cancel": true when the workflow is open and the id, if given, is current.
bool cancel_operation(const SharedWorkflow& workflow, std::optional<std::uint64_t> expected_id);

} // namespace wrenfold
