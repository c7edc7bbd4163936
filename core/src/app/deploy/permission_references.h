// What the permission containers and context definitions of a deploy refer to, set against what
// the target has and what the deploy itself brings: the references a container must lose before
// it travels, the listings the target must be asked for, the containers the user selected and
// the user permissions the target cannot take. Pure computations for the preparation phases.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/field_listing.h"
#include "model/comparison_row.h"
#include "model/container_choice.h"
#include "model/permission_types.h"

namespace wrenfold {

// The components this deploy brings, by the reference kinds they satisfy: rows that are
// deployable, of scope FULL and ADD or UPDATE.
PermissionReferenceMap collect_deployed_references(std::span<const ComparisonRow> rows);

// The references of a document that neither the deploy brings nor the target has; a kind appears
// only with at least one name. `inventory` holds the listed kinds only (a kind never listed keeps
// its references); fields, objects, custom metadata types and custom settings are answered by
// `catalogue`, ASCII letter case ignored.
PermissionReferenceMap find_missing_references(const PermissionReferenceMap& references,
                                               const PermissionReferenceMap& deployed,
                                               const PermissionReferenceMap& inventory,
                                               const ObjectFieldListing& catalogue);

// The target's objects and fields with ASCII letters folded, built once for a deploy so that
// checking many containers against a large catalogue does not fold it again for each one.
class FoldedObjectCatalogue {
public:
    explicit FoldedObjectCatalogue(const ObjectFieldListing& catalogue);
    bool has_object(std::string_view object) const;
    bool has_field(std::string_view object, std::string_view field) const;

private:
    std::set<std::string, std::less<>> objects_;
    std::set<std::pair<std::string, std::string>> fields_;
};

PermissionReferenceMap find_missing_references(const PermissionReferenceMap& references,
                                               const PermissionReferenceMap& deployed,
                                               const PermissionReferenceMap& inventory,
                                               const FoldedObjectCatalogue& catalogue);

// The kinds from ApexClass to Flow, in kind order, that at least one container refers to: the
// listings the target must answer. Object-like kinds are never among them.
std::vector<PermissionReferenceKind>
referenced_inventory_kinds(const std::map<ContainerChoice, PermissionReferenceMap>& containers);

struct DeployedObjectsAndFields {
    std::set<std::string> objects;
    std::set<std::pair<std::string, std::string>> fields; // (object, field)

    friend bool operator==(const DeployedObjectsAndFields&,
                           const DeployedObjectsAndFields&) = default;
};

// The objects (CustomObject, CustomMetadataType, PlatformEvent) and fields (CustomField, split
// at the first ".") that rows brought by this deploy create or change.
DeployedObjectsAndFields collect_deployed_objects_and_fields(std::span<const ComparisonRow> rows);

// The PermissionSet and then Profile rows among `selected` that are of scope FULL or
// TRACKING_ONLY, deployable and changed; permission sets sort before profiles.
std::set<ContainerChoice>
selected_permission_container_names(std::span<const ComparisonRow> rows,
                                    const std::set<ComponentKey>& selected);

// The names whose "Permissions{name}" field the first org reports and the second does not; a
// name neither reports stays in the document.
std::set<std::string> user_permissions_to_leave_out(const std::set<std::string>& names,
                                                    const std::set<std::string>& first,
                                                    const std::set<std::string>& second);

} // namespace wrenfold
