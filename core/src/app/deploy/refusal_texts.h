// Reads a target org's refusal of a Profile or Permission Set: the user permissions and the
// references its failure message names, which the permission container retries take out of the
// container's document before they send it again. Two sentence forms may name a user permission
// by its label; the target's user permission catalogue, listed only when a message needs it and
// then kept for the deploy, turns those into API names.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"
#include "model/permission_types.h"

namespace wrenfold {

// The user permission catalogues of the deploy by org user name: only ones listed successfully.
using UserPermissionCatalogCache = std::map<std::string, UserPermissionCatalog>;
// The catalogue one retry operation has loaded, if any; it starts empty.
using UserPermissionCatalogState = std::optional<UserPermissionCatalog>;

struct NamedPermissions {
    std::set<std::string> user_permissions; // API names
    PermissionReferenceMap references;

    friend bool operator==(const NamedPermissions&, const NamedPermissions&) = default;
};

// The names X of every "You may not modify the permission X while editing a Standard Profile",
// trimmed. A name ends at its closing text or at the next opening text, whichever comes first,
// so an opening without a closing of its own yields nothing and never swallows the next one.
std::set<std::string> standard_profile_permission_text(std::string_view text);

// The cached catalogue of `username` (a copy), else the port's answer, stored before it is
// returned. A failure is returned and not stored, so the next question asks the port again.
AppResult<UserPermissionCatalog>
cached_user_permission_catalog(UserPermissionCatalogCache& cache,
                               const UserPermissionCatalogPort& port, std::string_view username,
                               const CancelCheck& cancel);

// The names a failure message gives. "Unknown user permission: " names and the field-not-found
// references are always taken; "depends on" names (and, for a Profile, standard-profile names)
// only through the target's catalogue: an API name it has, or a label it maps. The catalogue is
// listed at the first message that needs it; a failed listing only drops those names. Never
// fails.
NamedPermissions read_named_permissions(PermissionContainerKind kind, std::string_view message,
                                        UserPermissionCatalogState& state,
                                        UserPermissionCatalogCache& cache,
                                        const UserPermissionCatalogPort& port,
                                        const ComparisonSession& comparison,
                                        const CancelCheck& cancel);

} // namespace wrenfold
