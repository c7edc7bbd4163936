/*
 * Decides whether a deploy may change the target's expression set versions and names the org for
 * those calls. Both read only the comparison session. The second calls `as_org` whenever no user
 * name was recorded, so it expects an org target.
 */
#include "app/deploy/version_targets.h"

#include "deployment/mode_rules.h"

namespace wrenfold {

bool version_changes_allowed(const ComparisonSession& comparison, DeployMode mode) {
    if (!keeps_partial_success(mode) || !comparison.target.is_org()) {
        return false;
    }
    switch (comparison.target_classification) {
    case OrgProductionStatus::NotProduction:
        return true;
    case OrgProductionStatus::Production:
        return comparison.allow_best_effort_on_production;
    // Unknown falls through to the final false, as does any value not listed.
    case OrgProductionStatus::Unknown:
        break;
    }
    return false;
}

std::string version_target_org(const ComparisonSession& comparison) {
    if (!comparison.target_username.empty()) {
        return comparison.target_username;
    }
    return comparison.target.as_org().alias;
}

} // namespace wrenfold
