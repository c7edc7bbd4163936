/*
 * Pulls user permission names and references out of a target org's refusal message.
 * Standard-profile and "depends on" sentences may name a permission by its label. For those,
 * read_named_permissions resolves the names through a catalogue, fetched through the shared cache
 * only when such a sentence appears and the operation's state is still empty. Unknown-permission
 * names and field-not-found references are taken without the catalogue.
 */
#include "app/deploy/refusal_texts.h"

#include "app/deploy/deploy_services.h"
#include "app/permission_failure_readers.h"
#include "cli/object_describe.h"
#include "domain/unicode_text.h"

namespace wrenfold {

std::set<std::string> standard_profile_permission_text(std::string_view text) {
    constexpr std::string_view opening = "You may not modify the permission ";
    constexpr std::string_view closing = " while editing a Standard Profile";
    std::set<std::string> names;
    for (std::size_t at = text.find(opening); at != std::string_view::npos;) {
        const std::size_t begin = at + opening.size();
        const std::size_t end = text.find(closing, begin);
        const std::size_t next = text.find(opening, begin);
        // A name counts only when its own closing comes before the next opening. So "permission X;
        // other. You may not modify the permission Y while editing a Standard Profile" yields only
        // Y.
        if (end != std::string_view::npos && (next == std::string_view::npos || end < next)) {
            // A name made only of white space trims to empty and is skipped.
            const std::string_view name = trim_white_space(text.substr(begin, end - begin));
            if (!name.empty()) {
                names.emplace(name);
            }
        }
        // Jumping to the next opening, not past a closing, means a sentence without a closing
        // never hides the one after it.
        at = next;
    }
    return names;
}

AppResult<UserPermissionCatalog>
cached_user_permission_catalog(UserPermissionCatalogCache& cache,
                               const UserPermissionCatalogPort& port, std::string_view username,
                               const CancelCheck& cancel) {
    return cached_catalog_lookup(cache, port, username, cancel);
}

NamedPermissions read_named_permissions(PermissionContainerKind kind, std::string_view message,
                                        UserPermissionCatalogState& state,
                                        UserPermissionCatalogCache& cache,
                                        const UserPermissionCatalogPort& port,
                                        const ComparisonSession& comparison,
                                        const CancelCheck& cancel) {
    // For a Permission Set this set stays empty, so standard-profile sentences can neither add
    // names nor cause a listing.
    const std::set<std::string> standard_profile = kind == PermissionContainerKind::Profile
                                                       ? standard_profile_permission_text(message)
                                                       : std::set<std::string>{};
    const std::set<std::string> depends_on = permission_depends_on_text(message);
    // A failed listing leaves state empty, so the next message that needs the catalogue tries the
    // cache and port again.
    if ((!standard_profile.empty() || !depends_on.empty()) && !state) {
        auto catalog =
            cached_user_permission_catalog(cache, port, comparison.target_username, cancel);
        if (catalog) {
            state = std::move(*catalog);
        }
    }

    NamedPermissions named;
    named.user_permissions = unknown_user_permission_text(message);
    if (state) {
        // Standard-profile names are looked up only as labels, so a sentence naming "ApiEnabled"
        // adds nothing.
        for (const std::string& label : standard_profile) {
            if (const auto found = state->names_by_label.find(label);
                found != state->names_by_label.end()) {
                named.user_permissions.insert(found->second);
            }
        }
        for (const std::string& name : depends_on) {
            // An API name among the catalogue's fields is tried first, then a label. A name that
            // is neither is dropped.
            if (has_permission_field(state->field_names, name)) {
                named.user_permissions.insert(name);
            } else if (const auto found = state->names_by_label.find(name);
                       found != state->names_by_label.end()) {
                named.user_permissions.insert(found->second);
            }
        }
    }
    named.references = parse_field_not_found_error(message);
    return named;
}

} // namespace wrenfold
