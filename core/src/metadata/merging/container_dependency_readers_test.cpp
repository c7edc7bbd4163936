/*
 * These tests drive the three dependency readers and the two name tests. Each test wraps element
 * fragments in a root element of the metadata namespace, reads the document and compares the
 * result with exact name sets. Each accepted value sits beside near-misses: wrong nesting depth,
 * another namespace, packaged or standard names, lone or blank values, entities, CDATA and bytes
 * that are not UTF-8. Failure tests check the error detail and the path, which must be the name
 * the reader was given.
 */
#include "metadata/merging/container_dependency_readers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wrenfold::merging {
namespace {

using Names = std::set<std::string>;

// The root name fills both {0} places, so the opening and closing tags always match; `children`
// goes in as written, with no escaping.
std::string container_dependency_readers_document(std::string_view root,
                                                  std::string_view children) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{1}</{0}>\n",
                       root, children);
}

// Expects the read to succeed and otherwise returns empty sets, so the caller's EXPECT_EQ still
// runs and reports its own mismatch; the default name is the one the self-reference test expects
// to be left out.
ContextDefinitionDependencies context(std::string_view children,
                                      std::string_view name = "Sales_Context") {
    auto read = read_context_definition_children(
        name, container_dependency_readers_document("ContextDefinition", children));
    // gtest evaluates the streamed message only when the check fails, so error() is never called
    // on a value.
    EXPECT_TRUE(read.has_value()) << read.error().text();
    return read.value_or(ContextDefinitionDependencies{});
}

// Only Invoice__c survives: it is trimmed of its spaces. Account is standard and acme__Invoice__c
// is packaged. Deep__c is not a direct child of the mapping, Out__c is in another namespace and
// Loose__c lies outside any mapping.
TEST(ReadContextDefinitionChildren, ObjectsAreLocalCustomObjectsOfNodeMappings) {
    const auto read = context("<contextNodeMappings><object>Account</object></contextNodeMappings>"
                              "<contextNodeMappings><object> Invoice__c </object>"
                              "<object>acme__Invoice__c</object></contextNodeMappings>"
                              "<contextNodeMappings><deeper><object>Deep__c</object></deeper>"
                              "</contextNodeMappings>"
                              "<contextNodeMappings><o:object xmlns:o=\"urn:o\">Out__c</o:object>"
                              "</contextNodeMappings>"
                              "<other><object>Loose__c</object></other>");
    EXPECT_EQ(read.objects, (Names{"Invoice__c"}));
}

// A field comes only from a detail that holds both values and whose queryAttribute is a local
// custom field. Industry is standard and acme__Tier__c is packaged. The object name is not tested,
// so Account.Tier__c is kept.
TEST(ReadContextDefinitionChildren, HydrationDetailsGiveFieldsWhenBothValuesAreThere) {
    const auto read =
        context("<contextNodeMappings>"
                "<contextAttrHydrationDetails><objectName>Account</objectName>"
                "<queryAttribute>Tier__c</queryAttribute></contextAttrHydrationDetails>"
                "<contextAttrHydrationDetails><objectName>Account</objectName>"
                "<queryAttribute>Industry</queryAttribute></contextAttrHydrationDetails>"
                "<contextAttrHydrationDetails><objectName>Account</objectName>"
                "<queryAttribute>acme__Tier__c</queryAttribute></contextAttrHydrationDetails>"
                "<contextAttrHydrationDetails><objectName>Order</objectName>"
                "</contextAttrHydrationDetails>"
                "<contextAttrHydrationDetails><queryAttribute>Lone__c</queryAttribute>"
                "</contextAttrHydrationDetails>"
                "</contextNodeMappings>");
    // The lone objectName does not carry over to the next detail's lone queryAttribute.
    EXPECT_EQ(read.fields, (Names{"Account.Tier__c"}));
}

// The component's own name and the two names containing "__" are left out, while Other_Context is
// kept.
TEST(ReadContextDefinitionChildren, ContextDefinitionsLeaveOutSelfStandardAndPackaged) {
    const auto read = context(
        "<contextNodeMappings><mappedContextDefinition>Sales_Context</mappedContextDefinition>"
        "<mappedContextDefinition>Base__stdctx</mappedContextDefinition>"
        "<mappedContextDefinition>acme__Shared</mappedContextDefinition>"
        "<mappedContextDefinition>Other_Context</mappedContextDefinition>"
        "</contextNodeMappings>"
        "<contextDefinitionReferences><referenceContextDefinition>Ref&amp;Context"
        "</referenceContextDefinition></contextDefinitionReferences>");
    // Text around a reference makes two values; an unknown entity elsewhere does not fail.
    EXPECT_EQ(read.context_definitions, (Names{"Context", "Other_Context", "Ref"}));
    // The context reader does not fail on an unknown entity inside a captured value. The value
    // splits around it, "A" is not a custom name, and only B__c remains.
    EXPECT_EQ(
        context("<contextNodeMappings><object>A&bogus;B__c</object></contextNodeMappings>").objects,
        (Names{"B__c"}));
}

// Each case lists the children of a DecisionTable root and the exact fields and objects expected.
TEST(ReadDecisionTableChildren, SourceObjectParametersAndCriteria) {
    struct Case {
        std::string children;
        Names fields;
        Names objects;
    };
    // Case order: custom source object; standard source object, which still prefixes fields;
    // parameters; no source object; CDATA and nesting; a decoded entity. In the parameters case, a
    // parameter's domainObject overrides the source object. Without one the field falls back to
    // Account. A dotted or standard fieldName is dropped, and a lone domainObject gives only an
    // object. Without a source object, unprefixed fields are dropped.
    const Case cases[] = {
        {"<sourceObject>Invoice__c</sourceObject><decisionTableSourceCriterias>"
         "<sourceFieldName>Amount__c</sourceFieldName></decisionTableSourceCriterias>",
         {"Invoice__c.Amount__c"},
         {"Invoice__c"}},
        {"<sourceObject>Account</sourceObject><decisionTableSourceCriterias>"
         "<sourceFieldName>Amount__c</sourceFieldName></decisionTableSourceCriterias>",
         {"Account.Amount__c"},
         {}},
        {"<sourceObject>Account</sourceObject>"
         "<decisionTableParameters><domainObject>Order</domainObject>"
         "<fieldName>Region__c</fieldName></decisionTableParameters>"
         "<decisionTableParameters><fieldName>Region__c</fieldName></decisionTableParameters>"
         "<decisionTableParameters><fieldName>Account.Region__c</fieldName>"
         "</decisionTableParameters>"
         "<decisionTableParameters><fieldName>Region</fieldName></decisionTableParameters>"
         "<decisionTableParameters><domainObject>Custom__c</domainObject>"
         "</decisionTableParameters>",
         {"Account.Region__c", "Order.Region__c"},
         {"Custom__c"}},
        {"<decisionTableParameters><fieldName>NoSource__c</fieldName></decisionTableParameters>"
         "<decisionTableSourceCriterias><sourceFieldName>X__c</sourceFieldName>"
         "</decisionTableSourceCriterias>",
         {},
         {}},
        {"<sourceObject><![CDATA[ Quote__c ]]></sourceObject>"
         "<nested><sourceObject>Deep__c</sourceObject></nested>",
         {},
         {"Quote__c"}},
        {"<sourceObject>A&amp;B__c</sourceObject>", {}, {"A&B__c"}},
    };
    for (const auto& c : cases) {
        auto read = read_decision_table_children(
            "Table", container_dependency_readers_document("DecisionTable", c.children));
        // ASSERT stops at the first failing case and names its children, so later cases do not add
        // noise.
        ASSERT_TRUE(read.has_value()) << c.children << ": " << read.error().text();
        EXPECT_EQ(read->fields, c.fields) << c.children;
        EXPECT_EQ(read->objects, c.objects) << c.children;
    }
}

// Procedure and lookup table names are not tested as custom names, so Standard and T1 are kept. "
// T1 " trims to the same entry, the empty element adds nothing, and a mapping under another
// element is not read.
TEST(ReadPricingRecipeChildren, ProceduresAndLookupTablesAsWritten) {
    auto read = read_pricing_recipe_children(
        "Recipe",
        container_dependency_readers_document(
            "PricingRecipe", "<defaultPricingProcedureDeveloperName>Standard"
                             "</defaultPricingProcedureDeveloperName>"
                             "<pricingRecipeTableMapping><lookupTableDeveloperName>T1"
                             "</lookupTableDeveloperName></pricingRecipeTableMapping>"
                             "<pricingRecipeTableMapping><lookupTableDeveloperName> T1 "
                             "</lookupTableDeveloperName></pricingRecipeTableMapping>"
                             "<pricingRecipeTableMapping><lookupTableDeveloperName/>"
                             "</pricingRecipeTableMapping>"
                             "<x><pricingRecipeTableMapping><lookupTableDeveloperName>Deep"
                             "</lookupTableDeveloperName></pricingRecipeTableMapping></x>"));
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->procedures, (Names{"Standard"}));
    EXPECT_EQ(read->lookup_tables, (Names{"T1"}));
}

// For decision tables and pricing recipes, an unknown entity fails the read only when it lies in a
// value the reader keeps, and the error path is the component name. The same entity in an unread
// element such as description passes.
TEST(DependencyReaders, UnknownEntitiesFailOnlyInsideCapturedValues) {
    auto inside = read_decision_table_children(
        "Table", container_dependency_readers_document("DecisionTable",
                                                       "<sourceObject>A&nbsp;</sourceObject>"));
    ASSERT_FALSE(inside.has_value());
    EXPECT_EQ(inside.error().detail, "unknown entity: nbsp");
    EXPECT_EQ(inside.error().path, "Table");
    auto outside = read_decision_table_children(
        "Table", container_dependency_readers_document("DecisionTable",
                                                       "<description>A&nbsp;</description>"));
    EXPECT_TRUE(outside.has_value());
    auto recipe = read_pricing_recipe_children(
        "Recipe", container_dependency_readers_document("PricingRecipe",
                                                        "<defaultPricingProcedureDeveloperName>&x;"
                                                        "</defaultPricingProcedureDeveloperName>"));
    ASSERT_FALSE(recipe.has_value());
    EXPECT_EQ(recipe.error().detail, "unknown entity: x");
}

// Every case goes to the context definition reader. The root must have the right name in the
// metadata namespace, must exist, must be closed, and must not follow a document type declaration.
TEST(DependencyReaders, DocumentFailures) {
    struct Case {
        std::string text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"<ContextDefinition xmlns=\"urn:other\"></ContextDefinition>",
         "root element must be ContextDefinition"},
        {container_dependency_readers_document("DecisionTable", ""),
         "root element must be ContextDefinition"},
        {"", "document has no root element"},
        {"<!-- only a comment -->", "document has no root element"},
        {"<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\"><a>",
         "document is not properly closed"},
        {"<!DOCTYPE ContextDefinition>" +
             container_dependency_readers_document("ContextDefinition", ""),
         "doctype is not allowed"},
    };
    for (const auto& c : cases) {
        auto read = read_context_definition_children("Ctx", c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().detail, c.expected) << c.text;
    }
    // A leading byte order mark is skipped, and a self-closing root reads as all-empty sets.
    auto empty_root = read_context_definition_children(
        "Ctx",
        "\xef\xbb\xbf<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>");
    ASSERT_TRUE(empty_root.has_value());
    EXPECT_EQ(*empty_root, ContextDefinitionDependencies{});
    // A mismatched end tag and an undeclared prefix fail the other readers too; only the failure
    // itself is checked here.
    EXPECT_FALSE(read_decision_table_children(
        "T", container_dependency_readers_document("DecisionTable", "<a></b>")));
    EXPECT_FALSE(read_pricing_recipe_children(
        "R", container_dependency_readers_document("PricingRecipe", "<p:a>x</p:a>")));
}

// A value that is not valid UTF-8 is dropped, not reported: both reads succeed with no objects.
TEST(DependencyReaders, InvalidPiecesNeverFail) {
    auto context_read = read_context_definition_children(
        "Ctx", container_dependency_readers_document(
                   "ContextDefinition",
                   "<contextNodeMappings><object>\xff__c</object></contextNodeMappings>"));
    ASSERT_TRUE(context_read.has_value());
    EXPECT_TRUE(context_read->objects.empty());
    auto table = read_decision_table_children(
        "T", container_dependency_readers_document("DecisionTable",
                                                   "<sourceObject>\xff__c</sourceObject>"));
    ASSERT_TRUE(table.has_value());
    EXPECT_TRUE(table->objects.empty());
}

// A hundred thousand nested hydration details must still be read, and the pair in the innermost
// one must still give Account.Deep__c.
TEST(ReadContextDefinitionChildren, DeepHydrationNestingNeedsNoRecursion) {
    constexpr int depth = 100000;
    std::string children = "<contextNodeMappings>";
    for (int i = 0; i < depth; ++i)
        children += "<contextAttrHydrationDetails>";
    children += "<objectName>Account</objectName><queryAttribute>Deep__c</queryAttribute>";
    for (int i = 0; i < depth; ++i)
        children += "</contextAttrHydrationDetails>";
    children += "</contextNodeMappings>";
    EXPECT_EQ(context(children).fields, (Names{"Account.Deep__c"}));
}

// "__" is too short to end in "__c", while "__c" passes at exactly three bytes.
TEST(DependencyReaders, NameTests) {
    EXPECT_TRUE(is_local_custom_object_name("Invoice__c"));
    EXPECT_FALSE(is_local_custom_object_name("acme__Invoice__c"));
    EXPECT_FALSE(is_local_custom_object_name("Account"));
    EXPECT_FALSE(is_local_custom_object_name("__"));
    EXPECT_TRUE(is_local_custom_object_name("__c"));
    // Of the four fields, only F__c is kept: the dotted, packaged and non-"__c" names are skipped.
    // The object "Any" is never tested.
    std::set<std::string> fields;
    add_custom_field_reference(fields, "Any", "F__c");
    add_custom_field_reference(fields, "Any", "A.F__c");
    add_custom_field_reference(fields, "Any", "ns__F__c");
    add_custom_field_reference(fields, "Any", "F__mdt");
    EXPECT_EQ(fields, (Names{"Any.F__c"}));
}

} // namespace
} // namespace wrenfold::merging
