// One more chance, after a Best Effort package, for the Permission Set Groups the target refused
// because a Permission Set they name failed or deployed only on its own retry: each is rebuilt
// without the Permission Sets still missing, the rebuilt groups are deployed once as one package,
// and each group's result row tells what was left out. The deploy operation calls it after the
// Permission Set and Profile retries.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"

namespace wrenfold {

inline constexpr std::string_view kPermissionSetGroupRetryLabel =
    "Retried this Permission Set Group without the Permission Set(s) that did not deploy in this "
    "run";

// Changes only the result rows of the retried groups; every failure inside is absorbed. A retry
// the cancel cut off once `sf` had it leaves its groups FAILED with `kPackageCancelledText` before
// their notes, and the outcome may still complete; one the cancel kept from `sf` changes nothing.
// `target_permission_sets` are the target's permission sets as the group preparation listed
// them; when it listed none, the target is asked here, and a failed listing retries nothing, so
// a group never loses members the target holds.
void retry_permission_set_groups(const App& app, const ComparisonSession& comparison,
                                 std::span<const ComparisonRow> rows, DeployOutcome& outcome,
                                 DeployMode mode,
                                 const std::optional<std::set<std::string>>& target_permission_sets,
                                 const CancelCheck& cancel);

} // namespace wrenfold
