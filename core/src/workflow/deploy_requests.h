// The requests of the way from the review screen to a deployment: the deploy request, the choice
// of the next step (test screen, permission container screen or the deployment), the test and
// container confirmations, the target health decision and the quick deploy. The operation bodies
// these requests start live in deploy_runs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "workflow/workflow.h"

namespace wrenfold {

inline constexpr std::string_view kNoDeploySessionText =
    "No comparison session is available for deployment.";
inline constexpr std::string_view kNoDeployableComponentText =
    "Select at least one deployable component.";

// A row that may be deployed, or that may receive permissions under the mode.
bool is_deploy_candidate(const ComparisonRow& row, FlsMode fls_mode);

// A selected, changed, deployable Apex class, trigger or flow goes to an org.
bool needs_test_screen(const ComparisonSession& session, const std::set<ComponentKey>& selection);

// Begins the next step of the deployment: listApexTests, matchFls or deploy (with the deploying
// screen). None when nothing began; a refused deploy mode is shown to the user.
std::optional<std::uint64_t> proceed_to_deploy(const SharedWorkflow& workflow, SessionRef session,
                                               std::set<ComponentKey> selection, FlsMode fls_mode,
                                               DeployMode deploy_mode);

} // namespace wrenfold
