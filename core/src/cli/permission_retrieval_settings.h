// The small pieces the two-sided permission retrieval reads besides the CLI gateway: the listing
// of a retrieved folder, the text form of a container kind, and the test whether a permission
// reference names an available component (the profile-reference filter).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace wrenfold {

// The entries of a folder (files and folders, not recursive) in the order the platform lists
// them; an entry that cannot be read fails the whole listing.
std::expected<std::vector<std::filesystem::path>, std::error_code>
list_directory_paths(const std::filesystem::path& folder);

// "PermissionSet" for the permission-set kind (0) and "Profile" for the profile kind (1): the kind
// wherever a container's kind is written into a text. A template over the one-byte kind so that
// this module does not tie itself to where the permission model defines it.
template <class ContainerKind>
requires std::is_enum_v<ContainerKind> &&
    std::same_as<std::underlying_type_t<ContainerKind>, std::uint8_t>
        std::string_view container_kind_text(ContainerKind kind) {
    return static_cast<std::uint8_t>(kind) == 0 ? "PermissionSet" : "Profile";
}

// Whether `name` (exact bytes, case included) is in the set of its own `kind`; kinds compare by
// their numeric value, so another kind's set never answers for it.
template <class ReferenceKind>
bool is_reference_available(const std::map<ReferenceKind, std::set<std::string>>& available,
                            ReferenceKind kind, std::string_view name) {
    const auto names = available.find(kind);
    return names != available.end() && names->second.contains(std::string(name));
}

} // namespace wrenfold
