/*
 * Installs new screens into the workflow state and carries them to the listeners. publish_state
 * swaps in the snapshot and raises the version under the lock, then returns a StateChange.
 * publish_snapshot takes the lock for that step and hands the change to notify_listeners, which
 * posts deliver_state_change to the UI dispatcher. Delivery retakes the lock only to check that
 * the change is still current, then calls the listeners without the lock. build_snapshot and
 * listed_components turn the state into the selection screen.
 */
#include "workflow/state_publication.h"

namespace wrenfold {

StateChange current_state_change(WorkflowState& state) {
    StateChange change;
    // The listeners are copied as shared pointers, so they stay valid and callable after the lock
    // is released.
    change.listeners.reserve(state.listeners.size());
    for (const auto& entry : state.listeners) {
        change.listeners.push_back(entry.second);
    }
    change.snapshot = state.snapshot;
    change.state_version = state.state_version;
    change.operation_name = operation_kind_name(state.running_kind);
    change.operation_id = shown_operation_id(state);
    return change;
}

StateChange publish_state(WorkflowState& state, SharedSnapshot snapshot) {
    SharedSnapshot replaced = std::exchange(state.snapshot, std::move(snapshot));
    // The version rises on every publication, even when the same snapshot is installed again. That
    // is how delivery tells two publications of one screen apart.
    ++state.state_version;
    StateChange change = current_state_change(state);
    change.replaced = std::move(replaced);
    return change;
}

std::vector<ComponentSummary> listed_components(const WorkflowState& state) {
    const MetadataType type = state.current_type;
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return {};
    }
    const auto listing = state.component_lists.find(type.descriptor().inventory_source);
    if (listing == state.component_lists.end()) {
        return {};
    }
    // Types that share one listing each see only their own objects.
    std::vector<ComponentSummary> components;
    for (const ComponentSummary& component : listing->second) {
        if (accepts_object_name(type, component.api_name)) {
            components.push_back(component);
        }
    }
    return components;
}

SharedSnapshot build_snapshot(const WorkflowState& state, std::optional<std::string> error_message,
                              std::optional<ImportResult> import_result,
                              std::shared_ptr<const OrgPreparationReport> org_preparation) {
    SelectingScreen screen;
    screen.orgs = state.orgs;
    screen.source = state.source;
    screen.target = state.target;
    screen.current_type = state.current_type;
    screen.components = listed_components(state);
    // With nothing selected, the manifest stays absent rather than empty.
    if (!state.selection.empty()) {
        screen.manifest = state.selection;
    }
    screen.error_message = std::move(error_message);
    screen.import_result = std::move(import_result);
    screen.org_preparation = std::move(org_preparation);
    screen.record_field_status = state.record_field_status;
    return make_snapshot(std::move(screen));
}

void publish_snapshot(const SharedWorkflow& workflow, SharedSnapshot snapshot) {
    StateChange change;
    {
        StateLock state(*workflow);
        // A closed workflow keeps its last snapshot, and nothing is posted.
        if (state->closed) {
            return;
        }
        change = publish_state(*state, std::move(snapshot));
    }
    notify_listeners(workflow, std::move(change));
}

void notify_listeners(const SharedWorkflow& workflow, StateChange change) {
    // The old snapshot is released here, outside the lock, so the posted closure does not keep it
    // alive.
    change.replaced.reset();
    auto refused =
        workflow->ports().ui_dispatcher->execute([workflow, change = std::move(change)]() mutable {
            deliver_state_change(*workflow, std::move(change));
        });
    // A refused delivery is dropped: the client sees the state at its next read or change.
    (void)refused;
}

void deliver_state_change(Workflow& workflow, StateChange change) {
    change.replaced.reset();
    {
        StateLock state(workflow);
        // Stale when closed or when a later publication raised the version. For example, one
        // snapshot published at version 5 and again at 6: the first change still points to the
        // same snapshot, but its version differs, so it is dropped.
        const bool current = !state->closed && change.state_version == state->state_version &&
                             change.snapshot == state->snapshot;
        if (!current) {
            return;
        }
    }
    // This runs outside the lock, so listeners may read the state.
    for (const auto& listener : change.listeners) {
        listener->on_state_changed(change.snapshot, change.operation_name, change.operation_id);
    }
}

} // namespace wrenfold
