// What the permission transfer planner asks of the target side before it copies containers: the
// licence each source container names (read from the source repository's files when the source
// is one) and the licences the target org has. The server implements it over the CLI and git.
#pragma once

#include <expected>
#include <set>
#include <string>

#include "metadata/permissions/permission_container_merge.h"
#include "model/cancel_check.h"

namespace wrenfold {

// A catalogue operation's failure: cancelled (no text), or failed with a text.
using PermissionCatalogFailure = PermissionLicenseLookupFailure;

// The first operation is the licence lookup the planner hands to `collect_permission_licenses`:
// the licence of each requested container whose source file names one (an empty map when there
// is no source repository).
class PermissionTargetCatalog : public PermissionLicenseLookup {
public:
    // The licence names of the target org.
    virtual std::expected<std::set<std::string>, PermissionCatalogFailure>
    list_license_names(const CancelCheck& cancel) const = 0;
};

} // namespace wrenfold
