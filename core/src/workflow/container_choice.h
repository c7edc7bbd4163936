// A permission container (permission set or profile) named by the client or by a session
// scenario, ordered by kind, then API name.
#pragma once

#include <compare>
#include <string>

#include "metadata/permission_types.h"

namespace wrenfold {

struct ContainerChoice {
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string api_name;

    friend bool operator==(const ContainerChoice&, const ContainerChoice&) = default;
    friend std::strong_ordering operator<=>(const ContainerChoice&,
                                            const ContainerChoice&) = default;
};

} // namespace wrenfold
