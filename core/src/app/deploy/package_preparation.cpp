/*
 * Prepares a package's rows against the target before they are delivered. Layout element rows are
 * grouped by layout name, and the target's layouts are fetched in one retrieval. Each group is
 * merged into the target's document and replaced by one whole-layout row at the first element's
 * place. Tracking-only field rows get the target's field document with the source's two tracking
 * flags merged in. Each function checks for cancellation once, and only when it has rows to
 * prepare; every other problem becomes failed outcome rows, while the other rows pass through in
 * their order.
 */
#include "app/deploy/package_preparation.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/deploy/deploy_messages.h"
#include "domain/name_checks.h"
#include "metadata/field_reader.h"
#include "metadata/layout_reader.h"
#include "metadata/merging/layout_merger.h"
#include "metadata/merging/tracking_merger.h"

namespace wrenfold {
namespace {

// Only Layout rows are split into layout and element name. Rows of any other type, and Layout rows
// the split yields nothing for (the whole-layout rows the tests show passing through), count as
// plain rows.
std::optional<LayoutElementName> layout_element_of(const ComparisonRow& row) {
    if (row.metadata_type() != MetadataType::Layout) {
        return std::nullopt;
    }
    return split_layout_element_name(row.name());
}

// The failed outcome keeps the row's key and change, so an element row that was an Update is
// reported with an update operation.
ComponentOutcomeRow failure_of(const ComparisonRow& row, std::string message) {
    return make_outcome(row.key(), std::move(message), row.change, OutcomeStatus::Failed);
}

// The layout's element rows in row order, and where its merged row goes among the plain rows.
struct LayoutGroup {
    std::string layout_name;
    // Count of plain rows already kept when the layout's first element row was met, which is the
    // index in prepared.rows where its merged row goes. For example, rows A1, P1, B1 give A
    // position 0 and B position 1.
    std::size_t position = 0;
    std::vector<ComparisonRow> elements;
    // Parallel to elements: the kind and element name of each element row, handed to the merger as
    // the selection.
    std::vector<merging::SelectedLayoutElement> selected;
};

// Copies the first element row, so the merged row keeps that row's document path and other
// settings, then renames it to the whole layout and resets every per-element flag. The result is
// always a deployable full-scope Update, even when the elements were Adds, because a merge only
// happens for a layout the target already has.
ComparisonRow merged_layout_row(const ComparisonRow& first_element, const std::string& layout_name,
                                std::string merged_text) {
    ComparisonRow row = first_element;
    row.component.modify([&](ComponentDocument& document) {
        document.name = layout_name;
        document.metadata_type = MetadataType::Layout;
        document.text = std::move(merged_text);
    });
    row.change = RowChange::Update;
    row.scope = DeployScope::Full;
    row.deployable = true;
    row.edited = false;
    row.body_changed = false;
    row.definition_changed = false;
    row.block_reason.reset();
    row.required_by.reset();
    row.attribute_differences.clear();
    return row;
}

// The merged layout text, or the failure text every element row of the layout gets.
std::expected<std::string, std::string> merge_one_layout(const LayoutGroup& group,
                                                         const ComponentTexts& target_layouts) {
    // A layout missing from the retrieval fails before the source is read, so a group whose source
    // is also unreadable reports only the missing target.
    const auto target = target_layouts.find(group.layout_name);
    if (target == target_layouts.end()) {
        return std::unexpected(
            fmt::format("Layout '{}' is no longer present in the target and could not be updated.",
                        group.layout_name));
    }
    // The source layout is read from the first element row only; every element row of a layout is
    // expected to carry the same source layout text it was compared from.
    const RowDocument& source = group.elements.front().component;
    auto layout = read_layout_document(group.layout_name, source.text(), source->path);
    if (!layout) {
        return std::unexpected(fmt::format("Layout '{}' could not be read: {}", group.layout_name,
                                           format_field_read_error(layout.error())));
    }
    // The target's text is the base of the merge, so target bytes outside the selected elements
    // are kept; the tests check that a target comment survives.
    auto merged = merging::merge_layout(target->second, *layout, group.selected);
    if (!merged) {
        return std::unexpected(fmt::format("Layout '{}' could not be updated: {}",
                                           group.layout_name, merged.error().text()));
    }
    return std::move(*merged);
}

// An org side by the user name the comparison resolved, when it has one.
WorkflowEndpoint endpoint_by_username(const SideSelection& side, const std::string& username) {
    // An empty user name falls back to side_endpoint, which names an org by its alias.
    if (side.is_org() && !username.empty()) {
        return WorkflowEndpoint::org(username);
    }
    return side_endpoint(side);
}

} // namespace

WorkflowEndpoint side_endpoint(const SideSelection& side) {
    return side.is_org() ? WorkflowEndpoint::org(side.as_org().alias)
                         : WorkflowEndpoint::git(side.as_git());
}

WorkflowEndpoint deploy_target_endpoint(const ComparisonSession& comparison) {
    return endpoint_by_username(comparison.target, comparison.target_username);
}

WorkflowEndpoint deploy_source_endpoint(const ComparisonSession& comparison) {
    return endpoint_by_username(comparison.source, comparison.source_username);
}

std::string sanitized_first_message(const App& app, const AppError& error) {
    // An error without messages hands the sanitiser an empty view, so the reason is whatever it
    // makes of empty text.
    return app.sanitize_text(error.messages.empty() ? std::string_view{} : error.messages.front());
}

AppResult<LayoutPreparation> prepare_layout_element_rows(const App& app,
                                                         const ComparisonSession& comparison,
                                                         std::vector<ComparisonRow> rows,
                                                         const CancelCheck& cancel) {
    // A sorted set, so a layout with several element rows is requested once and the request lists
    // the names in order.
    std::set<std::string> layout_names;
    for (const ComparisonRow& row : rows) {
        if (auto element = layout_element_of(row)) {
            layout_names.insert(std::move(element->layout_name));
        }
    }
    LayoutPreparation prepared;
    // With no element rows, the rows come back untouched, with no cancellation check and no
    // retrieval.
    if (layout_names.empty()) {
        prepared.rows = std::move(rows);
        return prepared;
    }
    // Checked once, before the single retrieval; nothing later asks again.
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto target_layouts = app.ports().object_retrieval(
        ObjectRetrievalRequest{deploy_target_endpoint(comparison), std::move(layout_names),
                               comparison.api_version},
        cancel);
    if (!target_layouts) {
        // A cancellation reported by the retrieval ends the whole preparation with that same
        // error; any other error is turned into row failures below.
        if (target_layouts.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(target_layouts.error()));
        }
        const std::string reason = sanitized_first_message(app, target_layouts.error());
        // Every element row fails with its layout name and the one shared reason, in row order;
        // plain rows keep their order.
        for (ComparisonRow& row : rows) {
            if (auto element = layout_element_of(row)) {
                prepared.failures.push_back(
                    failure_of(row, fmt::format("Layout '{}' could not be read from the target: {}",
                                                element->layout_name, reason)));
            } else {
                prepared.rows.push_back(std::move(row));
            }
        }
        return prepared;
    }

    std::vector<LayoutGroup> groups;
    std::map<std::string, std::size_t, std::less<>> group_of_layout;
    prepared.rows.reserve(rows.size());
    for (ComparisonRow& row : rows) {
        auto element = layout_element_of(row);
        if (!element) {
            prepared.rows.push_back(std::move(row));
            continue;
        }
        // try_emplace keeps the first index for a layout name, and later element rows of that
        // layout join the same group, so groups stay in first-seen order.
        auto [found, inserted] = group_of_layout.try_emplace(element->layout_name, groups.size());
        if (inserted) {
            // The position is taken before any further plain rows are pushed; rows moved into
            // groups never count toward it.
            groups.push_back(LayoutGroup{element->layout_name, prepared.rows.size(), {}, {}});
        }
        LayoutGroup& group = groups[found->second];
        group.selected.push_back(
            merging::SelectedLayoutElement{element->kind, std::move(element->element_name)});
        group.elements.push_back(std::move(row));
    }

    std::vector<std::pair<std::size_t, ComparisonRow>> merged_rows;
    for (LayoutGroup& group : groups) {
        // Groups are merged in first-seen order, so a failing layout's rows enter failures
        // together, after those of earlier failed layouts, not in raw row order.
        auto merged = merge_one_layout(group, *target_layouts);
        if (!merged) {
            // A failed group puts no row into prepared.rows and no entry into merged_layouts.
            for (const ComparisonRow& element : group.elements) {
                prepared.failures.push_back(failure_of(element, merged.error()));
            }
            continue;
        }
        // Records, in row order, which element rows (key and change) each merged layout stands
        // for.
        std::vector<LayoutElementKey>& keys =
            prepared.merged_layouts[ComponentKey{MetadataType::Layout, group.layout_name}];
        for (const ComparisonRow& element : group.elements) {
            keys.push_back(LayoutElementKey{element.key(), element.change});
        }
        merged_rows.emplace_back(
            group.position,
            merged_layout_row(group.elements.front(), group.layout_name, std::move(*merged)));
    }
    // From the last layout to the first, so that layouts sharing a position keep their
    // first-seen order and earlier insertions do not move later positions.
    for (auto merged = merged_rows.rbegin(); merged != merged_rows.rend(); ++merged) {
        // Take merged_rows (0,A) and (1,B) over plain rows [P1, P2]. B goes in at 1, giving [P1,
        // B, P2], then A goes in at 0, giving [A, P1, B, P2]. Two layouts both at 0 end up as A
        // then B.
        prepared.rows.insert(prepared.rows.begin() + static_cast<std::ptrdiff_t>(merged->first),
                             std::move(merged->second));
    }
    return prepared;
}

AppResult<TrackingPreparation> prepare_tracking_only_rows(const App& app,
                                                          const ComparisonSession& comparison,
                                                          std::vector<ComparisonRow> rows,
                                                          const CancelCheck& cancel) {
    // Tracking-only rows are requested by their full row name, deduplicated and sorted by the set.
    std::set<std::string> field_names;
    for (const ComparisonRow& row : rows) {
        if (row.scope == DeployScope::TrackingOnly) {
            field_names.insert(row.name());
        }
    }
    TrackingPreparation prepared;
    // Same early return as for layouts: no cancellation check and no retrieval.
    if (field_names.empty()) {
        prepared.rows = std::move(rows);
        return prepared;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    auto target_fields = app.ports().history_tracking_retrieval(
        ObjectRetrievalRequest{deploy_target_endpoint(comparison), std::move(field_names),
                               comparison.api_version},
        cancel);
    if (!target_fields) {
        // As for layouts, only a cancellation from the retrieval ends the call; other errors
        // become row failures.
        if (target_fields.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(target_fields.error()));
        }
        const std::string reason = sanitized_first_message(app, target_fields.error());
        for (ComparisonRow& row : rows) {
            if (row.scope == DeployScope::TrackingOnly) {
                prepared.failures.push_back(
                    failure_of(row, fmt::format("Field '{}' could not be read from the target: {}",
                                                row.name(), reason)));
            } else {
                prepared.rows.push_back(std::move(row));
            }
        }
        return prepared;
    }

    prepared.rows.reserve(rows.size());
    for (ComparisonRow& row : rows) {
        if (row.scope != DeployScope::TrackingOnly) {
            prepared.rows.push_back(std::move(row));
            continue;
        }
        // Each tracking-only row is handled in place, so failures follow row order and prepared
        // rows keep their relative order.
        const auto target = target_fields->find(row.name());
        if (target == target_fields->end()) {
            prepared.failures.push_back(failure_of(
                row, fmt::format("Field '{}' is no longer present in the target; its tracking "
                                 "toggles were not deployed.",
                                 row.name())));
            continue;
        }
        // Only the two tracking flags are taken from the source document; everything else deployed
        // comes from the target's text.
        const FieldTrackingFlags flags =
            read_field_tracking_flags(row.component->text, row.component->path);
        auto merged = merging::merge_field_tracking(target->second, flags.track_history,
                                                    flags.track_feed_history);
        if (!merged) {
            // Here the whole message, prefix included, goes through the sanitiser, whereas for a
            // failed retrieval only the port's message does.
            prepared.failures.push_back(failure_of(
                row, app.sanitize_text(fmt::format("Could not parse the target field document: {}",
                                                   merged.error()))));
            continue;
        }
        // The row keeps its TrackingOnly scope and other settings; only its document text is
        // swapped for the merged target document.
        row.component.modify(
            [&](ComponentDocument& document) { document.text = std::move(*merged); });
        prepared.rows.push_back(std::move(row));
    }
    return prepared;
}

} // namespace wrenfold
