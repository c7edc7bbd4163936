/*
 * Gathers what the target org has for the grants held by the permission containers being deployed.
 * The containers' object names are merged into one field catalogue question. Then each referenced
 * kind that some remaining container still needs is listed once. A failure of either removes the
 * containers that depended on it from the caller's map and records a sanitised message for each.
 * Only a cancellation, from the check or reported by a port, ends the call with an error. A
 * separate helper formats the message for a container document that could not be read.
 */
#include "app/deploy/permission_inventory.h"

#include <fmt/format.h>

#include "app/deploy/deploy_messages.h"
#include "app/deploy/package_preparation.h"
#include "app/deploy/permission_references.h"
#include "app/quick_deploy_results.h"

namespace wrenfold {
namespace {

// Kinds whose subject names are object names; they join the objects the field catalogue is asked
// about.
bool is_object_kind(PermissionReferenceKind kind) {
    return kind == PermissionReferenceKind::Object ||
           kind == PermissionReferenceKind::CustomMetadataType ||
           kind == PermissionReferenceKind::CustomSetting;
}

// An entry with an empty name set counts as no need, so a kind mapped to an empty set is never
// listed.
bool has_subjects_of(const ContainerSubjects& subjects, PermissionReferenceKind kind) {
    const auto found = subjects.find(kind);
    return found != subjects.end() && !found->second.empty();
}

// Records the failure of every container `needs` selects and takes it out of the map.
template <class Needs>
void fail_containers(std::map<ContainerChoice, ContainerSubjects>& containers,
                     TargetPermissionInventory& inventory, const std::string& message,
                     Needs needs) {
    // Erases while iterating by taking the iterator that erase returns; a removed container is not
    // visited again in this pass.
    for (auto container = containers.begin(); container != containers.end();) {
        if (needs(container->second)) {
            inventory.container_failures.insert_or_assign(container->first, message);
            container = containers.erase(container);
        } else {
            ++container;
        }
    }
}

} // namespace

std::set<std::string> collect_object_names_of_selection(const ContainerSubjects& subjects) {
    std::set<std::string> objects;
    for (const auto& [kind, names] : subjects) {
        if (kind == PermissionReferenceKind::Field) {
            for (const std::string& name : names) {
                // Keeps the text before the first dot: "Account.Rating__c" gives Account, and a
                // name with no dot makes find return npos, so the whole name is taken.
                objects.insert(name.substr(0, name.find('.')));
            }
        } else if (is_object_kind(kind)) {
            objects.insert(names.begin(), names.end());
        }
    }
    return objects;
}

AppResult<TargetPermissionInventory> list_permission_container_inventory(
    const App& app, const ComparisonSession& comparison, std::string_view target_alias,
    std::map<ContainerChoice, ContainerSubjects>& containers, const CancelCheck& cancel) {
    TargetPermissionInventory inventory;
    std::set<std::string> objects;
    for (const auto& [container, subjects] : containers) {
        // merge leaves duplicates behind in the temporary, so an object shared by several
        // containers is asked about once.
        objects.merge(collect_object_names_of_selection(subjects));
    }
    // No field question is made when no container names an object.
    if (!objects.empty()) {
        // The field port gets the comparison's target user name, while the listings below get
        // `target_alias`.
        auto answer = app.ports().field_catalog(comparison.target_username, objects, cancel);
        if (answer) {
            inventory.field_answer = std::move(*answer);
        } else if (answer.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(answer.error()));
        } else {
            const std::string message =
                fmt::format("The target org's object fields could not be listed: {}",
                            sanitized_first_message(app, answer.error()));
            // Removes every container naming any object, since its grants on those objects cannot
            // be checked against the target.
            fail_containers(containers, inventory, message, [](const ContainerSubjects& subjects) {
                return !collect_object_names_of_selection(subjects).empty();
            });
        }
    }

    for (const PermissionReferenceKind kind : referenced_inventory_kinds(containers)) {
        // The check comes only before listings; the field question above is made without one.
        if (cancel.is_cancelled()) {
            return std::unexpected(cancelled_error());
        }
        // Earlier failures may have removed every container that needed this kind.
        if (std::ranges::none_of(containers, [&](const auto& entry) {
                return has_subjects_of(entry.second, kind);
            })) {
            continue;
        }
        const std::string_view type_name = reference_kind_type_name(kind);
        auto listed = app.ports().metadata_listing(type_name, target_alias, cancel);
        if (listed) {
            // operator[] creates the kind's entry even when the listing is empty, so an empty set
            // means listed and nothing found.
            std::set<std::string>& names = inventory.components_by_kind[kind];
            for (ComponentSummary& component : *listed) {
                names.insert(std::move(component.api_name));
            }
            continue;
        }
        if (listed.error().kind == ErrorKind::Cancelled) {
            return std::unexpected(std::move(listed.error()));
        }
        const std::string message =
            fmt::format("The target org's {} components could not be listed: {}", type_name,
                        sanitized_first_message(app, listed.error()));
        fail_containers(containers, inventory, message, [&](const ContainerSubjects& subjects) {
            return has_subjects_of(subjects, kind);
        });
    }
    return inventory;
}

std::string format_document_read_failure(const TextSanitizerPort& sanitizer,
                                         const ComponentKey& key, std::string_view failure) {
    return fmt::format("The {} document of {} could not be read: {}.",
                       key.metadata_type.descriptor().singular_label, key.name,
                       sanitize_text_with(sanitizer, failure));
}

} // namespace wrenfold
