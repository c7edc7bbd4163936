// "workflow/compare" and its completion: the checks of the chosen sides and components, the
// comparing screen, and the review screen of the finished comparison with the preselection an
// imported session scenario asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "workflow/workflow.h"

namespace wrenfold {

// On the UI dispatcher: makes the session the comparison under review, if its operation is still
// current and the session is still the running one; otherwise the session is discarded.
void finish_compare(const SharedWorkflow& workflow, SessionRef session, std::uint64_t operation_id);

// The scenario rows this comparison holds, those it lacks (one text each), and the modes.
std::optional<ScenarioPreselection>
build_scenario_preselection(const std::optional<ScenarioChoices>& choices,
                            const std::vector<ComparisonRow>& rows);

} // namespace wrenfold
