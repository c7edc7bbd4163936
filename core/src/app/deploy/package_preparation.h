// The two preparations the metadata package step runs over its copy of the package rows before
// it delivers them: layout element rows become whole layouts merged into the target's current
// documents, and tracking-only field rows carry the target's own field document with only the
// two tracking elements changed. Both start from the target's text, so every byte the selection
// does not touch is deployed back unchanged; a row that cannot be prepared leaves the package as
// a failed outcome.
#pragma once

#include <map>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// An element row that a merged layout stands for: its key and change.
struct LayoutElementKey {
    ComponentKey key;
    RowChange change = RowChange::Update;

    friend bool operator==(const LayoutElementKey&, const LayoutElementKey&) = default;
};
// Merged layout key (Layout, layout name) to its element rows, in row order.
using MergedLayoutMap = std::map<ComponentKey, std::vector<LayoutElementKey>>;

struct LayoutPreparation {
    std::vector<ComparisonRow> rows;
    std::vector<ComponentOutcomeRow> failures; // layouts in first-seen order
    MergedLayoutMap merged_layouts;
};

struct TrackingPreparation {
    std::vector<ComparisonRow> rows;
    std::vector<ComponentOutcomeRow> failures; // row order
};

// One retrieval of the target's layouts; each layout's element rows give way to one merged layout
// row standing where the first of them stood. A layout that cannot be read, is missing in the
// target or cannot be merged fails each of its element rows with one text. Fails only with a
// cancellation (asked before the retrieval, or reported by it); no element row: nothing is asked.
AppResult<LayoutPreparation> prepare_layout_element_rows(const App& app,
                                                         const ComparisonSession& comparison,
                                                         std::vector<ComparisonRow> rows,
                                                         const CancelCheck& cancel);

// One retrieval of the target's field documents; each tracking-only row keeps its place and
// carries the target's document with the source's tracking flags. Fails only with a
// cancellation; no tracking-only row: nothing is asked.
AppResult<TrackingPreparation> prepare_tracking_only_rows(const App& app,
                                                          const ComparisonSession& comparison,
                                                          std::vector<ComparisonRow> rows,
                                                          const CancelCheck& cancel);

// The comparison side as a port endpoint: an org by its alias, a repository as it is.
WorkflowEndpoint side_endpoint(const SideSelection& side);

// The target the deploy writes to, as the deploy names it: an org target by the user name the
// comparison resolved (an alias may have been pointed at another org since), a git target as is.
WorkflowEndpoint deploy_target_endpoint(const ComparisonSession& comparison);

// The source the deploy reads from (the permissions of its components), named the same way.
WorkflowEndpoint deploy_source_endpoint(const ComparisonSession& comparison);

// The first message of a port's error (the empty text when it has none), through the sanitiser
// and cut after 65,536 characters.
std::string sanitized_first_message(const App& app, const AppError& error);

} // namespace wrenfold
