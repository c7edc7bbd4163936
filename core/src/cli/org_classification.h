// Whether an org is a production org, from its CLI org group and, when known, its Organization
// record. The comparison row builders feed the answer into their production guard.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/object_catalogue.h"
#include "cli/org_catalogue.h"

namespace wrenfold {

enum class OrgProductionStatus : std::uint8_t { NotProduction = 0, Production = 1, Unknown = 2 };

OrgProductionStatus classify_production_org(OrgKind kind, const std::optional<OrgInfo>& info);

} // namespace wrenfold
