// Before a Best Effort deploy from one org to another, the Permission Sets and then the Profiles
// it sends lose the user permissions the target org does not report and the references to
// components it neither has nor receives in the same deploy, so the target takes the rest of
// each container. The deploy operation runs it once per container kind, permission sets first.
#pragma once

#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/preparation_record.h"
#include "app/deploy/refusal_texts.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"

namespace wrenfold {

inline constexpr std::string_view kNoUserPermissionFieldsText =
    "The org's user permissions could not be listed: the PermissionSet describe reported no user "
    "permission fields.";

// Rewrites the texts of the rows to prepare of `kind` in `rows` and takes out the rows it fails.
// Does nothing unless the mode is BEST_EFFORT and both sides are orgs. The two orgs' user
// permission catalogues come from `catalogs`, keyed by org user name, so each org is asked at
// most once per deploy (a failed listing is asked again next time). Fails only on cancellation
// or when the target's inventory cannot be taken.
AppResult<PreparationRecord>
prepare_permission_containers(const App& app, const ComparisonSession& comparison,
                              std::vector<ComparisonRow>& rows, PermissionContainerKind kind,
                              DeployMode mode, UserPermissionCatalogCache& catalogs,
                              const CancelCheck& cancel);

} // namespace wrenfold
