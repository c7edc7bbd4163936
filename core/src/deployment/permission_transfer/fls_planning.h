// Decides, before any permission document is read or changed, which of the target's profiles and
// permission sets take part in a transfer, which would be created and which are left out and why:
// for a run (with a result row for everything not touched and the documents of the rest
// retrieved) and for the container screen (the candidates the user may choose from). The
// field-level security run and the server's transfer plan port call it.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "deployment/permission_transfer/fls_run_records.h"
#include "metadata/permissions/permission_container_matching.h"
#include "metadata/permissions/permission_retrieve.h"
#include "model/cancel_check.h"
#include "model/permission_container_candidate.h"

namespace wrenfold {

inline constexpr std::string_view kNotSelectedForTransferText =
    "Not selected for permission transfer.";
inline constexpr std::string_view kProfilesNotCreatedReason =
    "Profiles are not created by the permission transfer.";
inline constexpr std::string_view kDuplicateContainerIdText =
    "Duplicate FLS container Id returned by Salesforce";

// "The target org does not have the license {}." and "The target org's licenses could not be
// listed: {}".
std::string missing_license_text(std::string_view license);
std::string unlisted_licenses_text(std::string_view failure);

// What is known of the target's licences; listed at most once per plan and computation.
struct LicenceListing {
    enum class State : std::uint8_t { NotListed, Listed, Failed };
    State state = State::NotListed;
    std::set<std::string> names;
    std::string failure; // Failed: the listing's text

    // Lists the names when not done yet; only a cancelled listing fails.
    FlsResult<void> ensure_listed(const PermissionTargetCatalog& catalog,
                                  const CancelCheck& cancel);
    // None when `license` may be used; otherwise the reason it may not.
    std::optional<std::string> refusal_of(const std::string& license) const;
};

// The plan of one run. Rows only: nothing is retrieved, changed or deployed.
struct FlsPlan {
    bool rows_only = true;
    std::vector<PermissionOutcomeRow> rows;
    LicenceListing licences;
    std::vector<MatchedPermissionContainer> matched;
    std::vector<PermissionContainerEntry> created;
    // The documents of the containers taking part; the plan owns its workspace.
    std::optional<RetrievedPermissionContainers> retrieval;
};

// The repository record of a container file: identifier "git:{kind}:{name}", the name as API
// name and label, the namespace prefix before the first "__" (none without one), no licence,
// always retrievable.
PermissionContainerEntry split_container_names(PermissionContainerKind kind, std::string api_name);

// One record per preset document, in key order.
std::vector<PermissionContainerEntry>
containers_from_preset_documents(const PermissionDocumentTexts& documents);

// Every id and API name must be non-blank (a programming fault otherwise); two containers with
// the same id fail with "Duplicate FLS container Id returned by Salesforce".
FlsResult<void> check_container_listing(std::span<const PermissionContainerEntry> containers);

// Lists both sides, matches them, applies the user's choice and the licence rules, writes a
// SKIPPED (or FAILED) row per subject for every container left out, and retrieves the documents
// of the rest. An empty selection plans nothing and lists nothing.
FlsResult<FlsPlan> plan_field_permission_sync(const FlsSynchronizationContext& context,
                                              const PermissionSelection& selection,
                                              const ChosenContainers& chosen,
                                              const CancelCheck& cancel);

// The candidates of the container screen from both sides' listings: matched containers, new
// permission sets (not selectable when their licence is missing or cannot be checked) and
// source-only profiles (never created), sorted by name ignoring case, then exactly, then
// permission sets first.
FlsResult<std::vector<PermissionContainerCandidate>>
plan_permission_transfer(std::span<const PermissionContainerEntry> source,
                         std::span<const PermissionContainerEntry> target,
                         const PermissionTargetCatalog* target_catalog, const CancelCheck& cancel);

// What containers are ordered by for display: the API name lower-cased, then as it is, then
// permission sets first, then the id.
struct ContainerOrderKey {
    std::string_view name;
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string_view id;
};
// The positions of `keys` in that order (stable); each name is lower-cased once.
std::vector<std::size_t> container_display_order(std::span<const ContainerOrderKey> keys);

} // namespace wrenfold
