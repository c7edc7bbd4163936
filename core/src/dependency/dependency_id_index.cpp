/*
 * Fills the two-way index between org record ids and component keys, and the object name and id
 * maps, from the records the dependency discovery looks up. Objects must be registered before
 * custom fields, because a field whose TableEnumOrId is an object id is named through
 * `object_name_by_id` and is skipped when its object is not yet there. Each registration writes
 * both directions of a map, so the id-to-key and key-to-id maps are filled together.
 */
#include "dependency/dependency_id_index.h"

#include <fmt/format.h>

namespace wrenfold {

void register_component_id(DependencyIdIndex& index, const ComponentKey& key,
                           const std::string& id) {
    index.key_by_id[id] = key;
    index.id_by_key[key] = id;
}

void register_object_entity(DependencyIdIndex& index, const std::string& object_id,
                            const std::string& object_name) {
    index.object_name_by_id[object_id] = object_name;
    index.object_id_by_name[object_name] = object_id;
    if (const auto kind = object_type_of_api_name(object_name)) {
        register_component_id(index, ComponentKey{*kind, object_name}, object_id);
    }
}

std::string object_durable_id(std::string_view durable_id) {
    // Cutting a standard object's name ("OpportunityLineItem") to 15 characters would name no
    // object, and its fields would never be found.
    return is_object_id(durable_id) ? first_15_characters(durable_id) : std::string(durable_id);
}

void register_custom_fields(DependencyIdIndex& index, const std::vector<DependencyJson>& records) {
    for (const DependencyJson& record : records) {
        const auto id = record_text(record, "Id");
        const auto developer_name = record_text(record, "DeveloperName");
        const auto table = record_text(record, "TableEnumOrId");
        if (!id || !developer_name || !table) {
            continue;
        }
        // A blank or non-string NamespacePrefix reads as absent through `record_text`, so such a
        // field is kept.
        if (record_text(record, "NamespacePrefix")) {
            continue; // a field of a managed package
        }
        std::string object = *table;
        if (is_object_id(*table)) {
            // The map is keyed by the 15-character form (see `object_durable_id`), so an
            // 18-character TableEnumOrId is cut before the look-up.
            const auto known = index.object_name_by_id.find(first_15_characters(*table));
            if (known == index.object_name_by_id.end()) {
                continue;
            }
            object = known->second;
        }
        // E.g. TableEnumOrId "01I000000000001AAA" known as "Invoice__c" and DeveloperName "Amount"
        // give key (CustomField, "Invoice__c.Amount__c"); a TableEnumOrId "Account" is used as it
        // stands, giving "Account.Amount__c".
        register_component_id(index,
                              ComponentKey{MetadataType::CustomField,
                                           fmt::format("{}.{}__c", object, *developer_name)},
                              first_15_characters(*id));
    }
}

} // namespace wrenfold
