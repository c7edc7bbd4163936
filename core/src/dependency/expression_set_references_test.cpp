#include "dependency/expression_set_references.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::document;
using testing::known_type;
using testing::metadata_xml;

std::string parameter(std::string_view name, std::string_view type, std::string_view value) {
    return "<parameters><name>" + std::string(name) + "</name><type>" + std::string(type) +
           "</type><value>" + std::string(value) + "</value></parameters>";
}

std::string step(std::string_view parameters) {
    return "<steps><name>Step</name><actionType>DecisionTable</actionType>" +
           std::string(parameters) + "</steps>";
}

TEST(ExpressionSetReferences, LiteralTableParametersAndContextDefinitions) {
    const auto read = [](std::string_view body) {
        return read_expression_set_references("Pricing",
                                              metadata_xml("ExpressionSetDefinition", body));
    };
    const auto found =
        read("<versions><steps>" + parameter("DTName", "Literal", "Rate_Table") +
             parameter("LookUpApiName", "Literal", " Volume_Lookup ") +
             parameter("DTName", "Variable", "Not_A_Table") +
             parameter("dtname", "Literal", "Lower") + parameter("DTName", "Literal", "") +
             "<parameters><name>DTName</name><type>Literal</type></parameters>"
             // A later empty value replaces the earlier one.
             "<parameters><name>DTName</name><type>Literal</type><value>Gone</value><value></value>"
             "</parameters></steps></versions>"
             "<contextDefinitions>Order_Context</contextDefinitions>"
             "<contextDefinitions>Billing__stdctx</contextDefinitions>"
             "<contextDefinitions>ns__Pricing</contextDefinitions>"
             "<contextDefinitions> </contextDefinitions>"
             "<versions><contextDefinitions>Nested_Context</contextDefinitions></versions>");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found,
              (ExpressionSetReferences{{"Rate_Table", "Volume_Lookup"}, {"Order_Context"}}));

    const auto version = read_expression_set_references(
        "Pricing_V1", metadata_xml("ExpressionSetDefinitionVersion",
                                   step(parameter("DTName", "Literal", "Tiers"))));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->decision_tables, (std::set<std::string>{"Tiers"}));

    const auto refused =
        read_expression_set_references("Recipe", metadata_xml("PricingRecipe", ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail,
              "root element must be ExpressionSetDefinition or ExpressionSetDefinitionVersion");
}

std::string version_xml(std::string_view parent, std::string_view body = "") {
    return metadata_xml("ExpressionSetDefinitionVersion",
                        "<expressionSetDefinition>" + std::string(parent) +
                            "</expressionSetDefinition>" + std::string(body));
}

TEST(ExpressionSetReferences, DefinitionsAndVersionsNameTablesContextsAndParents) {
    const MetadataType definition = known_type("ExpressionSetDefinition");
    const MetadataType version = known_type("ExpressionSetDefinitionVersion");
    const MetadataType table = known_type("DecisionTable");
    const MetadataType context = known_type("ContextDefinition");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> documents{
        document(definition, "Standard_Pricing",
                 metadata_xml("ExpressionSetDefinition",
                              "<contextDefinitions>Sales_Context</contextDefinitions>" +
                                  step(parameter("DTName", "Literal", "Rates")))),
        document(version, "Standard_Pricing_V1",
                 version_xml("Standard_Pricing", step(parameter("DTName", "Literal", "Tiers") +
                                                      parameter("DTName", "Literal", "ns__X") +
                                                      parameter("DTName", "Literal", "Bad Name")))),
        document(version, "Other_V1", version_xml("ns__Flow")),
        document(version, "Blank_V1", version_xml("\nStandard_Pricing\n")),
        document(version, "Bad_V1", version_xml("Bad Name")),
        // Both reads fail; the warning stands once.
        document(version, "Wrong_V1", metadata_xml("PricingRecipe", "")),
    };
    EXPECT_EQ(expand_expression_set(documents, {{table, {"Rates"}}}, warnings),
              (std::vector<ComponentKey>{
                  {context, "Sales_Context"}, {table, "Tiers"}, {definition, "Standard_Pricing"}}));
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Decision table name 'Bad Name' referenced by 'Standard_Pricing_V1' is not a "
                  "valid member name; it was not followed.",
                  "Expression Set Definition name '\nStandard_Pricing\n' referenced by 'Blank_V1' "
                  "is not a valid member name; it was not followed.",
                  "Expression Set Definition name 'Bad Name' referenced by 'Bad_V1' is not a "
                  "valid member name; it was not followed.",
                  "Could not parse Expression Set 'Wrong_V1'; its dependencies were not "
                  "followed."}));
}

TEST(PricingRecipeReferences, ProceduresThenLookupTables) {
    const MetadataType recipe = known_type("PricingRecipe");
    const MetadataType definition = known_type("ExpressionSetDefinition");
    const MetadataType table = known_type("DecisionTable");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> recipes{
        document(
            recipe, "Standard",
            metadata_xml("PricingRecipe",
                         "<defaultPricingProcedureDeveloperName>Standard_Pricing"
                         "</defaultPricingProcedureDeveloperName>"
                         "<pricingRecipeTableMapping><lookupTableDeveloperName>Volume_Discounts"
                         "</lookupTableDeveloperName></pricingRecipeTableMapping>"
                         "<pricingRecipeTableMapping><lookupTableDeveloperName>ns__Tiers"
                         "</lookupTableDeveloperName></pricingRecipeTableMapping>"
                         "<pricingRecipeTableMapping><lookupTableDeveloperName>Bad Table"
                         "</lookupTableDeveloperName></pricingRecipeTableMapping>")),
        document(recipe, "Broken", metadata_xml("ExpressionSetDefinition", "")),
    };
    EXPECT_EQ(
        expand_pricing_recipe(recipes, {}, warnings),
        (std::vector<ComponentKey>{{table, "Volume_Discounts"}, {definition, "Standard_Pricing"}}));
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Decision table name 'Bad Table' referenced by Pricing Recipe 'Standard' is not "
                  "a valid member name; it was not followed.",
                  "Could not parse Pricing Recipe 'Broken'; its dependencies were not followed."}));
}

} // namespace
} // namespace wrenfold
