// What the version status rewrite and the version activation share: when the target may have its
// expression set versions changed, and the org they name in port calls.
#pragma once

#include <string>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "model/deploy_mode.h"

namespace wrenfold {

// BEST_EFFORT against an org target that is not production, or production with the comparison's
// permission; a target whose class is undetermined never takes the change.
bool version_changes_allowed(const ComparisonSession& comparison, DeployMode mode);

// The target org as the comparison recorded it: its user name, or the alias when the comparison
// holds none. Only for an org target.
std::string version_target_org(const ComparisonSession& comparison);

} // namespace wrenfold
