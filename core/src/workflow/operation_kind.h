// The kinds of long workflow operation. The name travels in the session log ("operationStarted")
// and in every state change as the running operation's "kind".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wrenfold {

enum class OperationKind : std::uint8_t {
    None = 0,
    LoadOrgs = 1,
    LoadComponents = 2,
    Compare = 3,
    Deploy = 4,
    QuickDeploy = 5,
    MatchFls = 6,
    ListApexTests = 7,
    ImportManifest = 8,
    Back = 9,
    CreateOrgAlias = 10,
    ImportSession = 11,
    PrepareOrgs = 12,
    CheckTargetHealth = 13,
    FixTargetHealth = 14,
};

// The kind's wire name; none for `None`.
std::optional<std::string_view> operation_kind_name(OperationKind kind);

} // namespace wrenfold
