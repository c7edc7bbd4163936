#include "dependency/document_dependencies.h"

#include <gtest/gtest.h>

#include "data/product_bundle_document.h"
#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::known_type;
using testing::metadata_xml;
using testing::row;

DependencyPair pair(const ComparisonRow& from, MetadataType type, std::string name) {
    return DependencyPair{from.key(), ComponentKey{type, std::move(name)}};
}

std::string document_dependencies_bundle_xml(std::vector<std::pair<std::string, bool>> children) {
    data::ProductBundleDocument document;
    for (auto& [name, bundle] : children) {
        data::BundleChildProduct child;
        child.name = name;
        child.bundle = bundle;
        document.child_products.push_back(std::move(child));
    }
    return data::write_product_bundle_document(document);
}

TEST(DocumentDependencies, NoRowsNoPairsNoWarnings) {
    DependencyWarnings warnings;
    EXPECT_TRUE(discover_document_dependencies({}, warnings).empty());
    EXPECT_TRUE(warnings.empty());
}

TEST(DocumentDependencies, EachKindOfDocumentInStepOrder) {
    const MetadataType context = known_type("ContextDefinition");
    const MetadataType value_set = known_type("GlobalValueSet");
    const MetadataType table = known_type("DecisionTable");
    const MetadataType record = known_type("CustomMetadata");
    const MetadataType definition = known_type("ExpressionSetDefinition");
    const MetadataType version = known_type("ExpressionSetDefinitionVersion");
    const MetadataType recipe = known_type("PricingRecipe");
    const MetadataType link = known_type("DecisionTableDatasetLink");
    const std::vector<ComparisonRow> rows{
        row(version, "Pricing_V1", RowChange::Add,
            metadata_xml("ExpressionSetDefinitionVersion",
                         "<contextDefinitions>Sales_Context</contextDefinitions><steps>"
                         "<parameters><name>DTName</name><type>Literal</type><value>Rates</value>"
                         "</parameters><parameters><name>DTName</name><type>Literal</type>"
                         "<value>ns__Rates</value></parameters></steps>")),
        row(MetadataType::CustomField, "Invoice__c.Total__c", RowChange::Add,
            metadata_xml("CustomField",
                         "<valueSet><valueSetName>Regions</valueSetName></valueSet>"
                         "<summaryForeignKey>Line__c.Invoice__c</summaryForeignKey>"
                         "<summarizedField>Line__c.Amount__c</summarizedField>"
                         "<summaryFilterItems><field>Line__c.Kind__c</field></summaryFilterItems>"
                         "<lookupFilter><filterItems><field>Account.Tier__c</field></filterItems>"
                         "</lookupFilter>")),
        row(MetadataType::CustomField, "Invoice__c.Zone__c", RowChange::Add,
            metadata_xml("CustomField",
                         "<valueSet><valueSetName>ns__Regions</valueSetName></valueSet>")),
        row(context, "Order_Context", RowChange::Add,
            metadata_xml("ContextDefinition",
                         "<contextAttrHydrationDetails><objectName>Invoice__c</objectName>"
                         "<queryAttribute>Status__c</queryAttribute></contextAttrHydrationDetails>"
                         "<contextNodeMappings><object>Invoice__c</object><mappedContextDefinition>"
                         "Pricing_Context</mappedContextDefinition></contextNodeMappings>")),
        row(table, "Rates", RowChange::Add,
            metadata_xml("DecisionTable",
                         "<sourceObject>Quote__c</sourceObject><decisionTableParameters>"
                         "<fieldName>Level__c</fieldName></decisionTableParameters>")),
        row(record, "Config.Default", RowChange::Add,
            metadata_xml("CustomMetadata", "<values><field>Threshold__c</field></values>")),
        row(definition, "Pricing", RowChange::Update,
            metadata_xml("ExpressionSetDefinition",
                         "<contextDefinitions>Bad Name</contextDefinitions>")),
        row(recipe, "Standard", RowChange::Add,
            metadata_xml("PricingRecipe",
                         "<defaultPricingProcedureDeveloperName>Pricing"
                         "</defaultPricingProcedureDeveloperName><pricingRecipeTableMapping>"
                         "<lookupTableDeveloperName>Rates</lookupTableDeveloperName>"
                         "</pricingRecipeTableMapping>")),
        row(link, "Rates_Link", RowChange::Add,
            metadata_xml("DecisionTableDatasetLink", "<decisionTableName>Rates</decisionTableName>"
                                                     "<sourceObject>Order__c</sourceObject>")),
    };
    DependencyWarnings warnings;
    const std::vector<DependencyPair> pairs = discover_document_dependencies(rows, warnings);
    const std::vector<DependencyPair> expected{
        pair(rows[3], MetadataType::CustomField, "Invoice__c.Status__c"),
        pair(rows[3], MetadataType::CustomObject, "Invoice__c"),
        pair(rows[3], context, "Pricing_Context"),
        pair(rows[1], value_set, "Regions"),
        pair(rows[4], MetadataType::CustomField, "Quote__c.Level__c"),
        pair(rows[4], MetadataType::CustomObject, "Quote__c"),
        pair(rows[1], MetadataType::CustomField, "Account.Tier__c"),
        pair(rows[1], MetadataType::CustomField, "Line__c.Amount__c"),
        pair(rows[1], MetadataType::CustomField, "Line__c.Kind__c"),
        pair(rows[5], MetadataType::CustomField, "Config__mdt.Threshold__c"),
        pair(rows[0], table, "Rates"),
        pair(rows[0], context, "Sales_Context"),
        pair(rows[7], definition, "Pricing"),
        pair(rows[7], table, "Rates"),
        pair(rows[8], table, "Rates"),
    };
    EXPECT_EQ(pairs, expected);
    EXPECT_TRUE(warnings.empty());
}

TEST(DocumentDependencies, UnreadableDocumentsWarnOnceAcrossTwoReadings) {
    const std::vector<ComparisonRow> rows{
        row(MetadataType::CustomField, "Invoice__c.Broken__c", RowChange::Add, "<CustomField"),
        row(known_type("DecisionTable"), "Rates", RowChange::Add, metadata_xml("Other", "")),
        row(known_type("CustomMetadata"), "NoDot", RowChange::Add, ""),
    };
    DependencyWarnings warnings;
    EXPECT_TRUE(discover_document_dependencies(rows, warnings).empty());
    EXPECT_TRUE(discover_document_dependencies(rows, warnings).empty());
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Could not parse custom field 'Invoice__c.Broken__c'; its dependencies were not "
                  "followed.",
                  "Could not parse Decision Table 'Rates'; its dependencies were not followed.",
                  "Custom Metadata record name 'NoDot' is not of the form Type.Record; its "
                  "dependencies were not followed."}));
}

TEST(DocumentDependencies, ProductBundlesNeedTheBundlesTheyContain) {
    const std::vector<ComparisonRow> rows{
        row(MetadataType::ProductBundle, "Gold", RowChange::Add,
            document_dependencies_bundle_xml(
                {{"Gold", true}, {"Silver", true}, {"Bronze", true}, {"Widget", false}})),
        row(MetadataType::ProductBundle, "Broken", RowChange::Add, "not a bundle"),
        row(MetadataType::ProductBundle, "Silver", RowChange::Update,
            document_dependencies_bundle_xml({{"Gold", true}})),
    };
    DependencyWarnings warnings;
    EXPECT_EQ(discover_document_dependencies(rows, warnings),
              (std::vector<DependencyPair>{pair(rows[0], MetadataType::ProductBundle, "Silver"),
                                           pair(rows[2], MetadataType::ProductBundle, "Gold")}));
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Product bundle Gold contains bundle Bronze, which is not in this comparison.",
                  "Could not parse Product Bundle 'Broken'; its dependencies were not followed."}));
}

} // namespace
} // namespace wrenfold
