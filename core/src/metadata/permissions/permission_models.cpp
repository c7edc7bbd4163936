/*
 * Holds the fixed naming of permission containers and subject kinds, together with the error texts
 * of a permission transfer. Each subject kind is tied to one row of kMergeKeys: the section
 * element used by a permission set and by a profile, the child that holds the key, and the kind
 * itself. Keys are found either by kind or by section name. The remaining functions map container
 * kinds to folder and file names, and build PermissionComponentKeys from rows or from a map of
 * texts.
 */
#include "metadata/permissions/permission_models.h"

#include <array>

#include "abort.h"
#include "domain/unicode_text.h"

namespace wrenfold {
namespace {

// Indexed by the subject kind's value.
constexpr std::array<PermissionMergeKey, 6> kMergeKeys = {{
    {"fieldPermissions", "fieldPermissions", "field", PermissionSubjectKind::Field},
    {"objectPermissions", "objectPermissions", "object", PermissionSubjectKind::Object},
    {"classAccesses", "classAccesses", "apexClass", PermissionSubjectKind::ApexClass},
    {"pageAccesses", "pageAccesses", "apexPage", PermissionSubjectKind::ApexPage},
    {"tabSettings", "tabVisibilities", "tab", PermissionSubjectKind::Tab},
    {"recordTypeVisibilities", "recordTypeVisibilities", "recordType",
     PermissionSubjectKind::RecordType},
}};

} // namespace

std::string_view permission_container_folder(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? "profiles" : "permissionsets";
}

std::string_view permission_container_file_suffix(PermissionContainerKind kind) {
    return kind == PermissionContainerKind::Profile ? ".profile-meta.xml"
                                                    : ".permissionset-meta.xml";
}

PermissionComponentKey::PermissionComponentKey(PermissionContainerKind kind, std::string full_name)
    : kind_(kind), full_name_(std::move(full_name)) {
    check_invariant(!is_blank(full_name_), "Permission metadata full name must not be blank");
}

std::span<const PermissionMergeKey> permission_merge_keys() {
    return kMergeKeys;
}

const PermissionMergeKey& permission_merge_key_for(PermissionSubjectKind kind) {
    // at() throws std::out_of_range for a kind value of 6 or more instead of reading past the
    // array.
    return kMergeKeys.at(static_cast<std::size_t>(kind));
}

// Either section name matches, whatever the container kind. So a profile's tabSettings element
// still finds the tab row.
const PermissionMergeKey* find_permission_merge_key(std::string_view local_name) {
    for (const PermissionMergeKey& row : kMergeKeys) {
        if (row.permission_set_section == local_name || row.profile_section == local_name) {
            return &row;
        }
    }
    return nullptr;
}

std::string PermissionTransferError::text() const {
    switch (kind_) {
    case Kind::NoTransferMode:
        return "FLS mode does not transfer field-level security";
    case Kind::IdentityMismatch:
        return "Source and target permission components must share one identity";
    case Kind::Message:
        return message_;
    }
    abort_invariant("unknown permission transfer error kind");
}

PermissionContainerInventory new_container_inventory() {
    return {};
}

// A blank api_name in any row fails the key constructor's invariant.
std::vector<PermissionComponentKey>
collect_permission_keys_from_rows(std::span<const PermissionContainerEntry> entries) {
    std::vector<PermissionComponentKey> keys;
    keys.reserve(entries.size());
    for (const PermissionContainerEntry& entry : entries) {
        keys.emplace_back(entry.kind, entry.api_name);
    }
    return keys;
}

// Extracting nodes lets the map's key strings be moved instead of copied, and leaves the map
// empty. The pairs come out sorted by kind, then by name.
std::vector<std::pair<PermissionComponentKey, std::string>> collect_permission_keys_from_map(
    std::map<std::pair<PermissionContainerKind, std::string>, std::string>&& texts) {
    std::vector<std::pair<PermissionComponentKey, std::string>> pairs;
    pairs.reserve(texts.size());
    while (!texts.empty()) {
        auto node = texts.extract(texts.begin());
        pairs.emplace_back(PermissionComponentKey(node.key().first, std::move(node.key().second)),
                           std::move(node.mapped()));
    }
    return pairs;
}

} // namespace wrenfold
