/*
 * Checks the three member expansions and the custom metadata record reader against small documents
 * built with the shared document and metadata_xml helpers. Each expansion test passes a selection
 * that already holds one key a document would yield and expects that key to be left out. Warnings
 * are compared by their exact text and order. The record tests also show two things: the name form
 * is checked before any text is read, and the warning-pushing reader reports into whichever list
 * it is handed.
 */
#include "dependency/member_references.h"

#include <gtest/gtest.h>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

using testing::document;
using testing::known_type;
using testing::metadata_xml;

// The value set name goes into the XML unescaped, so a name with a space such as "Bad Name"
// reaches the reader as written and drives the invalid-name warning.
std::string value_set_field(std::string_view name) {
    return metadata_xml("CustomField", "<valueSet><valueSetName>" + std::string(name) +
                                           "</valueSetName></valueSet>");
}

TEST(GlobalValueSetReferences, ValueSetsOfPicklistFields) {
    const MetadataType value_set = known_type("GlobalValueSet");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> fields{
        document(MetadataType::CustomField, "Account.Region__c", value_set_field("Regions")),
        document(MetadataType::CustomField, "Account.Zone__c", value_set_field("ns__Regions")),
        document(MetadataType::CustomField, "Account.Kind__c", value_set_field("Bad Name")),
        document(MetadataType::CustomField, "Account.Plain__c", metadata_xml("CustomField", "")),
        document(MetadataType::CustomField, "Account.Tier__c", value_set_field("Tiers")),
        document(MetadataType::CustomField, "Account.Cut__c", "<CustomField"),
    };
    // Only Regions comes back. Tiers is already in the selection. The namespaced ns__Regions and
    // the field without a valueSet yield neither a key nor a warning. The two faulty documents
    // yield warnings only.
    EXPECT_EQ(expand_global_value_set(fields, {{value_set, {"Tiers"}}}, warnings),
              (std::vector<ComponentKey>{{value_set, "Regions"}}));
    // The two warnings follow document order: first the invalid name of Kind__c, then the
    // truncated, unreadable Cut__c.
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Global value set name 'Bad Name' referenced by 'Account.Kind__c' is not a valid "
                  "member name; it was not followed.",
                  "Could not parse custom field 'Account.Cut__c'; its dependencies were not "
                  "followed."}));
}

TEST(PermissionSetGroupReferences, MembersOfBothKindsAreFollowedWhenTheirNamesAreValid) {
    const MetadataType permission_set = known_type("PermissionSet");
    const MetadataType group = known_type("PermissionSetGroup");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> groups{
        document(group, "Sales",
                 metadata_xml("PermissionSetGroup",
                              "<label>Sales</label><permissionSets>Sales_Ops</permissionSets>"
                              "<mutingPermissionSets>Block_Export</mutingPermissionSets>"
                              "<permissionSets>ns__Admin</permissionSets>"
                              "<permissionSets>../x</permissionSets>"
                              "<permissionSets>a b</permissionSets>"
                              "<permissionSets>&lt;x&gt;</permissionSets>")),
        document(group, "Broken", metadata_xml("PermissionSet", "")),
    };
    // The muting member is followed like a plain one, and ns__Admin yields no key and no warning.
    // Keys come back sorted by name, so Block_Export precedes Sales_Ops even though the document
    // lists it later.
    EXPECT_EQ(expand_permission_set_group(groups, {}, warnings),
              (std::vector<ComponentKey>{{permission_set, "Block_Export"},
                                         {permission_set, "Sales_Ops"}}));
    const auto warned = testing::warning_entries(warnings);
    // Four warnings: three invalid member names, then the parse failure of Broken, whose root is
    // PermissionSet rather than PermissionSetGroup.
    ASSERT_EQ(warned.size(), 4U);
    EXPECT_EQ(warned[0], "Permission set name '../x' referenced by 'Sales' is not a valid member "
                         "name; it was not followed.");
    // The invalid names are warned in sorted order ('../x', '<x>', 'a b') rather than document
    // order, and the escaped &lt;x&gt; is reported as its decoded text.
    EXPECT_EQ(warned[1], "Permission set name '<x>' referenced by 'Sales' is not a valid member "
                         "name; it was not followed.");
    EXPECT_EQ(warned[2], "Permission set name 'a b' referenced by 'Sales' is not a valid member "
                         "name; it was not followed.");
    EXPECT_EQ(warned[3], "Could not parse Permission Set Group 'Broken'; its dependencies were "
                         "not followed.");
}

std::string record_xml(std::string_view values) {
    return metadata_xml("CustomMetadata", "<label>Default</label>" + std::string(values));
}

std::string value(std::string_view field) {
    return "<values><field>" + std::string(field) + "</field><value>x</value></values>";
}

TEST(CustomMetadataRecordReferences, TheTypeAndTheLocalFieldsItSets) {
    const auto read = read_custom_metadata_record_references(
        "Config.Default",
        record_xml(value("Threshold__c") + value("ns__Flag__c") + value(" Level__c ") +
                   value("Name") + "<field>Root__c</field>" +
                   "<x:values xmlns:x=\"urn:x\"><x:field>Other__c</x:field></x:values>" +
                   "<values><field>Nested__c<b/></field></values>"));
    ASSERT_TRUE(read);
    // Only Level__c (with its spaces trimmed) and Threshold__c count. The reader passes over the
    // namespaced field, the standard Name, a field element outside values, a values element in
    // another namespace and a field holding a child element.
    EXPECT_EQ(*read, (CustomMetadataRecordReferences{
                         "Config__mdt", {"Config__mdt.Level__c", "Config__mdt.Threshold__c"}}));

    // Each name lacks a dot or has an empty part, and the text is not even XML. Getting the form
    // message rather than a parse failure shows the name is checked first.
    for (const char* name : {"Config", ".Default", "Config."}) {
        SCOPED_TRACE(name);
        const auto refused = read_custom_metadata_record_references(name, "not even XML");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().detail, "a custom metadata record name must be Type.Record");
    }
}

TEST(CustomMetadataRecordReferences, RecordsNameTheirTypeWithWarningsForEachFault) {
    const MetadataType record = known_type("CustomMetadata");
    DependencyWarnings warnings;
    const std::vector<ComponentDocument> records{
        document(record, "Config.Default", record_xml(value("Threshold__c"))),
        document(record, "Config.Other", record_xml("")),
        document(record, "NoDot", record_xml("")),
        document(record, "My-Type.Default", record_xml("")),
        document(record, "Rate.Bad", metadata_xml("CustomObject", "")),
        document(record, "ns__Pkg.Default", record_xml("")),
    };
    // Config.Default and Config.Other share Config__mdt and yield its keys once. ns__Pkg.Default
    // sets no field yet still yields its field key, while its type key is already selected. The
    // three faulty records yield nothing.
    EXPECT_EQ(expand_custom_metadata_record(
                  records, {{MetadataType::CustomMetadataType, {"ns__Pkg__mdt"}}}, warnings),
              (std::vector<ComponentKey>{{MetadataType::CustomField, "Config__mdt"},
                                         {MetadataType::CustomField, "ns__Pkg__mdt"},
                                         {MetadataType::CustomMetadataType, "Config__mdt"}}));
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{
                  "Custom Metadata record name 'NoDot' is not of the form Type.Record; its "
                  "dependencies were not followed.",
                  "Object name 'My-Type__mdt' referenced by Custom Metadata record "
                  "'My-Type.Default' is not a valid member name; it was not followed.",
                  "Could not parse Custom Metadata record 'Rate.Bad'; its dependencies were not "
                  "followed."}));

    DependencyWarnings own;
    // The warn-and-read variant pushes the parse failure into the list it is given; the root x is
    // not CustomMetadata.
    EXPECT_FALSE(read_custom_metadata_record_or_warn("Rate.Bad", "<x/>", own));
    EXPECT_EQ(testing::warning_entries(own),
              (std::vector<std::string>{"Could not parse Custom Metadata record "
                                        "'Rate.Bad'; its dependencies were not "
                                        "followed."}));
}

} // namespace
} // namespace wrenfold
