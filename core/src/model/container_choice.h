// A permission container (permission set or profile) named by the client or by a session
// scenario, ordered by kind, then API name.
#pragma once

#include <compare>
#include <set>
#include <string>
#include <vector>

#include "model/permission_types.h"

namespace wrenfold {

struct ContainerChoice {
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string api_name;

    friend bool operator==(const ContainerChoice&, const ContainerChoice&) = default;
    friend std::strong_ordering operator<=>(const ContainerChoice&,
                                            const ContainerChoice&) = default;
};

// The containers a client chose, ascending and each once. Kept flat rather than as a std::set:
// a client may name them by the million, and a tree node costs twice the entry.
using ContainerChoices = std::vector<ContainerChoice>;

inline std::set<ContainerChoice> container_set(const ContainerChoices& containers) {
    return {containers.begin(), containers.end()};
}

} // namespace wrenfold
