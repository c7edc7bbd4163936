// The two-way mapping between org record ids and component keys that one org dependency
// discovery builds from its look-ups, and the registrations that fill it. The discovery fills
// it on its coordinating thread; the selection of dependencies reads it at the end.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "dependency/dependency_queries.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Ids are stored as their first 15 characters. A later registration of a key or id replaces
// the earlier value.
struct DependencyIdIndex {
    std::map<std::string, ComponentKey> key_by_id;
    std::map<ComponentKey, std::string> id_by_key;
    std::map<std::string, std::string> object_name_by_id; // durable id -> API name
    std::map<std::string, std::string> object_id_by_name; // API name -> durable id
};

void register_component_id(DependencyIdIndex& index, const ComponentKey& key,
                           const std::string& id);
// Records the object both ways and, for a custom object, metadata type or platform event
// (`object_type_of_api_name`), its component id.
void register_object_entity(DependencyIdIndex& index, const std::string& object_id,
                            const std::string& object_name);
// An EntityDefinition's DurableId as the index keeps it: an object id cut to 15 characters;
// a standard object's DurableId is its API name and stays whole.
std::string object_durable_id(std::string_view durable_id);
// Registers (CustomField, "{object}.{DeveloperName}__c") for each field record that carries
// Id, DeveloperName and TableEnumOrId, belongs to no package, and whose object is known.
void register_custom_fields(DependencyIdIndex& index, const std::vector<DependencyJson>& records);

} // namespace wrenfold
