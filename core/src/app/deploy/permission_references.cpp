/*
 * Works out which names in a permission container's references neither this deploy brings nor the
 * target holds, and gathers the related sets the preparation phases need.
 * collect_deployed_references turns deploy rows into a map from reference kind to names through
 * the kDeployedKinds table. find_missing_references checks each referenced name against that map
 * first. It then checks the name by kind, either against the target's listed inventory or against
 * its case-folded object and field catalogue. FoldedObjectCatalogue folds the catalogue once, so
 * repeated checks reuse it. The remaining functions pick the selected changed containers, the
 * inventory kinds worth listing, the deployed objects and fields, and the user permissions one org
 * reports and another lacks.
 */
#include "app/deploy/permission_references.h"

#include <algorithm>
#include <array>

#include "cli/object_describe.h"
#include "domain/ascii_text.h"
#include "domain/name_checks.h"
#include "metadata/layout_reader.h"

namespace wrenfold {
namespace {

using ReferenceKind = PermissionReferenceKind;

// One table row: a metadata type id and up to two reference kinds that a deployed component of
// that type satisfies; an unused slot holds std::nullopt.
struct DeployedKinds {
    std::string_view type_id;
    std::array<std::optional<ReferenceKind>, 2> kinds;
};

// A custom object is also what a custom setting is in the target, and a custom metadata type is
// an object too, so those rows satisfy two kinds of references.
constexpr DeployedKinds kDeployedKinds[] = {
    {"CustomField", {ReferenceKind::Field, std::nullopt}},
    {"CustomObject", {ReferenceKind::Object, ReferenceKind::CustomSetting}},
    {"CustomMetadataType", {ReferenceKind::Object, ReferenceKind::CustomMetadataType}},
    {"PlatformEvent", {ReferenceKind::Object, std::nullopt}},
    {"ApexClass", {ReferenceKind::ApexClass, std::nullopt}},
    {"ApexPage", {ReferenceKind::ApexPage, std::nullopt}},
    {"CustomTab", {ReferenceKind::Tab, std::nullopt}},
    {"RecordType", {ReferenceKind::RecordType, std::nullopt}},
    {"Layout", {ReferenceKind::Layout, std::nullopt}},
    {"CustomApplication", {ReferenceKind::Application, std::nullopt}},
    {"CustomPermission", {ReferenceKind::CustomPermission, std::nullopt}},
    {"Flow", {ReferenceKind::Flow, std::nullopt}},
};

// The kinds find_missing_references visits, in this order; a kind not in this list is never
// checked, so its references never appear in the result even when the input map holds them.
constexpr ReferenceKind kAllKinds[] = {ReferenceKind::Field,
                                       ReferenceKind::Object,
                                       ReferenceKind::ApexClass,
                                       ReferenceKind::ApexPage,
                                       ReferenceKind::Tab,
                                       ReferenceKind::RecordType,
                                       ReferenceKind::Layout,
                                       ReferenceKind::Application,
                                       ReferenceKind::CustomPermission,
                                       ReferenceKind::Flow,
                                       ReferenceKind::CustomMetadataType,
                                       ReferenceKind::CustomSetting};

// The kinds answered by a target listing rather than by the object and field catalogue;
// referenced_inventory_kinds walks them in this order, so its result follows it.
constexpr ReferenceKind kInventoryKinds[] = {
    ReferenceKind::ApexClass,        ReferenceKind::ApexPage, ReferenceKind::Tab,
    ReferenceKind::RecordType,       ReferenceKind::Layout,   ReferenceKind::Application,
    ReferenceKind::CustomPermission, ReferenceKind::Flow};

// A row counts as arriving with the deploy only when it is deployable, of full scope and an add or
// update; TrackingOnly, NoChange and undeployable rows are ignored.
bool brought_by_deploy(const ComparisonRow& row) {
    return row.deployable && row.scope == DeployScope::Full &&
           (row.change == RowChange::Add || row.change == RowChange::Update);
}

// False both when the kind has no entry and when its set lacks the name; the lookup is exact, with
// letter case kept.
bool holds(const PermissionReferenceMap& map, ReferenceKind kind, const std::string& name) {
    const auto found = map.find(kind);
    return found != map.end() && found->second.contains(name);
}

// Decides one reference. Anything the deploy brings is present. Namespaced layouts, applications,
// custom permissions and flows are kept. Fields and object-like kinds are judged by the catalogue.
// Every other kind is missing only when that kind was listed and the name is absent from the
// listing.
bool is_missing(ReferenceKind kind, const std::string& name, const PermissionReferenceMap& deployed,
                const PermissionReferenceMap& inventory, const FoldedObjectCatalogue& catalogue) {
    if (holds(deployed, kind, name)) {
        return false;
    }
    switch (kind) {
    case ReferenceKind::Layout:
        // A layout name that is_namespaced_layout_name accepts, such as "Account-ns__Layout", is
        // kept without looking at the inventory; other layouts fall through to it.
        if (is_namespaced_layout_name(name)) {
            return false;
        }
        break;
    case ReferenceKind::Application:
    case ReferenceKind::CustomPermission:
    case ReferenceKind::Flow:
        // Names with a namespace prefix, such as "ns__Run", are kept; a plain "Run" falls through
        // to the inventory check.
        if (has_namespace_prefix(name)) {
            return false;
        }
        break;
    case ReferenceKind::Field: {
        const std::size_t dot = name.find('.');
        // A field reference with no full stop, such as "Rating__c", cannot be split into object
        // and field, so it is kept rather than reported.
        if (dot == std::string::npos) {
            return false;
        }
        const std::string_view object = std::string_view(name).substr(0, dot);
        // An object part that is not an API identifier, such as "Odd Name" or "Odd-Name", is kept
        // as well; only identifier-shaped objects reach the catalogue.
        if (!is_api_identifier(object)) {
            return false;
        }
        // Splits at the first full stop. "ACCOUNT.rating__C" gives object "ACCOUNT" and field
        // "rating__C", and has_field folds both, so it matches a catalogued ("Account",
        // "Rating__c").
        return !catalogue.has_field(object, std::string_view(name).substr(dot + 1));
    }
    case ReferenceKind::Object:
    case ReferenceKind::CustomMetadataType:
    case ReferenceKind::CustomSetting:
        // Object, custom metadata type and custom setting names all ask the same object set; a
        // non-identifier such as "x-y" is kept.
        if (!is_api_identifier(name)) {
            return false;
        }
        return !catalogue.has_object(name);
    default:
        break;
    }
    // A kind with no inventory entry was never listed, so its references are kept. A listed kind
    // with an empty set reports every name the deploy does not bring.
    const auto listed = inventory.find(kind);
    return listed != inventory.end() && !listed->second.contains(name);
}

} // namespace

// Each qualifying row adds its name under every kind its type feeds, so a CustomObject
// "Invoice__c" lands under both Object and CustomSetting. Rows whose type is not in the table,
// such as ApexTrigger, add nothing.
PermissionReferenceMap collect_deployed_references(std::span<const ComparisonRow> rows) {
    PermissionReferenceMap deployed;
    for (const ComparisonRow& row : rows) {
        if (!brought_by_deploy(row)) {
            continue;
        }
        const std::string_view type_id = row.metadata_type().id();
        // Linear search of the small table, comparing each entry's type_id with the row's type id.
        const auto entry = std::ranges::find(kDeployedKinds, type_id, &DeployedKinds::type_id);
        if (entry == std::end(kDeployedKinds)) {
            continue;
        }
        for (const std::optional<ReferenceKind>& kind : entry->kinds) {
            if (kind) {
                deployed[*kind].insert(row.name());
            }
        }
    }
    return deployed;
}

// Every object named by a field also goes into objects_, so has_object answers true for an object
// that appears only in catalogue.fields.
FoldedObjectCatalogue::FoldedObjectCatalogue(const ObjectFieldListing& catalogue) {
    for (const std::string& object : catalogue.objects) {
        objects_.insert(ascii_lower(object));
    }
    for (const auto& [object, field] : catalogue.fields) {
        objects_.insert(ascii_lower(object));
        fields_.emplace(ascii_lower(object), ascii_lower(field));
    }
}

// Folds the argument the same way as the stored names, so "account" matches a listed "Account".
bool FoldedObjectCatalogue::has_object(std::string_view object) const {
    return objects_.contains(ascii_lower(object));
}

bool FoldedObjectCatalogue::has_field(std::string_view object, std::string_view field) const {
    return fields_.contains({ascii_lower(object), ascii_lower(field)});
}

// Builds a FoldedObjectCatalogue for this one call; a caller checking many documents can build it
// once and use the overload below.
PermissionReferenceMap find_missing_references(const PermissionReferenceMap& references,
                                               const PermissionReferenceMap& deployed,
                                               const PermissionReferenceMap& inventory,
                                               const ObjectFieldListing& catalogue) {
    return find_missing_references(references, deployed, inventory,
                                   FoldedObjectCatalogue(catalogue));
}

PermissionReferenceMap find_missing_references(const PermissionReferenceMap& references,
                                               const PermissionReferenceMap& deployed,
                                               const PermissionReferenceMap& inventory,
                                               const FoldedObjectCatalogue& folded) {
    PermissionReferenceMap missing;
    // Iterates kAllKinds rather than the input map, so result keys come only from that list and
    // kinds absent from references are skipped.
    for (const ReferenceKind kind : kAllKinds) {
        const auto names = references.find(kind);
        if (names == references.end()) {
            continue;
        }
        std::set<std::string> kept_out;
        for (const std::string& name : names->second) {
            if (is_missing(kind, name, deployed, inventory, folded)) {
                kept_out.insert(name);
            }
        }
        // Kinds whose names were all satisfied are left out, so an empty result means nothing is
        // missing.
        if (!kept_out.empty()) {
            missing.emplace(kind, std::move(kept_out));
        }
    }
    return missing;
}

std::vector<PermissionReferenceKind>
referenced_inventory_kinds(const std::map<ContainerChoice, PermissionReferenceMap>& containers) {
    std::vector<PermissionReferenceKind> kinds;
    for (const ReferenceKind kind : kInventoryKinds) {
        // A container counts only when its entry for the kind holds at least one name; an entry
        // with an empty set does not count.
        const bool referenced = std::ranges::any_of(containers, [&](const auto& container) {
            const auto names = container.second.find(kind);
            return names != container.second.end() && !names->second.empty();
        });
        if (referenced) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

DeployedObjectsAndFields collect_deployed_objects_and_fields(std::span<const ComparisonRow> rows) {
    DeployedObjectsAndFields deployed;
    for (const ComparisonRow& row : rows) {
        if (!brought_by_deploy(row)) {
            continue;
        }
        const MetadataType type = row.metadata_type();
        if (type == MetadataType::CustomObject || type == MetadataType::CustomMetadataType ||
            type == MetadataType::PlatformEvent) {
            deployed.objects.insert(row.name());
        } else if (type == MetadataType::CustomField) {
            // A field name without a full stop is dropped; one with several full stops splits at
            // the first, leaving the later ones in the field part.
            const std::size_t dot = row.name().find('.');
            if (dot != std::string::npos) {
                deployed.fields.emplace(row.name().substr(0, dot), row.name().substr(dot + 1));
            }
        }
    }
    return deployed;
}

std::set<ContainerChoice>
selected_permission_container_names(std::span<const ComparisonRow> rows,
                                    const std::set<ComponentKey>& selected) {
    std::set<ContainerChoice> containers;
    // Permission sets are scanned first, then profiles; the result's order is that of std::set
    // over ContainerChoice, not the order of these passes.
    const std::pair<std::string_view, PermissionContainerKind> passes[] = {
        {"PermissionSet", PermissionContainerKind::PermissionSet},
        {"Profile", PermissionContainerKind::Profile}};
    for (const auto& [type_id, kind] : passes) {
        // A type id that metadata_type_from_id does not recognise skips its pass instead of
        // failing.
        const std::optional<MetadataType> type = metadata_type_from_id(type_id);
        if (!type) {
            continue;
        }
        for (const ComparisonRow& row : rows) {
            // TrackingOnly containers are taken here although collect_deployed_references ignores
            // them; PermissionsOnly, NoChange, undeployable and unselected rows are not taken.
            if (row.metadata_type() == *type &&
                (row.scope == DeployScope::Full || row.scope == DeployScope::TrackingOnly) &&
                row.deployable && row.change != RowChange::NoChange &&
                selected.contains(row.key())) {
                containers.insert(ContainerChoice{kind, row.name()});
            }
        }
    }
    return containers;
}

std::set<std::string> user_permissions_to_leave_out(const std::set<std::string>& names,
                                                    const std::set<std::string>& first,
                                                    const std::set<std::string>& second) {
    std::set<std::string> leave_out;
    for (const std::string& name : names) {
        // A name is left out only when first has its field and second lacks it; a name that both
        // report, or that neither reports, stays.
        if (has_permission_field(first, name) && !has_permission_field(second, name)) {
            leave_out.insert(name);
        }
    }
    return leave_out;
}

} // namespace wrenfold
