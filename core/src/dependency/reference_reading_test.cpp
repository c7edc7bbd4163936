/*
 * Tests the four streaming reference readers through one table, checking the same document-level
 * failures and accepted forms, the handling of captured text, and deep or large input. Each row
 * gives a root name, a body template with a `{}` slot for the captured value, and a call that
 * returns the failure detail or nullopt. The file also tests `ReferenceKeys`, `selection_keys` and
 * `is_selected` with a hand-built selection.
 */
#include "dependency/reference_reading.h"

#include <functional>

#include <gtest/gtest.h>

#include "dependency/decision_table_references.h"
#include "dependency/expression_set_references.h"
#include "dependency/member_references.h"
#include "dependency/object_references.h"
#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::metadata_xml;

// One streaming reader: its root, a body whose captured value is `{}`, and the call.
struct StreamingReader {
    const char* name;
    const char* root;
    const char* captured; // a body holding one captured value, "{}" standing for its text
    std::function<std::optional<std::string>(std::string_view)> read; // the failure, if any
};

// Each reader returns its own result type, so this reduces any of them to one comparable value:
// nullopt on success, or else the error's detail.
template <class Result> std::optional<std::string> failure(const Result& result) {
    if (result) {
        return std::nullopt;
    }
    return result.error().detail;
}

const std::vector<StreamingReader>& readers() {
    // Built once and shared by every test; each lambda passes a fixed document name to its reader.
    static const std::vector<StreamingReader> all{
        {"summary", "CustomField", "<summarizedField>{}</summarizedField>",
         [](std::string_view text) {
             return failure(read_field_summary_references("Invoice__c.Total__c", text));
         }},
        {"custom metadata record", "CustomMetadata", "<values><field>{}</field></values>",
         [](std::string_view text) {
             return failure(read_custom_metadata_record_references("Config.Default", text));
         }},
        {"dataset link", "DecisionTableDatasetLink", "<sourceObject>{}</sourceObject>",
         [](std::string_view text) { return failure(read_dataset_link_references("Link", text)); }},
        {"expression set", "ExpressionSetDefinition", "<contextDefinitions>{}</contextDefinitions>",
         [](std::string_view text) {
             return failure(read_expression_set_references("Pricing", text));
         }},
    };
    return all;
}

std::string with_value(const StreamingReader& reader, std::string_view value) {
    std::string body = reader.captured;
    // Each `captured` template holds exactly one `{}`, so `find` always hits, and the value
    // replaces those two characters.
    body.replace(body.find("{}"), 2, value);
    return metadata_xml(reader.root, body);
}

std::string root_error(const StreamingReader& reader) {
    // The expression set reader accepts two root names, so its message lists both.
    return std::string(reader.root) == "ExpressionSetDefinition"
               ? "root element must be ExpressionSetDefinition or ExpressionSetDefinitionVersion"
               : std::string("root element must be ") + reader.root;
}

TEST(DependencyStreamingReaders, DocumentLevelFailuresAndAcceptedForms) {
    for (const StreamingReader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        const std::string root = reader.root;
        const std::string plain = with_value(reader, "Account");
        EXPECT_EQ(reader.read(plain), std::nullopt);
        // Byte order marks before the document, an empty root, the tooling namespace, comments
        // and processing instructions.
        EXPECT_EQ(reader.read("\xEF\xBB\xBF\xEF\xBB\xBF" + plain), std::nullopt);
        EXPECT_EQ(reader.read("<" + root + " xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>"),
                  std::nullopt);
        // A prefixed root in the tooling namespace counts as a root, and the comment and
        // processing instruction before it are ignored.
        EXPECT_EQ(reader.read("<!-- c --><?pi x?><m:" + root +
                              " xmlns:m=\"urn:metadata.tooling.soap.sforce.com\"></m:" + root +
                              ">"),
                  std::nullopt);

        EXPECT_EQ(reader.read("<!DOCTYPE x>" + plain), "doctype is not allowed");
        // The root is in the metadata namespace but has the wrong name.
        EXPECT_EQ(reader.read(metadata_xml("CustomObject", "")), root_error(reader));
        // The name is right, but with no namespace `in_metadata` is false.
        EXPECT_EQ(reader.read("<" + root + "></" + root + ">"), root_error(reader));
        EXPECT_EQ(reader.read("<" + root + " xmlns=\"urn:other\"></" + root + ">"),
                  root_error(reader));
        EXPECT_EQ(reader.read(""), "document has no root element");
        EXPECT_EQ(reader.read("<!-- only a comment -->"), "document has no root element");
        // Cutting the tail removes the closing root tag, so the input ends with the root still
        // open on the stack.
        EXPECT_EQ(reader.read(plain.substr(0, plain.size() - root.size() - 4)),
                  "document is not properly closed");
        // A syntax error keeps the pull reader's own words.
        const auto syntax = reader.read(metadata_xml(root, "<a></b>"));
        ASSERT_TRUE(syntax);
        EXPECT_NE(*syntax, "document is not properly closed");
    }
}

TEST(DependencyStreamingReaders, CapturedTextFailsOnUnknownEntitiesAndBytesThatAreNotUtf8) {
    for (const StreamingReader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        // `nbsp` is not a predefined entity, so decoding the captured text fails.
        EXPECT_EQ(reader.read(with_value(reader, "Acc&nbsp;ount")), "unknown entity: nbsp");
        EXPECT_EQ(reader.read(with_value(reader, "Acc\xC3ount")), "text is not valid UTF-8");
        // CDATA bypasses entity decoding but not the UTF-8 check.
        EXPECT_EQ(reader.read(with_value(reader, "<![CDATA[Acc\xFFount]]>")),
                  "text is not valid UTF-8");
        // Outside a captured value neither matters.
        EXPECT_EQ(reader.read(metadata_xml(reader.root, "<label>&nbsp;\xC3</label>")),
                  std::nullopt);
        // Predefined and numeric references are fine.
        EXPECT_EQ(reader.read(with_value(reader, "A&amp;B&#65;&#x42;")), std::nullopt);
    }
}

TEST(DependencyStreamingReaders, DeepAndLargeDocumentsAreReadWithoutRecursion) {
    std::string deep;
    // That is 100,000 nested unknown elements; the pass keeps them on a vector, not the call
    // stack.
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 100000; ++i) {
        deep += "</a>";
    }
    for (const StreamingReader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        EXPECT_EQ(reader.read(metadata_xml(reader.root, deep)), std::nullopt);
    }
    // 50 MB of text in a captured value: read, then not taken as a name.
    const std::string large(50u << 20, 'x');
    const auto summary = read_field_summary_references(
        "Invoice__c.Total__c",
        metadata_xml("CustomField", "<summarizedField>A." + large + "</summarizedField>"));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->summarized_field);
}

TEST(DependencyReferenceKeys, SelectedKeysAreLeftOutAndTheRestComeInKeyOrder) {
    const ComponentSelection selection{{MetadataType::CustomField, {"Account"}},
                                       {MetadataType::CustomObject, {"Invoice__c"}}};
    ReferenceKeys keys(selection);
    // Kept, because the selection holds Invoice__c only under CustomObject.
    keys.add_field_key("Invoice__c");
    keys.add_object_key("Invoice__c"); // selected
    keys.add_field_key("Account");     // selected
    keys.add_object_key("Account");    // standard: no kind
    // Absent from the expected result, so this call adds no key.
    keys.add_object_key("ns__Thing__c");
    keys.add_object_key("Rate__mdt");
    keys.add_object_key("Alert__e");
    // A repeat of the first call, which the set collapses.
    keys.add_field_key("Invoice__c");
    // The order follows how the set sorts `ComponentKey`, not the order of insertion.
    EXPECT_EQ(keys.collect(),
              (std::vector<ComponentKey>{{MetadataType::CustomField, "Invoice__c"},
                                         {MetadataType::CustomMetadataType, "Rate__mdt"},
                                         {MetadataType::PlatformEvent, "Alert__e"}}));

    const ComponentSelection names{{MetadataType::CustomField, {"Account", "Invoice__c"}},
                                   {MetadataType::Flow, {"Invoice__c", "Ship"}}};
    // Invoice__c, held under two types, appears once, and Ship is removed by the exclusion.
    EXPECT_EQ(selection_keys(names, {"Ship"}), (std::set<std::string>{"Account", "Invoice__c"}));
    EXPECT_TRUE(is_selected(names, {MetadataType::Flow, "Ship"}));
    // The match is byte for byte, so a difference in case is not selected.
    EXPECT_FALSE(is_selected(names, {MetadataType::Flow, "ship"}));
    EXPECT_FALSE(is_selected(names, {MetadataType::ApexClass, "Ship"}));
}

} // namespace
} // namespace wrenfold
