// The metadata package step of a deploy: it re-checks the reviewed orgs, turns layout element
// rows and tracking-only fields into documents merged into the target's own, delivers the package
// (one single-package deploy to an org, with the permission transfer inside it or after it; one
// commit to a git branch, with the merged permission documents) and maps the outcomes back onto
// the rows the user selected. The deploy operation calls it once; the later phases change its
// outcome in place and resend rows from its prepared package.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "app/deploy/package_preparation.h"
#include "app/deploy/permission_transfer.h"
#include "model/cancel_check.h"

namespace wrenfold {

// The package as it was delivered: the rows after preparation (merged layouts in place of their
// element rows, tracking-only fields carrying the merged target document) and which element rows
// each merged layout stands for. Retries resend these documents, never the unprepared rows.
struct PreparedPackage {
    std::vector<ComparisonRow> rows;
    MergedLayoutMap merged_layouts;
};

struct PackageStepResult {
    PackageStepOutcome outcome;
    PreparedPackage prepared;
};

// The Apex test classes a deploy runs; absent when none were chosen.
using SelectedTests = std::optional<std::vector<std::string>>;

// Checks what the user can get wrong first (a key selected twice, a whole layout together with
// its element rows, a blank target user name, a permission subject without its row), then runs
// the step. VALIDATE_ONLY and ALL_OR_NOTHING to an org deliver nothing when a preparation failed
// ("The package was not deployed: {}"); BEST_EFFORT and git keep such failures as outcomes. A
// cancellation during the permission synchronisation after a Best Effort package ends the step
// with its outcome all the same: the package is in the target, and what the synchronisation did
// not try is NOT_ATTEMPTED.
AppResult<PackageStepResult>
deploy_metadata_package(const App& app, const ComparisonSession& comparison,
                        std::span<const ComparisonRow> permission_rows,
                        std::span<const ComparisonRow> package_rows,
                        std::span<const PermissionSubject> unchanged_subjects, FlsMode fls_mode,
                        const SelectedContainers& containers, DeployMode mode,
                        const SelectedTests& tests, const CancelCheck& cancel);

// Replaces every outcome under a merged layout's key by one outcome per element row of that
// layout (its key and change, the layout's message and status); other outcomes stay in place.
std::vector<ComponentOutcomeRow> fan_out_merged_layouts(std::vector<ComponentOutcomeRow> outcomes,
                                                        const MergedLayoutMap& merged_layouts);

} // namespace wrenfold
