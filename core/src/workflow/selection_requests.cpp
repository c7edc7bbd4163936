/*
 * Serves the selection screen's requests: loading orgs, choosing the source and target sides,
 * switching the metadata type, and checking record fields for a pair of orgs. Each request reads
 * and writes the shared WorkflowState only under StateLock. It builds a StateChange while the lock
 * is held and notifies listeners after releasing it. Choosing a source begins a LoadComponents
 * operation whose listing body runs after pending cleanups. RequestSideSteps hands these same
 * choose and prune steps to the org-loading follow-ups; its restoring flag ties a reselection to
 * an expected operation id. Record-field checks run on the secondary executor, tagged with a check
 * id and a cancel token so that a stale result is dropped.
 */
#include "workflow/selection_requests.h"

#include <algorithm>
#include <utility>

#include "platform/system_path.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// A git side's folder goes to git and to the file system as a C string: a NUL inside it would
// silently name another folder. Such a side is refused with the reason, where it is chosen.
std::optional<std::string> git_path_refusal(const WorkflowEndpoint& endpoint) {
    // Org sides carry only an alias and are never refused here.
    if (!endpoint.is_git()) {
        return std::nullopt;
    }
    // platform::system_path fails on a folder that cannot be passed on as a C string, and its
    // error text becomes the message shown. The test sees "path contains an interior NUL" for
    // "/repo\0/x".
    if (auto checked = platform::system_path(platform::path_from_text(endpoint.as_git().path));
        !checked) {
        return checked.error().text();
    }
    return std::nullopt;
}

// Record kinds are never listed and never kept in the selection. choose_source ends their
// operation at once, store_current_selection erases their entry, and select_metadata_type switches
// to them without a listing.
bool is_record_kind(MetadataType type) {
    return type.tag() == MetadataType::Tag::DataRecord;
}

// Reads state->snapshot, so every caller holds the lock while calling it.
bool shows(const WorkflowState& state, SnapshotKind kind) {
    return state.snapshot->kind() == kind;
}

// Adapter handed to the org-loading follow-ups so they pick sides, start the record-field check
// and prune the selection through this file's functions. Each instance fixes one restoring flag.
// Only when it is set does the follow-up's expected operation id reach choose_source or
// choose_target, so a plain instance makes unconditional choices.
class RequestSideSteps final : public SideSelectionSteps {
public:
    explicit RequestSideSteps(bool restoring) : restoring_(restoring) {}

    void select_source_side(const SharedWorkflow& workflow, const OrgSummary& org,
                            std::optional<std::uint64_t> expected_id) override {
        // The org is chosen again by its alias, so it goes through resolve_endpoint, and an alias
        // shared by two orgs is refused here as well.
        choose_source(workflow, WorkflowEndpoint::org(org.alias), restoring_,
                      restoring_ ? expected_id : std::nullopt);
    }
    void select_target_side(const SharedWorkflow& workflow, const OrgSummary& org,
                            std::optional<std::uint64_t> expected_id) override {
        choose_target(workflow, WorkflowEndpoint::org(org.alias), restoring_,
                      restoring_ ? expected_id : std::nullopt);
    }
    // Qualified so that it calls the free function instead of recursing into this override.
    void start_record_field_check(const SharedWorkflow& workflow) override {
        wrenfold::start_record_field_check(workflow);
    }
    void reconcile_selection_with_listing(WorkflowState& state, MetadataType listed_type,
                                          const std::vector<ComponentSummary>& listing,
                                          bool source_is_org) override {
        prune_selection_after_listing(state, listed_type, listing, source_is_org);
    }

private:
    bool restoring_;
};

// Returns the LoadOrgs operation id. Returns nullopt when begin_operation refuses the start (the
// test shows this while a deployment runs); in that case no state or screen changes.
std::optional<std::uint64_t> start_load_orgs(const SharedWorkflow& workflow, bool new_comparison) {
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::LoadOrgs, true, new_comparison);
    if (!context) {
        return std::nullopt;
    }
    // A new comparison forgets the scenario choices before the loading screen is shown; a plain
    // reload keeps them.
    if (new_comparison) {
        StateLock state(*workflow);
        state->scenario_choices.reset();
    }
    publish_snapshot(workflow, make_snapshot(LoadingOrgsScreen{}));
    const std::uint64_t id = context->operation_id;
    // A plain reload asks the body to list the source's components again; a new comparison does
    // not.
    const bool reload_source_components = !new_comparison;
    // The body is submitted only once earlier cleanups have run. If the executor refuses it,
    // kTaskRejectedText is the failure text. Both lambdas hold the shared workflow, which keeps it
    // alive until the body ends.
    start_after_cleanups(workflow, std::move(*context), [workflow, id, reload_source_components] {
        submit_operation_body(
            workflow, id,
            [workflow, id, reload_source_components] {
                // The default steps are restoring ones, so reselecting the remembered sides holds
                // only while operation `id` is still the current one.
                load_orgs_body(workflow, id, reload_source_components, selection_steps());
            },
            kTaskRejectedText);
    });
    return id;
}

} // namespace

// Both deploy kinds count. Any other running kind, loads included, leaves the side and type
// requests open.
bool deployment_running(const WorkflowState& state) {
    return state.running_kind == OperationKind::Deploy ||
           state.running_kind == OperationKind::QuickDeploy;
}

std::shared_ptr<SideSelectionSteps> selection_steps(bool as_restoring) {
    return std::make_shared<RequestSideSteps>(as_restoring);
}

// Example: with orgs dev, prod, twin, twin, the alias "twin" gives nullopt because it is
// ambiguous. "Prod" also gives nullopt because the compare is exact and case-sensitive. "prod"
// gives prod's entry.
std::optional<SideSelection> resolve_endpoint(const std::vector<OrgSummary>& orgs,
                                              WorkflowEndpoint endpoint) {
    if (endpoint.is_git()) {
        // A git endpoint needs no lookup in the org list and is moved out as it is.
        return SideSelection{std::move(std::get<RepositoryEndpoint>(endpoint.side))};
    }
    const std::string& alias = endpoint.as_org().alias;
    const OrgSummary* found = nullptr;
    // The whole list is scanned instead of stopping at the first match, so a second entry with the
    // same alias is found.
    for (const OrgSummary& org : orgs) {
        if (org.alias == alias) {
            if (found != nullptr) {
                return std::nullopt; // ambiguous
            }
            found = &org;
        }
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return SideSelection{*found};
}

// Only the message is passed in; the rest of the snapshot's content comes from the state through
// build_snapshot.
StateChange publish_selection_screen(WorkflowState& state, std::optional<std::string> message) {
    return publish_state(state, build_snapshot(state, std::move(message)));
}

// Takes the lock itself, so callers must not hold it. A closed workflow gets no message and no
// notification.
void publish_error_message(const SharedWorkflow& workflow, std::string message) {
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed) {
            return;
        }
        // The reviewing screen is copied and republished with the message, so its rows and session
        // stay as they were.
        if (const auto* review = std::get_if<ReviewingScreen>(&state->snapshot->screen)) {
            ReviewingScreen screen = *review;
            screen.error_message = std::move(message);
            change = publish_state(*state, make_snapshot(std::move(screen)));
        } else {
            change = publish_selection_screen(*state, std::move(message));
        }
    }
    // Listeners are notified only after the lock is released.
    notify_listeners(workflow, std::move(change));
}

// Returns the LoadComponents operation id when a listing was started. It returns nullopt when any
// of these holds: the git folder is refused, the workflow is closed, a deployment runs, the alias
// is unknown or ambiguous, the operation cannot begin, or the current type is a record kind.
std::optional<std::uint64_t> choose_source(const SharedWorkflow& workflow,
                                           WorkflowEndpoint endpoint, bool restoring,
                                           std::optional<std::uint64_t> expected_id) {
    if (auto refusal = git_path_refusal(endpoint)) {
        publish_error_message(workflow, std::move(*refusal));
        return std::nullopt;
    }
    std::optional<SideSelection> resolved;
    {
        StateLock state(*workflow);
        // A closed workflow or a running deployment refuses silently: no message is published and
        // nothing is stored.
        if (state->closed || deployment_running(*state)) {
            return std::nullopt;
        }
        // Resolved under the lock because the org list lives in the state.
        resolved = resolve_endpoint(state->orgs, std::move(endpoint));
    }
    // An unresolved alias leaves the stored source as it was and shows kSelectSourceText.
    if (!resolved) {
        publish_error_message(workflow, std::string(kSelectSourceText));
        return std::nullopt;
    }
    std::optional<std::uint64_t> result;
    // The refusal is checked before the side is stored: a refused start changes nothing.
    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::LoadComponents, true, false,
                        restoring ? expected_id : std::nullopt);
    if (context) {
        const std::uint64_t id = context->operation_id;
        std::vector<OrgSummary> orgs;
        std::optional<SideSelection> target;
        MetadataType type;
        {
            StateLock state(*workflow);
            // The new source replaces the old one together with the old source's component lists
            // and ticked names; selection_incomplete is reset with them.
            state->source = resolved;
            state->selection_incomplete = false;
            state->component_lists.clear();
            state->selection.clear();
            // These copies are taken under the lock so they can feed the loading screen and the
            // listing after the lock is released.
            orgs = state->orgs;
            target = state->target;
            type = state->current_type;
        }
        // A listable type shows the loading screen with both sides and submits the listing body
        // after cleanups. Only this branch yields an id.
        if (!is_record_kind(type)) {
            publish_snapshot(workflow, make_snapshot(LoadingComponentsScreen{
                                           std::move(orgs), *resolved, std::move(target)}));
            start_after_cleanups(
                workflow, std::move(*context),
                submit_load_components_body(workflow, id, *resolved, type, selection_steps()));
            result = id;
        } else {
            // A record kind lists nothing: the operation ends at once, and the released
            // sessions are let go here, their workspaces removed by their last holder.
            StateChange change;
            {
                StateLock state(*workflow);
                // The operation is ended only if it is still the current one. A newer operation or
                // a closed workflow leaves the state as it is, and nothing is published.
                if (!state->closed && state->operation_id == id) {
                    end_operation_locked(*workflow, *state);
                    change = publish_selection_screen(*state, std::nullopt);
                }
            }
            // The context is dropped only after the lock above has been released.
            context.reset();
            if (change.snapshot) {
                notify_listeners(workflow, std::move(change));
            }
        }
    }
    // These run whether or not an operation began, so a changed pair of orgs gets checked and the
    // endpoints get remembered. With restoring set, the test shows that nothing is saved back.
    start_record_field_check(workflow);
    remember_endpoints(*workflow, restoring);
    return result;
}

// Chooses the target without starting an operation: the side is stored, the screen is republished
// and the record-field check is started. Only the Selecting and LoadingComponents screens accept a
// target.
void choose_target(const SharedWorkflow& workflow, WorkflowEndpoint endpoint, bool restoring,
                   std::optional<std::uint64_t> expected_id) {
    const auto on_target_screen = [](const WorkflowState& state) {
        return shows(state, SnapshotKind::Selecting) ||
               shows(state, SnapshotKind::LoadingComponents);
    };
    {
        StateLock state(*workflow);
        // Checked once before the git checks, so a closed workflow or another screen skips branch
        // validation. It is checked again after them, because the state can change while the lock
        // is not held.
        if (state->closed || !on_target_screen(*state)) {
            return;
        }
    }
    if (auto refusal = git_path_refusal(endpoint)) {
        publish_error_message(workflow, std::move(*refusal));
        return;
    }
    std::optional<std::string> message;
    // Only a git target's branch is validated. A returned text means the branch is refused; the
    // text is shown instead of a choice and the previous target is kept (a bare repository in the
    // test).
    if (endpoint.is_git()) {
        AppResult<std::optional<std::string>> checked =
            [&]() -> AppResult<std::optional<std::string>> {
            // A thrown exception becomes an AppError through app_error_from_abort, so it is
            // reported like a failed result.
            try {
                return workflow->app_service().validate_branch_name(endpoint);
            } catch (...) {
                return std::unexpected(app_error_from_abort(std::current_exception()));
            }
        }();
        if (!checked) {
            // Checked before any operation begins: logged under whichever one is open.
            message = failure_details(*workflow,
                                      session_log_open_operation(*workflow->ports().session_log),
                                      checked.error());
        } else {
            message = std::move(*checked);
        }
    }
    StateChange change;
    bool remember = false;
    {
        StateLock state(*workflow);
        if (state->closed) {
            return;
        }
        // When restoring, the choice holds only while the expected loadOrgs operation is the
        // current one and no target has been chosen in the meantime. A target picked during the
        // load is therefore kept.
        if (!on_target_screen(*state) ||
            (restoring && (state->operation_id != expected_id || state->target))) {
            // nothing chosen, nothing remembered
        } else if (message) {
            // A refusal text from the branch check is shown, and the old target stays.
            change = publish_selection_screen(*state, std::move(message));
        } else if (std::optional<SideSelection> resolved =
                       resolve_endpoint(state->orgs, std::move(endpoint))) {
            state->target = std::move(resolved);
            // While the source is still being listed, the loading screen is rebuilt with the new
            // target and the source it already shows; otherwise the selection screen is
            // republished.
            if (const auto* loading =
                    std::get_if<LoadingComponentsScreen>(&state->snapshot->screen)) {
                change = publish_state(*state, make_snapshot(LoadingComponentsScreen{
                                                   state->orgs, loading->source, state->target}));
            } else {
                change = publish_selection_screen(*state, std::nullopt);
            }
            // Endpoints are remembered only when a target was actually stored.
            remember = true;
        } else {
            // An unknown or ambiguous org alias keeps the old target and shows kSelectTargetText.
            change = publish_selection_screen(*state, std::string(kSelectTargetText));
        }
    }
    if (change.snapshot) {
        notify_listeners(workflow, std::move(change));
    }
    // Runs even when nothing was chosen; start_record_field_check returns early when the pair is
    // unchanged.
    start_record_field_check(workflow);
    if (remember) {
        remember_endpoints(*workflow, restoring);
    }
}

// Example from the test: leaving CustomField with Account, Setting__mdt and Alert__e stores all
// three under CustomField, and the CustomObject entry becomes Account alone.
void store_current_selection(NameSelection& selection, MetadataType type, NameSet names) {
    if (is_record_kind(type)) {
        selection.erase(type);
        return;
    }
    // An empty tick list removes the type's entry instead of storing an empty set, so the
    // selection never holds an empty entry for the type being left.
    if (!names.empty()) {
        selection[type] = std::move(names);
    } else {
        selection.erase(type);
    }
    sync_object_selection_from_fields(selection, type);
}

// A name is kept when the listing shows it. From a git listing, names the listed type would never
// accept are also kept, since that listing says nothing about them. Example from the test, with a
// CustomObject listing showing only Account. From an org: CustomField Account, Gone__c becomes
// Account; CustomMetadataType Old__mdt empties and is erased; ApexClass Keep is untouched because
// it comes from another source. From git: CustomObject Account, Gone__c, Old__mdt keeps Account
// and Old__mdt.
void prune_selection_after_listing(WorkflowState& state, MetadataType listed_type,
                                   const std::vector<ComponentSummary>& listing, bool from_org) {
    const InventorySource source = listed_type.descriptor().inventory_source;
    // The views point into `listing`, which outlives the loop.
    std::set<std::string_view> listed;
    for (const ComponentSummary& component : listing) {
        listed.insert(component.api_name);
    }
    for (auto entry = state.selection.begin(); entry != state.selection.end();) {
        // Entries listed through another inventory source are left alone.
        if (!is_listed_through(entry->first, source)) {
            ++entry;
            continue;
        }
        entry->second = entry->second.filtered([&](std::string_view name) {
            if (listed.contains(name)) {
                return true;
            }
            // A git listing of one type cannot speak for names its filter would never list.
            return !from_org && !accepts_object_name(listed_type, name);
        });
        // An emptied entry is erased. erase returns the next iterator, so the loop advances either
        // way.
        entry = entry->second.empty() ? state.selection.erase(entry) : std::next(entry);
    }
}

// Unlike publish_selection_screen, this keeps the shown error message, import result and org
// preparation report. Off the selection screen nothing is built.
std::optional<StateChange> republish_selection_screen(WorkflowState& state) {
    const auto* screen = std::get_if<SelectingScreen>(&state.snapshot->screen);
    if (screen == nullptr) {
        return std::nullopt;
    }
    return publish_state(state, build_snapshot(state, screen->error_message, screen->import_result,
                                               screen->org_preparation));
}

namespace {

// Runs on the UI dispatcher. A result whose check id is no longer current is dropped, because a
// newer check has started or the pair has ended.
void apply_record_field_result(const SharedWorkflow& workflow, std::uint64_t check_id,
                               RecordFieldStatus status) {
    std::optional<StateChange> change;
    {
        StateLock state(*workflow);
        if (state->closed || state->record_field_check_id != check_id) {
            return;
        }
        // The finished check's token is released before the status is stored.
        state->record_field_token.reset();
        state->record_field_status = status;
        change = republish_selection_screen(*state);
    }
    if (change) {
        deliver_state_change(*workflow, std::move(*change));
    }
}

void run_record_field_check(const SharedWorkflow& workflow, const std::string& source_alias,
                            const std::string& target_alias,
                            const std::shared_ptr<CancelToken>& token, std::uint64_t check_id) {
    // An error result or an exception leaves the status Unavailable; only a successful answer maps
    // to Present or Missing.
    RecordFieldStatus status = RecordFieldStatus::Unavailable;
    try {
        // Only the check's own token: the check does not belong to the running operation.
        const OperationCancelCheck cancel(token, nullptr);
        AppResult<RecordFieldPresence> presence =
            workflow->app_service().compare_record_fields(source_alias, target_alias, cancel);
        if (presence) {
            status = *presence == RecordFieldPresence::Present ? RecordFieldStatus::Present
                                                               : RecordFieldStatus::Missing;
        }
    } catch (...) {
        status = RecordFieldStatus::Unavailable;
    }
    // The result is posted in every outcome, so the Checking status gets replaced.
    post_record_field_result(workflow, check_id, status);
}

} // namespace

// execute hands back the job when the dispatcher refuses it. The status is then written to the
// state directly, with the same check-id guard, but no screen is republished.
void post_record_field_result(const SharedWorkflow& workflow, std::uint64_t check_id,
                              RecordFieldStatus status) {
    std::optional<Job> refused = workflow->ports().ui_dispatcher->execute(
        [workflow, check_id, status] { apply_record_field_result(workflow, check_id, status); });
    if (!refused) {
        return;
    }
    // The refused job, and the workflow it captured, is destroyed before the lock is taken.
    refused.reset();
    StateLock state(*workflow);
    if (!state->closed && state->record_field_check_id == check_id) {
        state->record_field_token.reset();
        state->record_field_status = status;
    }
}

// A pair of org sides starts one check; any other combination cancels and clears a previous one.
// The check id is bumped in both cases, so a late result from the old check is dropped.
void start_record_field_check(const SharedWorkflow& workflow) {
    if (!workflow->app_service().supports_endpoint_inspection()) {
        return;
    }
    std::optional<StateChange> change;
    std::shared_ptr<CancelToken> token;
    std::uint64_t check_id = 0;
    std::pair<std::string, std::string> pair;
    {
        StateLock state(*workflow);
        if (state->closed) {
            return;
        }
        // Only two org sides are checked; a git side at either end ends the pair.
        const bool orgs =
            state->source && state->source->is_org() && state->target && state->target->is_org();
        if (!orgs) {
            // Clearing happens only if a status or a pair was set; otherwise the screen is left
            // alone and no one is notified.
            if (state->record_field_status || state->record_field_pair) {
                if (auto old = std::exchange(state->record_field_token, nullptr)) {
                    old->set();
                }
                ++state->record_field_check_id;
                state->record_field_status.reset();
                state->record_field_pair.reset();
                change = republish_selection_screen(*state);
            }
        } else {
            pair = {state->source->as_org().alias, state->target->as_org().alias};
            // Example: if dev/prod has already been checked or is in flight, choosing prod as the
            // target again keeps the pair and starts nothing. The test sees one call.
            if (state->record_field_pair == pair) {
                return; // this pair was checked, or is being checked
            }
            // Setting the old token cancels the running check. Its result is also stale because of
            // the id bump below.
            if (auto old = std::exchange(state->record_field_token, nullptr)) {
                old->set();
            }
            check_id = ++state->record_field_check_id;
            token = std::make_shared<CancelToken>();
            state->record_field_token = token;
            // Checking is shown before the job is queued.
            state->record_field_status = RecordFieldStatus::Checking;
            state->record_field_pair = pair;
            change = republish_selection_screen(*state);
        }
    }
    if (change) {
        notify_listeners(workflow, std::move(*change));
    }
    if (!token) {
        return;
    }
    // The aliases are copied into the job, so the job does not read the state.
    std::optional<Job> refused = workflow->ports().secondary_executor->execute(
        [workflow, source = pair.first, target = pair.second, token, check_id] {
            run_record_field_check(workflow, source, target, token, check_id);
        });
    // A refused job is reported as Unavailable through the normal result path.
    if (refused) {
        refused.reset();
        post_record_field_result(workflow, check_id, RecordFieldStatus::Unavailable);
    }
}

// ---- Requests ----

std::optional<std::uint64_t> Workflow::load_orgs() {
    // A plain reload, which lists the source's components again after the orgs load.
    return start_load_orgs(shared_from_this(), false);
}

// Starts over: the scenario choices are cleared and the source's components are not reloaded.
std::optional<std::uint64_t> Workflow::new_comparison() {
    return start_load_orgs(shared_from_this(), true);
}

std::optional<std::uint64_t> Workflow::select_source(WorkflowEndpoint endpoint) {
    return choose_source(shared_from_this(), std::move(endpoint), false, std::nullopt);
}

void Workflow::select_target(WorkflowEndpoint endpoint) {
    choose_target(shared_from_this(), std::move(endpoint), false, std::nullopt);
}

// Returns the listing operation id when the new type's inventory source must be listed, and
// nullopt otherwise. The ticks of the type being left are stored first.
std::optional<std::uint64_t> Workflow::select_metadata_type(MetadataType type, NameSet names) {
    const SharedWorkflow workflow = shared_from_this();
    // A non-selectable type is refused before the lock is taken; record kinds pass whatever their
    // selectable flag says.
    if (!is_record_kind(type) && !type.descriptor().selectable) {
        return std::nullopt;
    }
    StateChange change;
    {
        StateLock state(*workflow);
        if (state->closed || !shows(*state, SnapshotKind::Selecting) ||
            deployment_running(*state)) {
            return std::nullopt;
        }
        store_current_selection(state->selection, state->current_type, std::move(names));
        state->current_type = type;
        // A record kind, or a source that is already listed, only needs the screen republished.
        // Example: CustomMetadataType after CustomField shares the object catalogue, so no listing
        // runs.
        if (is_record_kind(type) ||
            state->component_lists.contains(type.descriptor().inventory_source)) {
            change = publish_selection_screen(*state, std::nullopt);
        }
    }
    if (change.snapshot) {
        notify_listeners(workflow, std::move(change));
        return std::nullopt;
    }
    // The source is read under a second lock; the type was already switched above.
    std::optional<SideSelection> source;
    {
        StateLock state(*workflow);
        source = state->source;
    }
    if (source) {
        // The listing is started with restoring steps.
        return begin_load_components(workflow, std::move(*source), selection_steps());
    }
    {
        StateLock state(*workflow);
        if (state->closed) {
            return std::nullopt;
        }
        // Without a source there is nothing to list, so the screen is republished with the new
        // type.
        change = publish_selection_screen(*state, std::nullopt);
    }
    notify_listeners(workflow, std::move(change));
    return std::nullopt;
}

} // namespace wrenfold
