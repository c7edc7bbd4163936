// After the deploy, each version that travelled Inactive in place of Active becomes the active
// version of its definition in the target: the current active version is deactivated first, then
// the deployed one activated, and one sentence on the outcome joins the version's result row.
#pragma once

#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/version_status_rewrite.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// Only in BEST_EFFORT against an org target that may take record changes. A version whose result
// row did not succeed is left alone. Failures of one version are told in its row and the next
// version goes on; a cancellation is told in the current version's row and stops the phase.
void activate_rewritten_versions(const App& app, const ComparisonSession& comparison,
                                 const std::vector<RewrittenVersion>& versions,
                                 std::vector<ComponentOutcomeRow>& rows, DeployMode mode,
                                 const CancelCheck& cancel);

} // namespace wrenfold
