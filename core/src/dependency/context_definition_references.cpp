/*
 * Collects dependency keys from context definition documents, each parsed into its children.
 * Objects named directly, or as the prefix of an object-qualified field, get field and object
 * keys. Named context definitions get ContextDefinition keys. Invalid names and unparsable
 * documents only add warnings, so one bad document never stops the rest; ReferenceKeys, built from
 * the selection, gathers the keys and returns them.
 */
#include "dependency/context_definition_references.h"

#include <set>
#include <string>

#include "dependency/reference_reading.h"
#include "domain/name_checks.h"
#include "metadata/merging/container_dependency_readers.h"

namespace wrenfold {

std::vector<ComponentKey> expand_context_definition(std::span<const ComponentDocument> documents,
                                                    const ComponentSelection& selection,
                                                    DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto context_definition = metadata_type_from_id("ContextDefinition");
    // This is checked before any document is read, so without the type there are neither keys nor
    // warnings.
    if (!context_definition) {
        return {};
    }
    for (const ComponentDocument& document : documents) {
        const auto children =
            merging::read_context_definition_children(document.name, document.text);
        if (!children) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kContextDefinitionKind, document.name));
            continue;
        }
        // The set is copied so that field prefixes can be merged in; duplicates drop out, so an
        // object named both by a node and by its fields is added once.
        std::set<std::string> objects = children->objects;
        for (const std::string& field : children->fields) {
            // A field with no dot adds no object.
            if (const auto parts = split_at_first_dot(field)) {
                objects.emplace(parts->first);
            }
        }
        for (const std::string& object : objects) {
            if (!is_api_identifier(object)) {
                push_dependency_warning(
                    warnings,
                    invalid_name_warning("Object", object, "Context Definition", document.name));
                continue;
            }
            // Every valid object gets a field key; per the header, the object key applies only to
            // custom objects.
            keys.add_field_key(object);
            keys.add_object_key(object);
        }
        // The document reader has already left out standard and packaged context definitions.
        for (const std::string& name : children->context_definitions) {
            if (!is_api_identifier(name)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Context definition", name, "", document.name));
                continue;
            }
            keys.add(ComponentKey{*context_definition, name});
        }
    }
    return keys.collect();
}

} // namespace wrenfold
