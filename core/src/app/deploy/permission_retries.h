// Further chances for the Profiles and Permission Sets a Best Effort deploy's target refused: the
// refusal text names user permissions and references the target does not take, those are cut out
// of the container's document, and the reduced containers are deployed again as one package per
// pass, up to 3 passes for Permission Sets and 5 for Profiles. Each retried container's result
// line tells the retry's own message, its preparation note and what was left out. The deploy
// operation calls them after the package step, permission sets first.
#pragma once

#include <map>
#include <span>
#include <string>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/refusal_texts.h"
#include "model/cancel_check.h"

namespace wrenfold {

// The message of every outcome as the package step left it, by key; each retry works on its own
// copy.
using FailureMessages = std::map<ComponentKey, std::string>;

inline constexpr std::string_view kPermissionSetRetryLabel =
    "Retry of this Permission Set without the reference(s) the target named";
inline constexpr std::string_view kProfileRetryLabel =
    "Retry of this Profile without the reference(s) the target named";

// Nothing happens unless the mode is BEST_EFFORT, the target an org and the package deployed. A
// failed retry deploy, or one the cancel kept from `sf`, ends the passes; every outcome keeps the
// last value written. A retry the cancel cut off once `sf` had it ends them too: its containers
// become FAILED with `kPackageCancelledText` behind their notes, and the outcome may still
// complete.
void deploy_permission_sets_with_retry(
    const App& app, const ComparisonSession& comparison, std::span<const ComparisonRow> rows,
    PackageStepOutcome& outcome, DeployMode mode, const NotesByKey& container_notes,
    FailureMessages failure_messages, UserPermissionCatalogCache& cache, const CancelCheck& cancel);
void deploy_profiles_with_retry(const App& app, const ComparisonSession& comparison,
                                std::span<const ComparisonRow> rows, PackageStepOutcome& outcome,
                                DeployMode mode, const NotesByKey& container_notes,
                                FailureMessages failure_messages, UserPermissionCatalogCache& cache,
                                const CancelCheck& cancel);

// The request of a retry deploy: the rows alone, as a Best Effort package without permissions or
// tests, to the comparison's target.
SinglePackageDeployRequest retry_deploy_request(const ComparisonSession& comparison,
                                                std::vector<ComparisonRow> rows);

} // namespace wrenfold
