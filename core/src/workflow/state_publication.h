// Publication of screens: a new snapshot replaces the state's under the workflow lock, and its
// delivery to the listeners happens later on the UI dispatcher, only while it is still the
// newest, so a listener never sees an older screen after a newer one.
#pragma once

#include "workflow/workflow.h"

namespace wrenfold {

// Under the lock: installs the snapshot, raises the version and returns the change to deliver.
StateChange publish_state(WorkflowState& state, SharedSnapshot snapshot);
// A change that repeats the current snapshot; `begin_operation` uses it to announce an operation.
StateChange current_state_change(WorkflowState& state);
// Takes the lock itself; a closed workflow drops the snapshot.
void publish_snapshot(const SharedWorkflow& workflow, SharedSnapshot snapshot);
// Posts the delivery to the UI dispatcher; a refused post drops the change.
void notify_listeners(const SharedWorkflow& workflow, StateChange change);
// The current type's listed components as the selection screens show them: empty for a record
// kind, otherwise the type's listing filtered by the type's object-name rule.
std::vector<ComponentSummary> listed_components(const WorkflowState& state);
// Under the lock: the selection screen made from the state, with the given message, import
// result and org preparation report.
SharedSnapshot
build_snapshot(const WorkflowState& state, std::optional<std::string> error_message = std::nullopt,
               std::optional<ImportResult> import_result = std::nullopt,
               std::shared_ptr<const OrgPreparationReport> org_preparation = nullptr);
// On the UI dispatcher: calls the change's listeners, in order, if it is still the current state.
void deliver_state_change(Workflow& workflow, StateChange change);

} // namespace wrenfold
