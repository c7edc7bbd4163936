// The texts a user reads after a single-package deploy: one outcome per packaged row, one per
// planned permission change, and the quick deploy a successful validation offers. They depend on
// the deploy's answer and the deploy mode. The single-package deploy makes its report with them;
// the deploy phases read the outcomes.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/permission_batch.h"
#include "model/comparison_row.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// A validated job that can be deployed for real: its trimmed id and the org it ran against.
using QuickDeployCandidate = QuickDeployOffer;

// Only a VALIDATE_ONLY deploy that succeeded with tests run and a job id offers one, and only
// when the CLI left none of the requested components out of it.
std::optional<QuickDeployCandidate>
quick_deploy_candidate(const DeployAnswer& answer, DeployMode mode, std::string_view target_org);

// One outcome per prepared row, in their order. An object and its children deploy as one unit:
// with `ComponentsFailed`, a row of an object's family (the object, its fields and its sub-folder
// components) that did not fail itself fails when another member of the family was rejected.
std::vector<ComponentOutcomeRow> map_packaged_outcomes(std::span<const ComparisonRow> prepared,
                                                       const DeployAnswer& answer, DeployMode mode);

// One outcome per package row, in row order: the mapped outcome of the row, else the next
// generation failure. A row that gets neither is a programming fault.
std::vector<ComponentOutcomeRow>
merge_outcomes_in_row_order(std::span<const ComparisonRow> rows,
                            std::vector<ComponentOutcomeRow> mapped,
                            std::vector<ComponentOutcomeRow> generation_failures);

// One outcome per planned change of each document, in document order: UPDATED or FAILED.
std::vector<PermissionOutcomeRow>
permission_package_outcomes(std::span<const PackagedPermissionDocument> documents,
                            const DeployAnswer& answer, DeployMode mode);

OutcomeOperation outcome_operation_of(RowChange change);

} // namespace wrenfold
