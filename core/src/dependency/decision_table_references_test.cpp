/*
 * Tests the dataset link reader's capture rules on small bodies, then both expansions. The
 * expected keys and warnings show which table names and source objects become keys, which are
 * dropped silently, and which give warnings for invalid names or unreadable documents.
 */
#include "dependency/decision_table_references.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::document;
using testing::known_type;
using testing::metadata_xml;

// Wraps a body in a DecisionTableDatasetLink root with metadata_xml.
std::string link_xml(std::string_view body) {
    return metadata_xml("DecisionTableDatasetLink", body);
}

TEST(DatasetLinkReferences, LastNonEmptyValuesAndCaptureRules) {
    // Every case is read under the name Link, so only the body varies.
    const auto read = [](std::string_view body) {
        return read_dataset_link_references("Link", link_xml(body));
    };
    // The spaces around the table name are expected to be gone, and each value lands in its own
    // member.
    const auto both = read("<decisionTableName> Rate_Table </decisionTableName>"
                           "<sourceObject>Invoice__c</sourceObject>");
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (DatasetLinkReferences{"Rate_Table", "Invoice__c"}));

    // A later blank value does not clear the earlier one.
    const auto blank_later = read("<decisionTableName>First</decisionTableName>"
                                  "<decisionTableName>  </decisionTableName>");
    ASSERT_TRUE(blank_later);
    EXPECT_EQ(blank_later->decision_table_name, "First");
    // With two non-empty values, the later one replaces the earlier.
    const auto second_wins = read("<decisionTableName>First</decisionTableName>"
                                  "<decisionTableName>Second</decisionTableName>");
    ASSERT_TRUE(second_wins);
    EXPECT_EQ(second_wins->decision_table_name, "Second");

    // Three ways to yield nothing: a value holding a child element, an empty element, and a
    // sourceObject under another element rather than the root.
    const auto nothing =
        read("<decisionTableName>Rates<b/></decisionTableName>"
             "<sourceObject/><nested><sourceObject>Order__c</sourceObject></nested>");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, DatasetLinkReferences{});
}

TEST(DatasetLinkReferences, LinksNameTheirTableAndCustomSourceObject) {
    const MetadataType link = known_type("DecisionTableDatasetLink");
    const MetadataType table = known_type("DecisionTable");
    DependencyWarnings warnings;
    // These documents cover a custom source object, a namespaced table with a standard object, a
    // namespaced object, invalid names, a wrong root, a DOCTYPE and text cut off inside an
    // element.
    const std::vector<ComponentDocument> links{
        document(link, "Rates_Link",
                 link_xml("<decisionTableName>Rate_Table</decisionTableName>"
                          "<sourceObject>Invoice__c</sourceObject>")),
        document(link, "Standard_Link",
                 link_xml("<decisionTableName>ns__Rates</decisionTableName>"
                          "<sourceObject>Account</sourceObject>")),
        document(link, "Packaged_Link", link_xml("<sourceObject>ns__Item__c</sourceObject>")),
        document(link, "Bad_Link",
                 link_xml("<decisionTableName>Rate Table</decisionTableName>"
                          "<sourceObject>Bad-Name__c</sourceObject>")),
        document(link, "Wrong_Root", metadata_xml("DecisionTable", "")),
        document(link, "Doctype", "<!DOCTYPE x>" + link_xml("")),
        document(link, "Cut",
                 "<DecisionTableDatasetLink xmlns=\"http://soap.sforce.com/2006/04/"
                 "metadata\"><sourceObject>"),
    };
    // Only Rates_Link gives keys. The table key, added first, comes last, so the order is the one
    // ReferenceKeys returns rather than the order of adding.
    EXPECT_EQ(expand_decision_table_dataset_link(links, {}, warnings),
              (std::vector<ComponentKey>{{MetadataType::CustomField, "Invoice__c"},
                                         {MetadataType::CustomObject, "Invoice__c"},
                                         {table, "Rate_Table"}}));
    // Standard_Link and Packaged_Link give no warning, since namespaced names and standard objects
    // are dropped silently. Bad_Link gives one warning per invalid name, and each of the three
    // unreadable documents gives one parse warning, in document order.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Decision table name 'Rate Table' referenced by 'Bad_Link' is not a valid member "
                  "name; it was not followed.",
                  "Object name 'Bad-Name__c' referenced by Decision Table Dataset Link 'Bad_Link' "
                  "is not a valid member name; it was not followed.",
                  "Could not parse Decision Table Dataset Link 'Wrong_Root'; its dependencies "
                  "were not followed.",
                  "Could not parse Decision Table Dataset Link 'Doctype'; its dependencies were "
                  "not followed.",
                  "Could not parse Decision Table Dataset Link 'Cut'; its dependencies were not "
                  "followed."}));
}

TEST(DecisionTableReferences, TablesNameTheObjectsTheyRead) {
    const MetadataType table = known_type("DecisionTable");
    DependencyWarnings warnings;
    // Rates names objects in its sourceObject and in each parameter's domainObject; Broken has a
    // dataset link root, which the table reader rejects.
    const std::vector<ComponentDocument> tables{
        document(table, "Rates",
                 metadata_xml("DecisionTable",
                              "<sourceObject>Invoice__c</sourceObject>"
                              "<decisionTableParameters><fieldName>Region__c</fieldName>"
                              "<domainObject>Account</domainObject></decisionTableParameters>"
                              "<decisionTableParameters><fieldName>Value__c</fieldName>"
                              "<domainObject>Rate__mdt</domainObject></decisionTableParameters>"
                              "<decisionTableParameters><fieldName>Thing__c</fieldName>"
                              "<domainObject>ns__Thing__c</domainObject>"
                              "</decisionTableParameters>")),
        document(table, "Broken", metadata_xml("DecisionTableDatasetLink", "")),
    };
    // Every object gets a field key, but only Invoice__c gets a CustomObject key and Rate__mdt a
    // CustomMetadataType key; Account and ns__Thing__c get field keys alone.
    EXPECT_EQ(expand_decision_table(tables, {}, warnings),
              (std::vector<ComponentKey>{{MetadataType::CustomField, "Account"},
                                         {MetadataType::CustomField, "Invoice__c"},
                                         {MetadataType::CustomField, "Rate__mdt"},
                                         {MetadataType::CustomField, "ns__Thing__c"},
                                         {MetadataType::CustomObject, "Invoice__c"},
                                         {MetadataType::CustomMetadataType, "Rate__mdt"}}));
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{"Could not parse Decision Table 'Broken'; its "
                                        "dependencies were not followed."}));
}

} // namespace
} // namespace wrenfold
