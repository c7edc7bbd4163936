// Removal of comparisons' temporary workspaces. Removals never run under the workflow lock nor on
// the UI dispatcher's thread: they go to the cleanup executor, or to a fallback thread when it
// refuses; removals that fail are kept and tried again by the next new comparison or at close.
#pragma once

#include <optional>

#include "app/app_error.h"
#include "workflow/workflow.h"

namespace wrenfold {

struct CleanupReport {
    SessionList failed;
    // The first failure's error with the non-blank messages of every later failure appended.
    std::optional<AppError> error;
};

inline constexpr std::string_view kCleanupFailedText = "Temporary metadata cleanup failed.";
inline constexpr std::string_view kCancelCleanupFailedText =
    "Operation cancelled, but temporary metadata cleanup failed.";

// The list without repeated sessions (by identity), first occurrences in order.
SessionList deduplicate_sessions(SessionList sessions);

// Under the lock: releases the running and the reviewed comparison. A started deploy keeps its
// comparison's workspace unless `force` is set.
SessionList end_comparison_session(WorkflowState& state, bool force);

// Without the lock: removes each session's workspace, at most once to success.
CleanupReport run_cleanups(SessionList sessions);

// Keeps failed removals for later; a closed workflow tries them once more at once instead.
void requeue_failed_cleanups(Workflow& workflow, const CleanupReport& report);

// Runs the job on the cleanup executor, or on a fallback thread when the executor refuses it or
// turns out to be the UI dispatcher; a job that neither accepts is dropped.
void submit_cleanup_job(const SharedWorkflow& workflow, TaskExecutor& executor, Job job);

// Ends the operation `operation_id`, if still current, with the clean-up failure screen.
void surface_cleanup_failure(const SharedWorkflow& workflow, const CleanupReport& report,
                             std::uint64_t operation_id);

// Removes one session's workspace on the calling thread and surfaces a failure.
void remove_session_workspace(const SharedWorkflow& workflow, const SessionRef& session,
                              std::uint64_t operation_id);

// Hands the removal of one session's workspace to the cleanup executor.
void discard_session_later(const SharedWorkflow& workflow, SessionRef session,
                           std::uint64_t operation_id);

// Removes the sessions on the cleanup executor and keeps the failures, surfacing nothing.
void cleanup_sessions_later(const SharedWorkflow& workflow, SessionList sessions);

} // namespace wrenfold
