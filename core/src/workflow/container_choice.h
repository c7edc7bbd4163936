// A permission container (permission set or profile) named by the client or by a session
// scenario, ordered by kind, then API name.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace wrenfold {

enum class PermissionContainerKind : std::uint8_t { PermissionSet = 0, Profile = 1 };

struct ContainerChoice {
    PermissionContainerKind kind = PermissionContainerKind::PermissionSet;
    std::string api_name;

    friend bool operator==(const ContainerChoice&, const ContainerChoice&) = default;
    friend std::strong_ordering operator<=>(const ContainerChoice&,
                                            const ContainerChoice&) = default;
};

} // namespace wrenfold
