// The deploy request the screens of the deploy path share, and the review choices an imported
// session scenario carries into the comparisons that follow. Both live in the workflow state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"
#include "workflow/target_fix_ledger.h"

namespace wrenfold {

struct PendingDeploy {
    std::optional<ContainerChoices> containers;
    std::optional<NameList> tests;
    std::optional<TargetHealthNote> target_health_note;
    std::set<ComponentKey> selection;
    FlsMode fls_mode = FlsMode::None;
    DeployMode deploy_mode = DeployMode::BestEffort;
};

struct ScenarioChoices {
    std::optional<std::set<ComponentKey>> deploy_selection;
    std::optional<std::set<ContainerChoice>> permission_containers;
    std::optional<std::vector<std::string>> apex_tests;
    bool deploy_mode_is_final = false;
    std::optional<FlsMode> permissions_mode;
    std::optional<DeployMode> deploy_mode;
};

} // namespace wrenfold
