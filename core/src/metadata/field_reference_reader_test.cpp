/*
 * Tests read_field_references on inline CustomField documents built by small string helpers. One
 * test feeds inputs that exercise each collection and filtering rule. Another runs a table of
 * malformed documents whose error texts must match exactly, then a self-closed root that must
 * succeed with nothing collected.
 */
#include "metadata/field_reference_reader.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

const std::string open_field = "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">";

std::string field_reference_reader_field(std::string_view body) {
    return open_field + std::string(body) + "</CustomField>";
}

// Wraps a value at the exact CustomField/lookupFilter/filterItems/field depth the reader collects
// from.
std::string filter(std::string_view field_text) {
    return "<lookupFilter><filterItems><field>" + std::string(field_text) +
           "</field></filterItems></lookupFilter>";
}

TEST(FieldReferenceReader, CollectsReferencedObjectsAndFilterFields) {
    // Two byte order marks lead the text. The referenceTo inputs cover trimming ("\n Invoice__c
    // \n"), a duplicate, an empty value, one nested under valueSet and one split by <b/>; only the
    // first two kinds leave anything behind.
    auto references = read_field_references(
        "Account.Region__c",
        "\xef\xbb\xbf\xef\xbb\xbf" +
            field_reference_reader_field(
                "<referenceTo>\n Invoice__c \n</referenceTo><referenceTo>Account</referenceTo>"
                "<referenceTo>Account</referenceTo><referenceTo></referenceTo>"
                "<valueSet><referenceTo>Nested</referenceTo></valueSet>"
                "<referenceTo>Split<b/>Text</referenceTo>" +
                filter("Account.Region__c") + filter("$source.Region__c") +
                filter("$Source.Account.Name") + filter("Account.Name") + filter("Region__c") +
                filter(".Region__c") + filter("Account.Owner.Region__c") +
                filter("Account.acme__Region__c") + filter(" Contact.Tier__c ") +
                "<lookupFilter><field>Direct.Below__c</field></lookupFilter>"));
    ASSERT_TRUE(references) << references.error().text();
    EXPECT_EQ(references->referenced_objects, (std::set<std::string>{"Account", "Invoice__c"}));
    // Only Account.Region__c and the trimmed Contact.Tier__c pass. The other filter values fail on
    // the $source prefix, the dot rules, the "__c" ending, the namespace, or the depth
    // (Direct.Below__c sits directly under lookupFilter).
    EXPECT_EQ(references->lookup_filter_fields,
              (std::set<std::string>{"Account.Region__c", "Contact.Tier__c"}));
}

TEST(FieldReferenceReader, StructureIsCheckedStrictly) {
    // Every case must fail with the label-prefixed message. The reader's own errors, such as an
    // unknown entity or a mismatched end tag, pass through with their details.
    const std::pair<std::string, std::string> cases[] = {
        {"", "document has no root element"},
        {open_field + "<referenceTo>A</referenceTo>", "document is not properly closed"},
        {"<!DOCTYPE x>" + field_reference_reader_field(""), "doctype is not allowed"},
        {field_reference_reader_field("") + "<!DOCTYPE x>", "doctype is not allowed"},
        {"<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "root element must be CustomField"},
        {"<CustomField/>", "root element must be CustomField"},
        {field_reference_reader_field("<referenceTo>&bad;</referenceTo>"), "unknown entity: bad"},
        {field_reference_reader_field("<referenceTo></x>"),
         "end tag </x> does not match the open element <referenceTo> at byte 74"},
    };
    for (const auto& [text, detail] : cases) {
        auto result = read_field_references("Account.Region__c", text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().text(),
                  "Invalid custom field metadata in Account.Region__c: " + detail);
    }
    // A self-closing root in the metadata namespace is a complete document that yields empty sets.
    auto self_closed = read_field_references(
        "x", "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>");
    ASSERT_TRUE(self_closed);
    EXPECT_EQ(*self_closed, FieldReferences{});
}

} // namespace
} // namespace wrenfold
