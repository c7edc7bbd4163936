/*
 * Tests the object reference readers: layouts, lookups and lookup filters, roll-up summary reading
 * and its expansion, object-child components, and the cap on the warning list. Small builders
 * assemble Layout and CustomField bodies inside metadata_xml. Each expansion result is compared
 * with a full key list, grouped by type with names sorted, from which keys the selection already
 * holds are absent. Warnings are compared by exact text and order.
 */
#include "dependency/object_references.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::document;
using testing::metadata_xml;

const MetadataType kObjectReferencesField = MetadataType::CustomField;
const MetadataType kObjectReferencesObject = MetadataType::CustomObject;

// One section with one column holding the given items, followed by the related lists; the column's
// items are the shown fields the reader scans.
std::string layout_xml(std::string_view fields, std::string_view related_lists = "") {
    std::string body = "<layoutSections><layoutColumns>";
    body += fields;
    body += "</layoutColumns></layoutSections>";
    body += related_lists;
    return metadata_xml("Layout", body);
}

std::string item(std::string_view field) {
    return "<layoutItems><behavior>Edit</behavior><field>" + std::string(field) +
           "</field></layoutItems>";
}

// The fields come before the relatedList name, and sortField is written only when one is given, so
// an empty sort leaves no element.
std::string related(std::string_view name, std::string_view fields = "",
                    std::string_view sort = "") {
    std::string body = "<relatedLists>";
    body += fields;
    body += "<relatedList>" + std::string(name) + "</relatedList>";
    if (!sort.empty()) {
        body += "<sortField>" + std::string(sort) + "</sortField>";
    }
    return body + "</relatedLists>";
}

ComponentDocument object_references_layout(std::string name, std::string text) {
    return document(MetadataType::Layout, std::move(name), std::move(text));
}

TEST(LayoutReferences, ShownCustomFieldsAndRelatedListsNameTheirObjects) {
    const std::vector<ComponentDocument> layouts{
        object_references_layout("Invoice__c-Invoice Layout",
                                 layout_xml(item("Amount__c") + item("Name"))),
        object_references_layout(
            "Account-Account Layout",
            layout_xml(item("Region__c"),
                       related("Line__c.Invoice__c") +
                           related("Contact.AccountId", "<fields>Name</fields>") +
                           related("Opportunities") + related("Quote__c.Account", "", "Total__c") +
                           related("Packaged__c.Account", "<fields>ns__Thing__c</fields>"))),
        // Only standard and packaged fields; no "-"; a document that cannot be read.
        object_references_layout("Order__c-Order Layout",
                                 layout_xml(item("Name") + item("ns__Total__c"))),
        object_references_layout("NoDash", layout_xml(item("Amount__c"))),
        object_references_layout("Broken__c-Broken", "<Layout"),
    };
    // The selection holds Quote__c's field key, so only its object key appears. Account, a
    // standard object, gets a field key but no object key. Contact, Opportunities, Packaged__c,
    // the Order layout, NoDash and Broken__c add nothing.
    const ComponentSelection selection{{kObjectReferencesField, {"Quote__c"}}};
    EXPECT_EQ(expand_layout_references(layouts, selection),
              (std::vector<ComponentKey>{{kObjectReferencesField, "Account"},
                                         {kObjectReferencesField, "Invoice__c"},
                                         {kObjectReferencesField, "Line__c"},
                                         {kObjectReferencesObject, "Invoice__c"},
                                         {kObjectReferencesObject, "Line__c"},
                                         {kObjectReferencesObject, "Quote__c"}}));
}

std::string field_xml(std::string_view body) {
    return metadata_xml("CustomField", body);
}

TEST(FieldReferences, LookupsAndFilterPathsNameObjects) {
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> fields{
        document(kObjectReferencesField, "Line__c.Invoice__c",
                 field_xml("<fullName>Invoice__c</fullName><referenceTo>Invoice__c</referenceTo>"
                           "<lookupFilter><filterItems><field>Account.Region__c</field>"
                           "</filterItems><filterItems><field>$Source.Type__c</field>"
                           "</filterItems></lookupFilter>")),
        document(kObjectReferencesField, "Line__c.Owner__c",
                 field_xml("<referenceTo>Account</referenceTo><referenceTo>ns__Thing__c"
                           "</referenceTo><referenceTo>Rate__mdt</referenceTo>")),
        document(kObjectReferencesField, "Line__c.Bad__c",
                 field_xml("<referenceTo>Bad-Name__c</referenceTo>")),
        document(kObjectReferencesField, "Line__c.Broken__c", metadata_xml("CustomObject", "")),
    };
    // Invoice__c gets both keys from its referenceTo, while Account gets only a field key though
    // it is named both ways. Rate__mdt gets a CustomMetadataType key where a custom object gets
    // CustomObject. The $Source filter path and ns__Thing__c yield nothing.
    EXPECT_EQ(expand_field_references(fields, {}, warnings),
              (std::vector<ComponentKey>{{kObjectReferencesField, "Account"},
                                         {kObjectReferencesField, "Invoice__c"},
                                         {kObjectReferencesField, "Rate__mdt"},
                                         {kObjectReferencesObject, "Invoice__c"},
                                         {MetadataType::CustomMetadataType, "Rate__mdt"}}));
    // Bad-Name__c is warned about rather than followed, and Broken__c fails because its root is
    // CustomObject.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Object name 'Bad-Name__c' referenced by custom field 'Line__c.Bad__c' is not a "
                  "valid member name; it was not followed.",
                  "Could not parse custom field 'Line__c.Broken__c'; its dependencies were not "
                  "followed."}));
}

TEST(FieldSummaryReferences, AcceptedFormsAndCaptureRules) {
    const auto read = [](std::string_view body) {
        return read_field_summary_references("Invoice__c.Total__c", field_xml(body));
    };
    const auto full = read("<summaryForeignKey>Line__c.Invoice__c</summaryForeignKey>"
                           "<summarizedField> Line__c.Amount__c\n</summarizedField>"
                           "<summaryFilterItems><field>Line__c.Kind__c</field></summaryFilterItems>"
                           "<summaryFilterItems><field>Line__c.Name</field></summaryFilterItems>");
    ASSERT_TRUE(full);
    // The struct is filled in declaration order: summarized field, foreign key, filters. The
    // summarized field's white space is trimmed, and the Line__c.Name filter is dropped as not
    // custom.
    EXPECT_EQ(*full, (FieldSummaryReferences{
                         "Line__c.Amount__c", "Line__c.Invoice__c", {"Line__c.Kind__c"}}));

    // Texts of the wrong form are dropped; an earlier accepted value is replaced only by an
    // accepted one.
    for (const char* text : {"Line__c.Amount", "Line__c.", ".Amount__c", "Line__c.ns__X__c",
                             "A.B.C__c", "Amount__c"}) {
        SCOPED_TRACE(text);
        // Each text breaks one rule in turn: a standard field, an empty field, a leading dot, a
        // namespaced field, a second dot, and no dot at all.
        const auto dropped = read(std::string("<summarizedField>") + text + "</summarizedField>");
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(dropped->summarized_field);
    }
    const auto later = read("<summarizedField>A__c.X__c</summarizedField>"
                            "<summarizedField>B__c.Y__c</summarizedField>"
                            "<summarizedField>bad</summarizedField>");
    ASSERT_TRUE(later);
    // B__c.Y__c replaces A__c.X__c, and the rejected "bad" leaves it in place.
    EXPECT_EQ(later->summarized_field, "B__c.Y__c");

    // A value holding a child element, an empty-element tag, a filter field not under the root's
    // summaryFilterItems, and a value in another namespace yield nothing.
    const auto nothing =
        read("<summarizedField>Line__c.Amount__c<b/></summarizedField><summaryForeignKey/>"
             "<other><summaryFilterItems><field>Line__c.Kind__c</field></summaryFilterItems>"
             "</other><x:summaryForeignKey xmlns:x=\"urn:x\">Line__c.Invoice__c"
             "</x:summaryForeignKey>");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, FieldSummaryReferences{});
}

TEST(ObjectFieldReferences, RollUpObjectsGetTheirKeysOnce) {
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> fields{
        document(kObjectReferencesField, "Invoice__c.Total__c",
                 field_xml("<summaryForeignKey>Line__c.Invoice__c</summaryForeignKey>"
                           "<summarizedField>Line__c.Amount__c</summarizedField>"
                           "<summaryFilterItems><field>Account.Tier__c</field>"
                           "</summaryFilterItems>")),
        document(kObjectReferencesField, "Invoice__c.Bad__c",
                 field_xml("<summarizedField>Bad-Line__c.Amount__c</summarizedField>")),
        document(kObjectReferencesField, "Invoice__c.Cut__c",
                 "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
                 "<summaryFilterItems>"),
    };
    // Line__c is named by both the foreign key and the summarized field but yields one field key,
    // and its object key is absent because the selection holds it. Account is standard, so only
    // its field key appears.
    EXPECT_EQ(
        expand_object_field_references(fields, {{kObjectReferencesObject, {"Line__c"}}}, warnings),
        (std::vector<ComponentKey>{{kObjectReferencesField, "Account"},
                                   {kObjectReferencesField, "Line__c"}}));
    // Cut__c breaks off after an opening summaryFilterItems, so the whole document fails rather
    // than yielding a partial result.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Object name 'Bad-Line__c' referenced by custom field 'Invoice__c.Bad__c' is not "
                  "a valid member name; it was not followed.",
                  "Could not parse custom field 'Invoice__c.Cut__c'; its dependencies were not "
                  "followed."}));
}

TEST(ObjectReferences, ObjectChildComponentsNameTheirCustomObjects) {
    const MetadataType record_type = testing::known_type("RecordType");
    const MetadataType list_view = testing::known_type("ListView");
    const ComponentSelection scanned{
        {record_type, {"Invoice__c.Standard", "Account.Partner", "NoDot", "ns__Box__c.Big"}},
        {list_view, {"Rate__mdt.All", "Order__c.Recent"}},
        {MetadataType::Flow, {"Invoice__c.Flow"}},
    };
    const ComponentSelection working{{kObjectReferencesObject, {"Order__c"}}};
    // RecordType and ListView names count, but Flow does not. Account and ns__Box__c are not taken
    // as custom objects, and NoDot names no object. Order__c's kind key is already in the working
    // selection.
    EXPECT_EQ(expand_object_references(scanned, working, std::nullopt),
              (std::vector<ComponentKey>{{kObjectReferencesField, "Invoice__c"},
                                         {kObjectReferencesField, "Order__c"},
                                         {kObjectReferencesField, "Rate__mdt"},
                                         {kObjectReferencesObject, "Invoice__c"},
                                         {MetadataType::CustomMetadataType, "Rate__mdt"}}));
    // Invoice__c and Order__c lose their field keys and Invoice__c keeps its kind key. Rate__mdt,
    // not in the set, keeps both.
    EXPECT_EQ(
        expand_object_references(scanned, working, std::set<std::string>{"Invoice__c", "Order__c"}),
        (std::vector<ComponentKey>{{kObjectReferencesField, "Rate__mdt"},
                                   {kObjectReferencesObject, "Invoice__c"},
                                   {MetadataType::CustomMetadataType, "Rate__mdt"}}));
}

TEST(FieldReferences, AFullWarningListDoesNotGrow) {
    DependencyWarnings warnings;
    // Sixty warnings are pushed, yet the list holds fifty afterwards, and the invalid-name warning
    // of A__c.B__c does not grow it past that.
    for (int i = 0; i < 60; ++i) {
        push_dependency_warning(warnings, "w" + std::to_string(i));
    }
    const DependencyWarnings before = warnings;
    const std::vector<ComponentDocument> fields{document(
        kObjectReferencesField, "A__c.B__c", field_xml("<referenceTo>Bad-Name__c</referenceTo>"))};
    expand_field_references(fields, {}, warnings);
    EXPECT_EQ(warnings.size(), 50U);
}

} // namespace
} // namespace wrenfold
