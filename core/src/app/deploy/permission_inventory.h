// The deploy's inventory of what the target org has for the grants of the permission containers
// it transfers: the fields of the objects the containers refer to, and the listed components of
// each other kind they refer to. A container whose grants cannot be compared with the target
// because a listing failed leaves the transfer with that failure as its message. The deploy
// operation runs it once for the permission sets and once for the profiles.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "model/cancel_check.h"
#include "model/container_choice.h"

namespace wrenfold {

// A container's subject names by kind: fields as "{object}.{field}", objects under the object,
// custom metadata type and custom setting kinds, the other kinds by component name.
using ContainerSubjects = PermissionReferenceMap;

// What the target has for the containers' subjects. (Not the planner's container listing.)
struct TargetPermissionInventory {
    ObjectFieldListing field_answer; // both sets empty when no object was asked about
    PermissionReferenceMap components_by_kind;
    std::map<ContainerChoice, std::string> container_failures;

    friend bool operator==(const TargetPermissionInventory&,
                           const TargetPermissionInventory&) = default;
};

// The object a field subject's name starts with (before its first "."), and the names of the
// object, custom metadata type and custom setting kinds.
std::set<std::string> collect_object_names_of_selection(const ContainerSubjects& subjects);

// One field catalogue question for the union of the containers' objects, then one metadata
// listing per kind from ApexClass to Flow that a container still in the map needs, the cancel
// check asked before each listing. A failed question or listing removes the containers that
// needed it, each with the sanitised failure; only a cancellation fails the phase.
AppResult<TargetPermissionInventory> list_permission_container_inventory(
    const App& app, const ComparisonSession& comparison, std::string_view target_alias,
    std::map<ContainerChoice, ContainerSubjects>& containers, const CancelCheck& cancel);

// "The {} document of {} could not be read: {}." with the singular label of the key's type, the
// key's API name and the sanitised failure text. A record kind has no label: a programming
// fault.
std::string format_document_read_failure(const TextSanitizerPort& sanitizer,
                                         const ComponentKey& key, std::string_view failure);

} // namespace wrenfold
