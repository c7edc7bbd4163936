/*
 * Maps an OperationKind to its wire name by indexing a table of names laid out in enumerator
 * order.
 */
#include "workflow/operation_kind.h"

#include <array>

namespace wrenfold {

std::optional<std::string_view> operation_kind_name(OperationKind kind) {
    // Each slot's index must equal its enumerator's value from 0 to 14; slot 0 belongs to None and
    // is never returned.
    static constexpr std::array<std::string_view, 15> kNames{"",
                                                             "loadOrgs",
                                                             "loadComponents",
                                                             "compare",
                                                             "deploy",
                                                             "quickDeploy",
                                                             "matchFls",
                                                             "listApexTests",
                                                             "importManifest",
                                                             "back",
                                                             "createOrgAlias",
                                                             "importSession",
                                                             "prepareOrgs",
                                                             "checkTargetHealth",
                                                             "fixTargetHealth"};
    const auto index = static_cast<std::size_t>(kind);
    // None and any value past the table, such as 15 cast into the enum, give no name.
    if (index == 0 || index >= kNames.size()) {
        return std::nullopt;
    }
    return kNames[index];
}

} // namespace wrenfold
