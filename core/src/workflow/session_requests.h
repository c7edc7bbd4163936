// The session scenario requests: "workflow/exportSession" gathers where the user stands into a
// scenario file, "workflow/importSession" restores its endpoints and starts the import. Also the
// texts that name an imported scenario's permission containers the target lacks.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "session_export.h"
#include "workflow/workflow.h"

namespace wrenfold {

// Under the lock: copies the pending deploy request's choices into the scenario; without one the
// scenario is left as it is.
void gather_deploy_request_into_scenario(SessionScenario& scenario, const WorkflowState& state);

// The org to choose for a scenario side, or the sentence telling the user why it was not applied.
// `side` is "source" or "target".
std::variant<WorkflowEndpoint, std::string>
restore_scenario_endpoint(const std::vector<OrgSummary>& orgs, std::string_view side,
                          const ScenarioEndpoint& endpoint);

// "Profile" or "Permission Set", as the texts shown to the user name a container's kind.
std::string_view container_kind_label(PermissionContainerKind kind);

// One text per scenario container that the target does not hold under the same kind and the same
// name (byte for byte), in the scenario's order.
std::vector<std::string> unmatched_scenario_container_texts(
    const std::set<ContainerChoice>& scenario,
    const std::set<std::pair<PermissionContainerKind, std::string>>& target);

} // namespace wrenfold
