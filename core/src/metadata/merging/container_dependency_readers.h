// Reads the names of the components that context definitions, decision tables and pricing
// recipes refer to, each in one streaming pass over the document. The dependency discovery
// follows the names as dependencies of the component; the documents are not changed.
#pragma once

#include "metadata/document_reader.h"

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace wrenfold::merging {

// Name sets are ordered byte-wise and hold each name once. Fields are written "Object.Field".
struct ContextDefinitionDependencies {
    std::set<std::string> fields;
    std::set<std::string> objects;
    std::set<std::string> context_definitions;

    friend bool operator==(const ContextDefinitionDependencies&,
                           const ContextDefinitionDependencies&) = default;
};

struct DecisionTableDependencies {
    std::set<std::string> fields;
    std::set<std::string> objects;

    friend bool operator==(const DecisionTableDependencies&,
                           const DecisionTableDependencies&) = default;
};

struct PricingRecipeDependencies {
    std::set<std::string> procedures;    // followed as procedures
    std::set<std::string> lookup_tables; // followed as decision tables

    friend bool operator==(const PricingRecipeDependencies&,
                           const PricingRecipeDependencies&) = default;
};

// A custom object of this org: at least three bytes, ending with "__c", and not a namespaced
// custom name such as acme__Invoice__c.
bool is_local_custom_object_name(std::string_view name);

// Adds "{object}.{field}" when the field is a local custom field: no ".", at least three bytes,
// ending with "__c" and not a namespaced custom name. The object name is not tested.
void add_custom_field_reference(std::set<std::string>& fields, std::string_view object,
                                std::string_view field);

// Each reader takes the component's name, the label of its errors (the context definition reader
// also leaves references to itself out), and the document text. Errors name the label as their
// path.
std::expected<ContextDefinitionDependencies, FieldReadError>
read_context_definition_children(std::string_view component_name, std::string_view text);

std::expected<DecisionTableDependencies, FieldReadError>
read_decision_table_children(std::string_view component_name, std::string_view text);

std::expected<PricingRecipeDependencies, FieldReadError>
read_pricing_recipe_children(std::string_view component_name, std::string_view text);

} // namespace wrenfold::merging
