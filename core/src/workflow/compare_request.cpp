/*
 * Checks a compare request, starts the compare operation, and when the operation finishes turns
 * its session into the comparison under review. `Workflow::compare` checks and stores the
 * selection under the state lock, publishes any refusal after the lock is released, begins the
 * operation, and shows the comparing screen. The comparison then runs after the workspace cleanups
 * on the operation's own thread and ends in `finish_compare`. The operation id and
 * `running_session` in the shared state decide whether a finished compare is still current. A
 * current compare becomes the reviewing screen, with a preselection taken from scenario choices by
 * `build_scenario_preselection`; a stale one is discarded.
 */
#include "workflow/compare_request.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "workflow/deploy_runs.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

// The same six characters that `isspace` accepts in the C locale, but without depending on the
// current locale.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Strips both ends, so "  00D1 " gives "00D1" and an all-blank id gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_white_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_white_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// `std::ranges::equal` answers false when the lengths differ. The cast to unsigned char keeps
// `tolower` defined for bytes above 127.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The first failing check of the compare request, in the order the user is told about them.
std::optional<std::string_view> failed_check(const WorkflowState& state,
                                             const NameSelection& selection) {
    if (!state.source) {
        return "Select a source org or git repository.";
    }
    if (!state.target) {
        return "Select a target org or git repository.";
    }
    // A selection made only of types with empty name lists counts as selecting nothing.
    if (std::ranges::none_of(selection, [](const auto& entry) { return !entry.second.empty(); })) {
        return "Select at least one component.";
    }
    // The org id checks apply only when both endpoints are orgs; any git endpoint skips them.
    if (state.source->is_org() && state.target->is_org()) {
        const std::string_view source_id = trimmed(state.source->as_org().org_id);
        const std::string_view target_id = trimmed(state.target->as_org().org_id);
        if (source_id.empty() || target_id.empty()) {
            return "Could not resolve the selected Salesforce org IDs.";
        }
        // Ids are compared trimmed and without regard to case, so " 00DAB" and "00dab " count as
        // the same org.
        if (equal_ignoring_ascii_case(source_id, target_id)) {
            return "Source and target must be different Salesforce orgs.";
        }
    }
    return std::nullopt;
}

std::string type_label(MetadataType type) {
    // Record types take their label from `plural_label_of`; every other type uses its descriptor's
    // plural label.
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return std::string(plural_label_of(type));
    }
    return std::string(type.descriptor().plural_label);
}

} // namespace

std::optional<ScenarioPreselection>
build_scenario_preselection(const std::optional<ScenarioChoices>& choices,
                            const std::vector<ComparisonRow>& rows) {
    // With no scenario choices, or none of the three that apply here, there is no preselection at
    // all. A scenario holding only Apex tests, for example, gives none.
    if (!choices ||
        (!choices->deploy_selection && !choices->permissions_mode && !choices->deploy_mode)) {
        return std::nullopt;
    }
    // Keys are looked up in a set built from the comparison rows instead of scanning the rows once
    // for each key.
    std::set<ComponentKey> present;
    for (const ComparisonRow& row : rows) {
        present.insert(row.key());
    }
    ScenarioPreselection preselection;
    if (choices->deploy_selection) {
        // The selection is a set, so the skipped messages come out in key order, one for each key
        // not found among the rows.
        for (const ComponentKey& key : *choices->deploy_selection) {
            if (present.contains(key)) {
                preselection.selected.insert(key);
            } else {
                preselection.unmatched.push_back(
                    fmt::format("Component '{}' of type {} from the scenario file was not found "
                                "in this comparison and was skipped.",
                                key.name, type_label(key.metadata_type)));
            }
        }
    }
    preselection.fls_mode = choices->permissions_mode;
    preselection.deploy_mode = choices->deploy_mode;
    return preselection;
}

void finish_compare(const SharedWorkflow& workflow, SessionRef session,
                    std::uint64_t operation_id) {
    StateChange change;
    SessionRef discarded;
    {
        StateLock state(*workflow);
        // The result is accepted only if the workflow is open, this is still the current
        // operation, and its session is the running one. Otherwise the session, if still marked
        // running, is detached here and thrown away after the lock is released.
        if (!state->closed && state->operation_id == operation_id &&
            state->running_session == session) {
            state->comparison_session = std::exchange(state->running_session, nullptr);
            state->target_fix_ledger.reset();
            end_operation_locked(*workflow, *state);
            ReviewingScreen screen;
            // The rows are collected before the preselection because only keys present in these
            // rows can be preselected.
            screen.rows = collect_rows_locked(*session);
            screen.preselection = build_scenario_preselection(state->scenario_choices, screen.rows);
            screen.session = session;
            change = publish_state(*state, make_snapshot(std::move(screen)));
        } else if (state->running_session == session) {
            discarded = std::exchange(state->running_session, nullptr);
        }
    }
    // Discarding and delivery both happen after the lock is released. `change.snapshot` is empty
    // when nothing was published.
    if (discarded) {
        discard_session_later(workflow, std::move(discarded), operation_id);
    }
    if (change.snapshot) {
        deliver_state_change(*workflow, std::move(change));
    }
}

// Returns the new operation id, or none when the workflow is closed, a deployment is running, the
// checks refuse, or `begin_operation` declines.
std::optional<std::uint64_t> Workflow::compare(CompareOptions options) {
    const SharedWorkflow workflow = shared_from_this();
    std::optional<std::string_view> refusal;
    CompareRequest request;
    NameSelection selection;
    {
        StateLock state(*workflow);
        if (state->closed || deployment_running(*state)) {
            return std::nullopt;
        }
        // The check runs on a copy so that a refused request leaves the stored selection as it
        // was.
        NameSelection candidate = state->selection;
        // The request's selection is not needed once stored: a large one is not copied again.
        store_current_selection(candidate, state->current_type,
                                std::move(options.current_selection));
        refusal = failed_check(*state, candidate);
        if (!refusal) {
            state->selection = std::move(candidate);
            request.source = *state->source;
            request.target = *state->target;
            selection = state->selection;
        }
    }
    if (refusal) {
        // The refusal is published after the state lock is released.
        publish_error_message(workflow, std::string(*refusal));
        return std::nullopt;
    }
    request.layout_mode = options.layout_mode;
    request.allow_best_effort_on_production = options.allow_best_effort_on_production;
    request.retry_unexpected_errors_alone = options.retry_unexpected_errors_alone;

    std::optional<OperationContext> context =
        begin_operation(workflow, OperationKind::Compare, true, false);
    if (!context) {
        return std::nullopt;
    }
    const std::uint64_t id = context->operation_id;
    // The comparing screen is shown before the comparison body is queued.
    publish_snapshot(workflow,
                     make_snapshot(ComparingScreen{request.source, request.target, selection}));
    // The lambdas capture their own copies of the request and selection, because the body runs
    // later on another thread after this call has returned.
    start_after_cleanups(workflow, std::move(*context), [workflow, id, request, selection] {
        submit_operation_body(
            workflow, id,
            [workflow, id, request, selection] {
                // The picked names are unpacked for the comparison on the operation's own
                // thread, not while the request that started it is answered.
                CompareRequest unpacked = request;
                unpacked.selection = to_component_selection(selection);
                compare_body(workflow, id, unpacked,
                             [](const SharedWorkflow& w, SessionRef session, std::uint64_t op) {
                                 finish_compare(w, std::move(session), op);
                             });
            },
            kTaskRejectedText);
    });
    return id;
}

} // namespace wrenfold
