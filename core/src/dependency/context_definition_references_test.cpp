/*
 * Runs the context definition expansion over three documents. One names objects through hydration
 * details, one names objects and other context definitions through node mappings and references,
 * and one has the wrong root. The expected keys and warnings show which references are followed,
 * which are filtered out and which are reported.
 */
#include "dependency/context_definition_references.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::document;
using testing::known_type;
using testing::metadata_xml;

// Builds one hydration detail naming an object and the attribute read from it.
std::string context_definition_references_hydration(std::string_view object,
                                                    std::string_view attribute) {
    return "<contextAttrHydrationDetails><objectName>" + std::string(object) +
           "</objectName><queryAttribute>" + std::string(attribute) +
           "</queryAttribute></contextAttrHydrationDetails>";
}

// A node mapping of an object, which carries a mapped context definition only when one is given.
std::string mapping(std::string_view object, std::string_view mapped = "") {
    std::string body = "<contextNodeMappings><object>" + std::string(object) + "</object>";
    if (!mapped.empty()) {
        body += "<mappedContextDefinition>" + std::string(mapped) + "</mappedContextDefinition>";
    }
    return body + "</contextNodeMappings>";
}

// Nests the nodes under version, node and attributes wrappers inside a ContextDefinition root.
std::string context_xml(std::string_view nodes) {
    return metadata_xml("ContextDefinition",
                        "<contextDefinitionVersions><contextNodes><contextAttributes>" +
                            std::string(nodes) +
                            "</contextAttributes></contextNodes></contextDefinitionVersions>");
}

TEST(ContextDefinitionExpansion, ObjectsAndOtherContextDefinitions) {
    const MetadataType context = known_type("ContextDefinition");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> documents{
        document(context, "Sales_Context",
                 context_xml(context_definition_references_hydration("Account", "Tier__c") +
                             context_definition_references_hydration("Contact", "Name") +
                             context_definition_references_hydration("Rate__mdt", "Factor__c") +
                             context_definition_references_hydration("Bad-Name", "X__c") +
                             context_definition_references_hydration("Invoice__c", "Status__c"))),
        document(context, "Order_Context",
                 metadata_xml("ContextDefinition",
                              mapping("Invoice__c", "Pricing_Context") + mapping("Account") +
                                  mapping("Quote__c", "Order_Context") +
                                  mapping("Line__c", "Billing__stdctx") +
                                  mapping("Item__c", "ns__Ctx") +
                                  "<contextDefinitionReferences><referenceContextDefinition>"
                                  "Shared_Context</referenceContextDefinition>"
                                  "</contextDefinitionReferences>")),
        document(context, "Broken", metadata_xml("DecisionTable", "")),
    };
    // Quote__c and Shared_Context are already selected. The expected keys have no CustomObject
    // Quote__c and no Shared_Context, while Quote__c's field key, which is not selected, is
    // returned.
    const ComponentSelection selection{{MetadataType::CustomObject, {"Quote__c"}},
                                       {context, {"Shared_Context"}}};
    // Account gets only a field key, and Rate__mdt gets a CustomMetadataType key in place of a
    // CustomObject key. Order_Context, Billing__stdctx and ns__Ctx give no ContextDefinition key,
    // though the objects mapped beside them still count. Bad-Name is left out.
    EXPECT_EQ(expand_context_definition(documents, selection, warnings),
              (std::vector<ComponentKey>{{MetadataType::CustomField, "Account"},
                                         {MetadataType::CustomField, "Invoice__c"},
                                         {MetadataType::CustomField, "Item__c"},
                                         {MetadataType::CustomField, "Line__c"},
                                         {MetadataType::CustomField, "Quote__c"},
                                         {MetadataType::CustomField, "Rate__mdt"},
                                         {MetadataType::CustomObject, "Invoice__c"},
                                         {MetadataType::CustomObject, "Item__c"},
                                         {MetadataType::CustomObject, "Line__c"},
                                         {MetadataType::CustomMetadataType, "Rate__mdt"},
                                         {context, "Pricing_Context"}}));
    // Warnings come in document order: the invalid name from the first document, then the parse
    // failure of the third.
    const std::vector<std::string> warned(warnings.entries().begin(), warnings.entries().end());
    EXPECT_EQ(warned,
              (std::vector<std::string>{
                  "Object name 'Bad-Name' referenced by Context Definition 'Sales_Context' is not "
                  "a valid member name; it was not followed.",
                  "Could not parse Context Definition 'Broken'; its dependencies were not "
                  "followed."}));
}

} // namespace
} // namespace wrenfold
