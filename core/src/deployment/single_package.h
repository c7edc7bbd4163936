// The single-package deploy: the metadata part of a deploy operation sent to one target org as one
// package. It checks the rows, builds a temporary Salesforce DX project with every component's
// files (a new object travels with a document generated from its compared properties) and the
// permission documents that go with them, deploys it once through a `MetadataDeployer` and turns
// the answer into one outcome per row and per planned permission change. Reached through the
// application's single-package deploy port, which the metadata package step calls for an org.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deployment/deploy_gateway.h"
#include "deployment/permission_transfer/permission_batch.h"
#include "deployment/single_package_outcomes.h"
#include "model/cancel_check.h"
#include "model/comparison_row.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// The text of every row of a package the cancel cut off once it was handed to `sf`: stopping the
// CLI does not stop a deployment the org has accepted.
inline constexpr std::string_view kPackageCancelledText =
    "The deploy was cancelled while its package was sent; the deployment may still complete in "
    "the target org: check its Deployment Status in Setup before you deploy again.";
// The note after a retry's own on a row that had deployed, when the cancel cut that retry off
// once it was handed to `sf`: the row keeps its outcome, which the retry may still change.
inline constexpr std::string_view kRetryCancelledNote =
    "The retry was sent when the deploy was cancelled and may still complete in the target org: "
    "check its Deployment Status in Setup before you deploy again.";

// What a single-package deploy reports.
struct SinglePackageReport {
    std::optional<std::uint64_t> components_deployed; // absent when nothing was deployed
    std::vector<ComponentOutcomeRow> outcomes;        // one per package row, in row order
    // The outcomes decided before the deploy, then the package's own.
    std::vector<PermissionOutcomeRow> permission_outcomes;
    std::optional<std::string> test_failure_summary;
    std::optional<QuickDeployCandidate> quick_deploy_offer;
    std::optional<TestsSummary> test_counts;
    // Nothing needed deploying, or the target answered Succeeded or ComponentsFailed.
    bool package_deployed = false;
    // The cancel cut the deploy off once `sf` had it: every packaged row and permission outcome
    // is FAILED with `kPackageCancelledText`, since the org may still complete the deployment.
    bool may_still_complete = false;
};

// Deploys the rows and permission documents as one package from a fresh project in
// `project_folder` (`package_folder` is its `kPackageDirectory`). The caller has checked the rows:
// a blank target, a row that cannot deploy as metadata, a key given twice, or a blank, invalid or
// namespaced API name is a programming fault. A rejected or failed deployment is not a failure:
// every row then gets the target's reasons, and a deploy the cancel cut off gets
// `kPackageCancelledText`. The call fails (with a text) only when the project cannot be built, a
// new object's document included unless the mode is BEST_EFFORT. The folders are left for the
// caller to remove.
std::expected<SinglePackageReport, std::string>
deploy_single_package(MetadataDeployer& deployer, std::span<const ComparisonRow> rows,
                      std::span<const PackagedPermissionDocument> permission_documents,
                      std::vector<PermissionOutcomeRow> decided_permission_outcomes,
                      const std::filesystem::path& package_folder,
                      const std::filesystem::path& project_folder, std::string_view target_org,
                      DeployMode mode, std::string_view api_version, const CancelCheck& cancel);

// The document a new object travels with: its compared properties (a custom setting only its
// label, description, visibility and setting type), and for any other custom object the source
// document's nameField element exactly as written there.
std::expected<std::string, std::string> generate_object_document(const ComponentDocument& source);

} // namespace wrenfold
