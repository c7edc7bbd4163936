/*
 * Runs the background and completion steps for listing orgs, listing one side's components,
 * registering an org alias and preparing a pair of orgs. Each body calls the app service under a
 * cancel check for its operation id. A failure completes the operation with the error, or shows
 * its text on the selection screen. A success posts a completion that changes WorkflowState inside
 * finish_operation and publishes a snapshot built from it. After orgs load, follow-up tasks are
 * queued on the UI dispatcher, and each re-checks under StateLock that its load is still current
 * before acting.
 */
#include "workflow/org_loading.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "domain/shared_operations.h"
#include "endpoint_memory.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/operation_runs.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Org sides are labelled by alias and git sides by endpoint_label; load_components_completion
// compares this label with the current source to detect a stale listing.
std::string listing_side_label(const SideSelection& side) {
    if (side.is_org()) {
        return side.as_org().alias;
    }
    return endpoint_label(WorkflowEndpoint::git(side.as_git()));
}

std::optional<std::string> current_source_label(const WorkflowState& state) {
    if (!state.source) {
        return std::nullopt;
    }
    return listing_side_label(*state.source);
}

bool is_data_record_kind(MetadataType type) {
    return type.tag() == MetadataType::Tag::DataRecord;
}

// A side that is an org is kept only when exactly one entry of the new list is that org.
void rematch_side(std::optional<SideSelection>& side, const std::vector<OrgSummary>& orgs) {
    // Unset sides and git sides are left as they are, since only org sides depend on the org list.
    if (!side || !side->is_org()) {
        return;
    }
    std::optional<OrgSummary> match = rematch_org(orgs, side->as_org());
    if (match) {
        // The matched summary from the new list replaces the old one, so the side carries the
        // refreshed entry.
        side = SideSelection{std::move(*match)};
    } else {
        side.reset();
    }
}

// Runs inside the load's completion: it stores the list, then re-matches both sides against it, so
// a side whose org vanished or became ambiguous is cleared.
void load_orgs_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          const std::vector<OrgSummary>& orgs) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        state.orgs = orgs;
        rematch_side(state.source, state.orgs);
        rematch_side(state.target, state.orgs);
        // A source whose last listing never completed, with nothing selected or listed, is
        // dropped, and a save is flagged so reselect_remembered_endpoints writes the cleared
        // endpoints.
        if (state.selection_incomplete && state.selection.empty() &&
            state.component_lists.empty() && state.source) {
            state.source.reset();
            state.endpoints_save_pending = true;
        }
        // Component lists and selection describe the source, so they cannot outlive it.
        if (!state.source) {
            state.component_lists.clear();
            state.selection.clear();
        }
        std::optional<std::string> message;
        // An empty list still finishes the operation, but the snapshot carries kNoOrgsText.
        if (orgs.empty()) {
            message = std::string(kNoOrgsText);
        }
        return std::optional<SharedSnapshot>(build_snapshot(state, std::move(message)));
    });
}

// True only while the workflow is open, no other operation has replaced load_id and the selecting
// screen is shown; each follow-up of an org load stands down otherwise.
bool loaded_and_selecting(const WorkflowState& state, std::uint64_t load_id) {
    return !state.closed && state.operation_id == load_id &&
           state.snapshot->kind() == SnapshotKind::Selecting;
}

// Ends a listing of a record kind at once: nothing is listed for it.
void end_record_kind_listing(const SharedWorkflow& workflow, std::uint64_t operation_id) {
    // The state is left unchanged and the snapshot is rebuilt from it, so the screen returns to
    // the selection.
    finish_operation(workflow, operation_id, [](WorkflowState& state) {
        return std::optional<SharedSnapshot>(build_snapshot(state));
    });
}

// Queued after an org load that asked for a listing: the source is copied under the lock, and only
// then is a LoadComponents operation begun, so nothing starts when the load was superseded or no
// source is chosen.
void load_components_after_orgs(const SharedWorkflow& workflow, std::uint64_t load_id,
                                const std::shared_ptr<SideSelectionSteps>& steps) {
    std::optional<SideSelection> source;
    {
        StateLock state(*workflow);
        if (!loaded_and_selecting(*state, load_id) || !state->source) {
            return;
        }
        source = state->source;
    }
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::LoadComponents, true, false, load_id);
    if (!context) {
        return;
    }
    // The state is read again under a fresh lock, because begin_operation ran without it.
    const std::uint64_t id = context->operation_id;
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> target;
    MetadataType type;
    {
        StateLock state(*workflow);
        state->component_lists.clear(); // they belonged to the previous org list
        orgs = state->orgs;
        target = state->target;
        type = state->current_type;
    }
    // A record kind has no components to list, so the operation ends at once without a loading
    // screen or job.
    if (is_data_record_kind(type)) {
        end_record_kind_listing(workflow, id);
        return;
    }
    // The loading screen is published before the job is handed to start_after_cleanups, so it
    // shows while the worker lists.
    publish_snapshot(workflow, make_snapshot(LoadingComponentsScreen{orgs, *source, target}));
    start_after_cleanups(workflow, std::move(*context),
                         submit_load_components_body(workflow, id, *source, type, steps));
}

// Writes any pending endpoint save, then restores the remembered source and target aliases at most
// once, guarded by endpoints_restored.
void reselect_remembered_endpoints(const SharedWorkflow& workflow, std::uint64_t load_id,
                                   const std::shared_ptr<SideSelectionSteps>& steps) {
    bool applied = false;
    bool dirty = false;
    {
        StateLock state(*workflow);
        applied = state->endpoints_restored;
        // The flag is read and cleared together, so one request produces one save.
        dirty = std::exchange(state->endpoints_save_pending, false);
    }
    if (dirty) {
        // Passing false makes remember_endpoints actually write.
        remember_endpoints(*workflow, false);
    }
    if (applied) {
        return;
    }
    // The endpoint memory is read outside the state lock.
    const RememberedEndpoints remembered = workflow->ports().endpoint_memory->load();
    std::optional<OrgSummary> source;
    std::optional<OrgSummary> target;
    {
        StateLock state(*workflow);
        // A side the user already chose wins: restoration is marked done without changing
        // anything.
        if (state->source || state->target) {
            state->endpoints_restored = true;
            return;
        }
        // The flag stays false here, so a later successful load can still restore.
        if (state->orgs.empty() || !loaded_and_selecting(*state, load_id)) {
            return; // a later load tries again
        }
        state->endpoints_restored = true;
        // A remembered alias that the lookup does not resolve leaves that side unchosen.
        if (remembered.source_alias) {
            source = find_single_org_by_alias(state->orgs, *remembered.source_alias);
        }
        if (remembered.target_alias) {
            target = find_single_org_by_alias(state->orgs, *remembered.target_alias);
        }
    }
    // Without steps there is no way to apply a selection, although restoration is already marked
    // done.
    if (!steps) {
        return;
    }
    // The target is selected before the source, each tagged with load_id.
    if (target) {
        steps->select_target_side(workflow, *target, load_id);
    }
    if (source) {
        steps->select_source_side(workflow, *source, load_id);
    }
}

// Runs in the listing's completion: it stores the components under the type's inventory_source key
// and lets steps reconcile the existing selection with them first.
void load_components_completion(const SharedWorkflow& workflow, std::uint64_t operation_id,
                                const std::string& label, const ComponentListing& listing,
                                MetadataType type, bool source_is_org,
                                const std::shared_ptr<SideSelectionSteps>& steps) {
    finish_operation(workflow, operation_id, [&](WorkflowState& state) {
        // A listing of a source that is no longer chosen is dropped, and the operation ends
        // rather than keeping the loading screen until the user cancels it.
        if (current_source_label(state) != label) {
            return std::optional<SharedSnapshot>(build_snapshot(state));
        }
        if (steps) {
            steps->reconcile_selection_with_listing(state, type, listing.components, source_is_org);
        }
        state.component_lists[type.descriptor().inventory_source] = listing.components;
        // A finished listing marks the selection as complete, which load_orgs_completion reads to
        // decide whether to drop the source.
        state.selection_incomplete = false;
        // The files a repository's listing left out are named on the screen that lists the rest.
        std::optional<std::string> left_out;
        if (!listing.warnings.empty()) {
            // Warnings are joined one per line; for example, the warnings "a" and "b" become
            // "a\nb".
            left_out = fmt::format("{}", fmt::join(listing.warnings, "\n"));
        }
        return std::optional<SharedSnapshot>(build_snapshot(state, std::move(left_out)));
    });
}

} // namespace

// Saves the aliases of whichever sides are orgs; git sides and unset sides leave their alias
// empty. With restoring set, nothing is written.
void remember_endpoints(Workflow& workflow, bool restoring) {
    if (restoring) {
        return;
    }
    // memory_lock keeps saves in order, while the state lock is held only long enough to copy the
    // aliases.
    std::lock_guard memory(workflow.memory_lock);
    RememberedEndpoints endpoints;
    {
        StateLock state(workflow);
        if (state->source && state->source->is_org()) {
            endpoints.source_alias = state->source->as_org().alias;
        }
        if (state->target && state->target->is_org()) {
            endpoints.target_alias = state->target->as_org().alias;
        }
    }
    (void)workflow.ports().endpoint_memory->save(endpoints);
}

// Worker-side org load. On success the completion is posted first, then up to three follow-ups are
// queued on the UI dispatcher in a fixed order: component listing, endpoint restoration, then the
// record field check.
void load_orgs_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                    bool list_components_after, std::shared_ptr<SideSelectionSteps> steps) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::vector<OrgSummary>> orgs =
        guarded_call([&] { return workflow->app_service().load_orgs(*cancel); });
    // A failed load completes with the error and queues no follow-ups.
    if (!orgs) {
        complete_operation(workflow, operation_id, std::move(orgs.error()));
        return;
    }
    TaskExecutor& ui = *workflow->ports().ui_dispatcher;
    // The list is moved into the completion, which owns it from here.
    post_completion(workflow, operation_id, [workflow, operation_id, orgs = std::move(*orgs)]() {
        load_orgs_completion(workflow, operation_id, orgs);
    });
    // A refused follow-up is dropped; the next one is still offered.
    if (list_components_after) {
        (void)ui.execute([workflow, operation_id, steps]() {
            load_components_after_orgs(workflow, operation_id, steps);
        });
    }
    (void)ui.execute([workflow, operation_id, steps]() {
        reselect_remembered_endpoints(workflow, operation_id, steps);
    });
    (void)ui.execute([workflow, steps]() {
        if (steps) {
            steps->start_record_field_check(workflow);
        }
    });
}

// Begins a component listing for a newly chosen source. It returns the new operation id, or
// nullopt when the operation cannot begin or the current type is a record kind.
std::optional<std::uint64_t> begin_load_components(const SharedWorkflow& workflow,
                                                   SideSelection source,
                                                   std::shared_ptr<SideSelectionSteps> steps) {
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::LoadComponents, true, false);
    if (!context) {
        return std::nullopt;
    }
    const std::uint64_t id = context->operation_id;
    std::vector<OrgSummary> orgs;
    std::optional<SideSelection> target;
    MetadataType type;
    {
        StateLock state(*workflow);
        orgs = state->orgs;
        target = state->target;
    }
    {
        StateLock state(*workflow);
        type = state->current_type;
    }
    // As in load_components_after_orgs, a record kind ends the operation without a loading screen.
    if (is_data_record_kind(type)) {
        end_record_kind_listing(workflow, id);
        return std::nullopt;
    }
    publish_snapshot(workflow, make_snapshot(LoadingComponentsScreen{std::move(orgs), source,
                                                                     std::move(target)}));
    start_after_cleanups(
        workflow, std::move(*context),
        submit_load_components_body(workflow, id, std::move(source), type, std::move(steps)));
    return id;
}

// Wraps the listing in a Job that owns copies of its inputs, so it can run after the caller
// returns. submit_body receives kTaskRejectedText as its failure text.
Job submit_load_components_body(SharedWorkflow workflow, std::uint64_t operation_id,
                                SideSelection source, MetadataType type,
                                std::shared_ptr<SideSelectionSteps> steps) {
    return [workflow = std::move(workflow), operation_id, source = std::move(source), type,
            steps = std::move(steps)]() mutable {
        submit_body(
            workflow, operation_id,
            [workflow, operation_id, source = std::move(source), type, steps]() {
                load_components_body(workflow, operation_id, source, type, steps);
            },
            kTaskRejectedText);
    };
}

// Worker-side listing. The source's label is computed here and captured, so the completion can
// tell whether the user has since chosen another source.
void load_components_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          const SideSelection& source, MetadataType type,
                          std::shared_ptr<SideSelectionSteps> steps) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<ComponentListing> listing = guarded_call(
        [&] { return workflow->app_service().list_type_components(source, type, *cancel); });
    // A failed listing completes the operation with the error and posts nothing.
    if (!listing) {
        complete_operation(workflow, operation_id, std::move(listing.error()));
        return;
    }
    post_completion(
        workflow, operation_id,
        [workflow, operation_id, label = listing_side_label(source), listing = std::move(*listing),
         type, is_org = source.is_org(), steps = std::move(steps)]() {
            load_components_completion(workflow, operation_id, label, listing, type, is_org, steps);
        });
}

} // namespace wrenfold

namespace wrenfold {
namespace {

// Ends the operation on the selection screen with the failure text (already sanitised).
void fail_on_selection_screen(const SharedWorkflow& workflow, std::uint64_t operation_id,
                              std::string text) {
    // The text is applied inside the posted completion, so the state change happens where other
    // completions make theirs.
    post_completion(workflow, operation_id, [workflow, operation_id, text = std::move(text)]() {
        finish_operation(workflow, operation_id, [&](WorkflowState& state) {
            return std::optional<SharedSnapshot>(build_snapshot(state, text));
        });
    });
}

} // namespace

// Registers the alias, then reloads the orgs under the same cancel check; a failure in either
// leaves the user on the selection screen with failure_details text.
void create_org_alias_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                           std::string alias, std::string instance_url,
                           std::vector<OrgSummary> orgs, OrgSide side,
                           std::shared_ptr<SideSelectionSteps> steps) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::string> registered = guarded_call([&] {
        return workflow->app_service().create_org_alias(alias, instance_url, orgs, *cancel);
    });
    if (!registered) {
        fail_on_selection_screen(workflow, operation_id,
                                 failure_details(*workflow, operation_id, registered.error()));
        return;
    }
    AppResult<std::vector<OrgSummary>> reloaded =
        guarded_call([&] { return workflow->app_service().load_orgs(*cancel); });
    if (!reloaded) {
        fail_on_selection_screen(workflow, operation_id,
                                 failure_details(*workflow, operation_id, reloaded.error()));
        return;
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, orgs = std::move(*reloaded),
                     registered = std::move(*registered), side, steps = std::move(steps)]() {
                        std::optional<OrgSummary> chosen;
                        const bool ended =
                            finish_operation(workflow, operation_id, [&](WorkflowState& state) {
                                state.orgs = orgs;
                                // The lookup uses the alias the service returned, not the one that
                                // was requested.
                                chosen = find_single_org_by_alias(state.orgs, registered);
                                return std::optional<SharedSnapshot>(build_snapshot(state));
                            });
                        // A completion whose operation did not end here, or that has no steps,
                        // only stores the list.
                        if (!ended || !steps) {
                            return;
                        }
                        // The login worked but its alias is not (or not once) in the new list:
                        // the side stays unchosen, and the user is told so.
                        if (!chosen) {
                            publish_error_message(workflow, std::string(side == OrgSide::Source
                                                                            ? kSelectSourceText
                                                                            : kSelectTargetText));
                            return;
                        }
                        // The new org is chosen for the side the alias was created from, tagged
                        // with this operation's id.
                        if (side == OrgSide::Source) {
                            steps->select_source_side(workflow, *chosen, operation_id);
                        } else {
                            steps->select_target_side(workflow, *chosen, operation_id);
                        }
                    });
}

// Either applies or only inspects the preparation of the source and target orgs, depending on
// apply; both return a report of the same type.
void org_preparation_body(const SharedWorkflow& workflow, std::uint64_t operation_id,
                          std::string source_alias, std::string target_alias, bool apply) {
    const std::unique_ptr<CancelCheck> cancel = cancellation_for(*workflow, operation_id);
    AppResult<std::shared_ptr<const OrgPreparationReport>> report = guarded_call([&] {
        AppService& app = workflow->app_service();
        return apply ? app.apply_org_preparation(source_alias, target_alias, *cancel)
                     : app.inspect_org_preparation(source_alias, target_alias, *cancel);
    });
    if (!report) {
        fail_on_selection_screen(workflow, operation_id,
                                 failure_details(*workflow, operation_id, report.error()));
        return;
    }
    post_completion(workflow, operation_id,
                    [workflow, operation_id, report = std::move(*report)]() {
                        // The report is passed to build_snapshot as its fourth argument, so the
                        // selection screen shows it.
                        finish_operation(workflow, operation_id, [&](WorkflowState& state) {
                            return std::optional<SharedSnapshot>(
                                build_snapshot(state, std::nullopt, std::nullopt, report));
                        });
                    });
}

} // namespace wrenfold
