// Gives every finished permission document of a field-level security run exactly one outcome:
// all documents go in one deployment first; when the target names failing components the batch
// is halved and each half deployed afresh until every failing document stands alone with its own
// error; a failure not tied to components, or a cancellation, stops everything and marks what was
// not tried. The field-level security run calls it and turns the outcomes into result rows.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "deployment/permission_transfer/permission_batch.h"
#include "deployment/permission_transfer/permission_batch_deployer.h"
#include "model/cancel_check.h"
#include "model/container_choice.h"

namespace wrenfold {

enum class PermissionBatchStatus : std::uint8_t { Succeeded = 0, Failed = 1, NotAttempted = 2 };

struct PermissionBatchOutcome {
    PermissionBatchStatus status = PermissionBatchStatus::NotAttempted;
    std::string message;

    friend bool operator==(const PermissionBatchOutcome&, const PermissionBatchOutcome&) = default;
};

inline constexpr std::string_view kPermissionDeployedText =
    "Permission metadata deployed successfully.";
inline constexpr std::string_view kPermissionCancelledBeforeBatchText =
    "Not attempted because permission deployment was cancelled before this batch started.";
// A batch the cancel cut off once the deployer had handed it to `sf`: the org may still deploy it.
inline constexpr std::string_view kPermissionBatchCutOffText =
    "The permission deployment was cancelled while this batch was sent; it may still complete in "
    "the target org.";
inline constexpr std::string_view kPermissionStoppedAfterFatalText =
    "Not attempted because permission deployment stopped after a fatal failure.";
inline constexpr std::string_view kPermissionNotAttemptedComponentText =
    "Permission metadata component was not attempted.";

// One outcome per document, by container (permission sets first, then names by bytes). A batch
// the cancel cuts off, and every batch after it, is NOT_ATTEMPTED, never FAILED: the one cut off
// with `kPermissionBatchCutOffText` once the deployer had handed it over, the others as not
// started. The alias must not be blank and no two documents may name the same container:
// programming faults.
std::map<ContainerChoice, PermissionBatchOutcome>
orchestrate_permission_deploy(PermissionBatchDeployer& deployer,
                              std::span<const PackagedPermissionDocument> documents,
                              std::string_view target_alias, const CancelCheck& cancel);

} // namespace wrenfold
