// The requests of the selection screen: loading orgs, choosing the two sides, switching the
// metadata type, and the record-field check of a chosen pair of orgs. Also the publication steps
// the other screen requests share (the selection screen with a message, a message on the
// current screen) and the pruning of the selection after a fresh component listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/org_loading.h"
#include "workflow/workflow.h"

namespace wrenfold {

// The messages of a side that could not be chosen (an unknown or ambiguous alias).
inline constexpr std::string_view kSelectSourceText = "Select a source org or git repository.";
inline constexpr std::string_view kSelectTargetText = "Select a target org or git repository.";

// Under the lock: a deployment runs, which no request but "workflow/cancel" may disturb; the
// requests that would start an operation check this before they change anything.
bool deployment_running(const WorkflowState& state);

// The org entry whose alias is exactly the requested one (a git endpoint as it is); none when
// no entry, or more than one, has the alias.
std::optional<SideSelection> resolve_endpoint(const std::vector<OrgSummary>& orgs,
                                              WorkflowEndpoint endpoint);

// Under the lock: the selection screen from the state with the message (and without an import
// result or org preparation report), installed; the caller notifies after unlocking.
StateChange publish_selection_screen(WorkflowState& state, std::optional<std::string> message);

// The message on the current screen: a review screen keeps its content and shows the message,
// any other screen becomes the selection screen with it.
void publish_error_message(const SharedWorkflow& workflow, std::string message);

// `restoring`: the reselection after an org list; the choice then holds only while the loadOrgs
// operation `expected_id` is current (and, for the target, while no target is chosen).
std::optional<std::uint64_t> choose_source(const SharedWorkflow& workflow,
                                           WorkflowEndpoint endpoint, bool restoring,
                                           std::optional<std::uint64_t> expected_id);
void choose_target(const SharedWorkflow& workflow, WorkflowEndpoint endpoint, bool restoring,
                   std::optional<std::uint64_t> expected_id);

// Writes the ticked names of the type being left into the selection; CustomField's entry also
// sets the CustomObject entry.
void store_current_selection(NameSelection& selection, MetadataType type, NameSet names);

// Under the lock: drops from every entry listed through the same source as `listed_type` the
// names the listing shows to be gone.
void prune_selection_after_listing(WorkflowState& state, MetadataType listed_type,
                                   const std::vector<ComponentSummary>& listing, bool from_org);

// The record-field check of the chosen pair of orgs, on the secondary executor with its own id
// and token; a pair already checked (or being checked) is not checked again.
void start_record_field_check(const SharedWorkflow& workflow);
void post_record_field_result(const SharedWorkflow& workflow, std::uint64_t check_id,
                              RecordFieldStatus status);
// Under the lock: on the selection screen, the same screen again with the current status.
std::optional<StateChange> republish_selection_screen(WorkflowState& state);

// The request side's steps that the org loading's follow-ups call. With `as_restoring` the side
// choices are the reselection of remembered endpoints; without, plain choices (an org just
// created under a new alias).
std::shared_ptr<SideSelectionSteps> selection_steps(bool as_restoring = true);

} // namespace wrenfold
