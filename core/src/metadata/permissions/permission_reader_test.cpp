/*
 * Tests for the strict permission reader, its lenient top-level text scan and the licence reader.
 * Every document is built from a fixed declaration, a Profile or PermissionSet root in the
 * metadata namespace and a body the test supplies. Each test gives a whole text to one entry point
 * and compares either the exact error string or the exact grants map. A change to a message's
 * wording, or to how a section turns into a grant, therefore shows up here. The two keys, Profile
 * 'Admin' and PermissionSet 'Sales', are the names the expected messages contain.
 */
#include "metadata/permissions/permission_reader.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Shared by every test. Its kind and name are what the reader writes into refusals such as "in
// Profile 'Admin'".
const PermissionComponentKey kPermissionReaderProfile(PermissionContainerKind::Profile, "Admin");
const PermissionComponentKey kPermissionReaderPermissionSet(PermissionContainerKind::PermissionSet,
                                                            "Sales");

// Both builders put this first. Its 39 bytes, newline included, count toward the byte offset
// expected in the UTF-8 case.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Wraps body in the declaration and a namespaced Profile root, each on its own line, so the result
// is a complete, closed document.
std::string permission_reader_profile(std::string_view body) {
    return std::string(kDeclaration) +
           "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" + std::string(body) +
           "\n</Profile>\n";
}

// Same as the Profile builder but with a PermissionSet root. Reading its output under the Profile
// key must fail on the root check.
std::string permission_reader_permission_set(std::string_view body) {
    return std::string(kDeclaration) +
           "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(body) + "\n</PermissionSet>\n";
}

// One fieldPermissions section with its three children in a fixed order. The defaults make the
// field both readable and editable; passing another word puts a bad Boolean in exactly one place.
std::string permission_reader_field_entry(std::string_view field,
                                          std::string_view editable = "true",
                                          std::string_view readable = "true") {
    return "<fieldPermissions><editable>" + std::string(editable) + "</editable><field>" +
           std::string(field) + "</field><readable>" + std::string(readable) +
           "</readable></fieldPermissions>";
}

// Every case must fail, and its error must equal the expected text exactly. Key, name and Boolean
// errors name the document, while count errors for keys and flags do not. An unknown entity is
// reported without the parse prefix that bad character references get.
TEST(PermissionReader, RefusesEveryRuleBreakWithItsText) {
    // key refers to one of the two file-level keys, which outlive the array.
    struct Case {
        const char* what;
        std::string text;
        const PermissionComponentKey& key;
        std::string expected;
    };
    // A root with no namespace, or another one, is refused as the wrong kind. A duplicate is
    // refused even when both entries grant the same access. In a Profile, a tab under tabSettings
    // collides with the same tab under tabVisibilities and is reported as tabVisibilities. An
    // entry with an unrecognised word still counts, so a second entry for that tab is a duplicate.
    // The UTF-8 offset 110 is 39 declaration bytes plus 58 for the root line plus 13 for
    // "<description>".
    const Case cases[] = {
        {"doctype", "<!DOCTYPE Profile>" + permission_reader_profile(""), kPermissionReaderProfile,
         "doctype is not allowed in Profile 'Admin'"},
        {"permission set under a profile key", permission_reader_permission_set(""),
         kPermissionReaderProfile, "Expected Profile metadata for Profile 'Admin'"},
        {"profile root without namespace", "<Profile><custom>true</custom></Profile>",
         kPermissionReaderProfile, "Expected Profile metadata for Profile 'Admin'"},
        {"profile root in another namespace", "<Profile xmlns=\"urn:other\"></Profile>",
         kPermissionReaderProfile, "Expected Profile metadata for Profile 'Admin'"},
        {"unknown entity in a field",
         permission_reader_profile(permission_reader_field_entry("Account.Name&nbsp;")),
         kPermissionReaderProfile, "unknown entity: nbsp"},
        {"character reference to nothing",
         permission_reader_profile(permission_reader_field_entry("Account.Name&#0;")),
         kPermissionReaderProfile,
         "could not parse permission metadata: invalid character reference &#0;"},
        {"character reference beyond Unicode",
         permission_reader_profile(permission_reader_field_entry("Account.&#x110000;")),
         kPermissionReaderProfile,
         "could not parse permission metadata: invalid character reference &#x110000;"},
        {"surrogate character reference",
         permission_reader_profile(permission_reader_field_entry("Account.&#xD800;")),
         kPermissionReaderProfile,
         "could not parse permission metadata: invalid character reference &#xD800;"},
        {"empty section", permission_reader_profile("<fieldPermissions/>"),
         kPermissionReaderProfile, "Expected exactly one 'field' element in fieldPermissions"},
        {"key twice",
         permission_reader_profile("<classAccesses><apexClass>A</apexClass><apexClass>A</apexClass>"
                                   "</classAccesses>"),
         kPermissionReaderProfile, "Expected exactly one 'apexClass' element in classAccesses"},
        {"editable missing",
         permission_reader_profile("<fieldPermissions><field>A.B</field><readable>true</readable>"
                                   "</fieldPermissions>"),
         kPermissionReaderProfile, "Expected exactly one 'editable' element in fieldPermissions"},
        {"readable twice",
         permission_reader_profile(
             "<fieldPermissions><editable>true</editable><field>A.B</field>"
             "<readable>true</readable><readable>true</readable></fieldPermissions>"),
         kPermissionReaderProfile, "Expected exactly one 'readable' element in fieldPermissions"},
        {"editable written True",
         permission_reader_profile(permission_reader_field_entry("A.B", "True")),
         kPermissionReaderProfile, "Invalid 'editable' Boolean in Profile 'Admin'"},
        {"readable written 1",
         permission_reader_profile(permission_reader_field_entry("A.B", "false", "1")),
         kPermissionReaderProfile, "Invalid 'readable' Boolean in Profile 'Admin'"},
        {"field key without object",
         permission_reader_profile(permission_reader_field_entry("Name")), kPermissionReaderProfile,
         "Invalid fieldPermissions field key in Profile 'Admin'"},
        {"field key with three parts",
         permission_reader_profile(permission_reader_field_entry("A.B.C")),
         kPermissionReaderProfile, "Invalid fieldPermissions field key in Profile 'Admin'"},
        {"field key ending with an underscore",
         permission_reader_profile(permission_reader_field_entry("Account.Name_")),
         kPermissionReaderProfile, "Invalid fieldPermissions field key in Profile 'Admin'"},
        {"object flag twice",
         permission_reader_profile(
             "<objectPermissions><allowRead>true</allowRead><allowRead>true</allowRead>"
             "<object>Account</object></objectPermissions>"),
         kPermissionReaderProfile, "Expected at most one 'allowRead' element"},
        {"object flag not Boolean",
         permission_reader_profile("<objectPermissions><modifyAllRecords>yes</modifyAllRecords>"
                                   "<object>Account</object></objectPermissions>"),
         kPermissionReaderProfile, "Invalid 'modifyAllRecords' Boolean in Profile 'Admin'"},
        {"object name with a digit first",
         permission_reader_profile(
             "<objectPermissions><object>1Account</object></objectPermissions>"),
         kPermissionReaderProfile, "Invalid objectPermissions name in Profile 'Admin'"},
        {"class name with a hyphen",
         permission_reader_profile(
             "<classAccesses><apexClass>My-Class</apexClass></classAccesses>"),
         kPermissionReaderProfile, "Invalid classAccesses name in Profile 'Admin'"},
        {"page enabled twice",
         permission_reader_profile("<pageAccesses><apexPage>P</apexPage><enabled>true</enabled>"
                                   "<enabled>false</enabled></pageAccesses>"),
         kPermissionReaderProfile, "Expected at most one 'enabled' element"},
        {"tab visibility twice",
         permission_reader_profile("<tabVisibilities><tab>T__c</tab><visibility>Hidden</visibility>"
                                   "<visibility>Hidden</visibility></tabVisibilities>"),
         kPermissionReaderProfile, "Expected at most one 'visibility' element"},
        {"profile tab name ending with an underscore",
         permission_reader_profile("<tabVisibilities><tab>Tab_</tab></tabVisibilities>"),
         kPermissionReaderProfile, "Invalid tabVisibilities name in Profile 'Admin'"},
        {"permission set tab name",
         permission_reader_permission_set("<tabSettings><tab>standard-</tab></tabSettings>"),
         kPermissionReaderPermissionSet, "Invalid tabSettings name in PermissionSet 'Sales'"},
        {"record type with three parts",
         permission_reader_profile("<recordTypeVisibilities><recordType>A.B.C</recordType>"
                                   "</recordTypeVisibilities>"),
         kPermissionReaderProfile, "Invalid recordTypeVisibilities name in Profile 'Admin'"},
        {"record type with an empty part",
         permission_reader_profile("<recordTypeVisibilities><recordType>Account.</recordType>"
                                   "</recordTypeVisibilities>"),
         kPermissionReaderProfile, "Invalid recordTypeVisibilities name in Profile 'Admin'"},
        {"record type visible written 1",
         permission_reader_profile(
             "<recordTypeVisibilities><recordType>A.B</recordType><visible>1</visible>"
             "</recordTypeVisibilities>"),
         kPermissionReaderProfile, "Invalid 'visible' Boolean in Profile 'Admin'"},
        {"same field twice, same access",
         permission_reader_profile(permission_reader_field_entry("Account.Name") +
                                   permission_reader_field_entry("Account.Name")),
         kPermissionReaderProfile,
         "Duplicate fieldPermissions entry for Account.Name in Profile 'Admin'"},
        {"one tab under both tab sections",
         permission_reader_profile("<tabSettings><tab>T__c</tab></tabSettings>"
                                   "<tabVisibilities><tab>T__c</tab></tabVisibilities>"),
         kPermissionReaderProfile, "Duplicate tabVisibilities entry for T__c in Profile 'Admin'"},
        {"unrecognised tab word twice",
         permission_reader_profile(
             "<tabVisibilities><tab>T__c</tab><visibility>Visible</visibility>"
             "</tabVisibilities><tabVisibilities><tab>T__c</tab></tabVisibilities>"),
         kPermissionReaderProfile, "Duplicate tabVisibilities entry for T__c in Profile 'Admin'"},
        {"not UTF-8", permission_reader_profile("<description>\xff</description>"),
         kPermissionReaderProfile,
         "permission metadata is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index "
         "110"},
    };
    // ASSERT stops at the first case that wrongly succeeds, before error() is called on a value.
    for (const Case& c : cases) {
        const auto read = read_permission_document(c.text, c.key);
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error(), c.expected) << c.what;
    }

    // A closing tag that does not match is left to the parser, so only the message prefix is
    // fixed, not the parser's own wording.
    const auto broken = read_permission_document(permission_reader_profile("<custom></lost>"),
                                                 kPermissionReaderProfile);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("could not parse permission metadata: "))
        << broken.error();
}

// One Profile holding a section of each kind plus noise. It checks that values are trimmed, absent
// flags read as false and unknown children are ignored.
TEST(PermissionReader, ReadsGrantsByKindAndValueRules) {
    // Whitespace around "true" and around the field key is trimmed. Repeated unknown children such
    // as default are ignored, and personAccountDefault is not checked as a Boolean.
    // userPermissions yields no grant, and its bad Boolean raises nothing. Sections in another
    // namespace, or nested under another element, are skipped, which is why their broken field
    // keys do not fail the read.
    const std::string text = permission_reader_profile(R"(
    <fieldPermissions>
        <editable> true
        </editable>
        <field>Account.Region__c</field>
        <readable>false</readable>
    </fieldPermissions>
    <fieldPermissions><editable>false</editable><field> Account.Name </field><readable>true</readable><default>x</default><default>y</default></fieldPermissions>
    <objectPermissions><object>Account</object></objectPermissions>
    <objectPermissions><allowRead>true</allowRead><viewAllFields>true</viewAllFields><object>ns__Thing__c</object></objectPermissions>
    <classAccesses><apexClass>Util</apexClass><enabled>true</enabled></classAccesses>
    <pageAccesses><apexPage>Home</apexPage></pageAccesses>
    <tabVisibilities><tab>standard-Account</tab><visibility>DefaultOn</visibility></tabVisibilities>
    <tabVisibilities><tab>Lead__c</tab></tabVisibilities>
    <tabVisibilities><tab>Odd__c</tab><visibility>Visible</visibility></tabVisibilities>
    <recordTypeVisibilities><default>true</default><personAccountDefault>bad</personAccountDefault><recordType>Account.Retail</recordType><visible>true</visible></recordTypeVisibilities>
    <userPermissions><enabled>maybe</enabled><name>ApiEnabled</name></userPermissions>
    <x:fieldPermissions xmlns:x="urn:other"><field>broken</field></x:fieldPermissions>
    <custom><fieldPermissions><field>nested</field></fieldPermissions></custom>)");
    const auto read = read_permission_document(text, kPermissionReaderProfile);
    ASSERT_TRUE(read) << read.error();

    // These entries show FieldAccess holds readable first, then editable. Object flags left out
    // read as false, so the two true flags of ns__Thing__c fill the second and sixth places. A
    // page with no enabled gives EnabledAccess{0}. DefaultOn maps to Visible, and a tab with no
    // visibility maps to NotAvailable.
    const std::map<PermissionSubject, PermissionGrant> expected = {
        // editable read as true makes the field readable.
        {PermissionSubject::field("Account", "Region__c"), FieldAccess{1, 1}},
        {PermissionSubject::field("Account", "Name"), FieldAccess{1, 0}},
        {PermissionSubject::object("Account"), ObjectAccess{}},
        {PermissionSubject::object("ns__Thing__c"), ObjectAccess{0, 1, 0, 0, 0, 1, 0}},
        {PermissionSubject::apex_class("Util"), EnabledAccess{1}},
        {PermissionSubject::apex_page("Home"), EnabledAccess{0}},
        {PermissionSubject::tab("standard-Account"), TabVisibility{TabVisibilityLevel::Visible}},
        {PermissionSubject::tab("Lead__c"), TabVisibility{TabVisibilityLevel::NotAvailable}},
        {PermissionSubject::record_type("Account", "Retail"), RecordTypeVisibility{1}},
    };
    // Odd__c is absent from grants: a word the Profile kind does not know goes only into the
    // unrecognised map, stored as written.
    EXPECT_EQ(read->grants, expected);
    const std::map<PermissionSubject, std::string> unrecognized = {
        {PermissionSubject::tab("Odd__c"), "Visible"}};
    EXPECT_EQ(read->unrecognized_tab_visibilities, unrecognized);
}

// Each word is read under both kinds. Only the kind's own three words are recognised, and case
// matters. A recognised word must also come back unchanged from tab_visibility_word.
TEST(PermissionReader, TabWordsBelongToTheDocumentKind) {
    struct Case {
        std::string_view word;
        std::optional<TabVisibilityLevel> in_profile;
        std::optional<TabVisibilityLevel> in_permission_set;
    };
    const Case cases[] = {
        {"Hidden", TabVisibilityLevel::NotAvailable, std::nullopt},
        {"DefaultOff", TabVisibilityLevel::Available, std::nullopt},
        {"DefaultOn", TabVisibilityLevel::Visible, std::nullopt},
        {"None", std::nullopt, TabVisibilityLevel::NotAvailable},
        {"Available", std::nullopt, TabVisibilityLevel::Available},
        {"Visible", std::nullopt, TabVisibilityLevel::Visible},
        {"visible", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // {0} stands for the section name, which the loop below fills in. The spaces around the
        // word check that it is trimmed before matching.
        const std::string entry =
            "<{0}><tab>T__c</tab><visibility> " + std::string(c.word) + " </visibility></{0}>";
        // Pairs each key with its expected level, its section name (tabVisibilities for a Profile,
        // tabSettings for a PermissionSet) and its document builder.
        for (const auto& [key, expected, section, document] :
             {std::tuple{&kPermissionReaderProfile, c.in_profile, "tabVisibilities",
                         &permission_reader_profile},
              std::tuple{&kPermissionReaderPermissionSet, c.in_permission_set, "tabSettings",
                         &permission_reader_permission_set}}) {
            std::string body = entry;
            // Replaces both placeholders. Searching again from the start is fine because the
            // section name never contains "{0}".
            for (auto at = body.find("{0}"); at != std::string::npos; at = body.find("{0}")) {
                body.replace(at, 3, section);
            }
            const auto read = read_permission_document((*document)(body), *key);
            ASSERT_TRUE(read) << read.error();
            const auto subject = PermissionSubject::tab("T__c");
            if (expected) {
                EXPECT_EQ(read->grants.at(subject), PermissionGrant(TabVisibility{*expected}))
                    << c.word << " in " << section;
                EXPECT_TRUE(read->unrecognized_tab_visibilities.empty());
            } else {
                // A refused word must leave no grant, so the tab is not read as NotAvailable. The
                // map keeps the word as it is after trimming.
                EXPECT_FALSE(read->grants.contains(subject)) << c.word << " in " << section;
                EXPECT_EQ(read->unrecognized_tab_visibilities.at(subject), c.word);
            }
            // Only words that map to a level have a reverse word to compare.
            if (expected) {
                EXPECT_EQ(tab_visibility_word(key->kind(), *expected), c.word);
            }
        }
    }
}

// Under the default rule every text reads, giving no grants or a partial set. Under Required, an
// empty text, a declaration alone or a self-closed root count as having no root. An opened root
// that never closes fails with its own message.
TEST(PermissionReader, TextsWithoutARootReadAsNoGrantsUnlessARootIsRequired) {
    struct Case {
        std::string text;
        std::optional<std::string> required_failure;
    };
    const Case cases[] = {
        {"", "permission metadata has no root element"},
        {std::string(kDeclaration), "permission metadata has no root element"},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "permission metadata has no root element"},
        {"<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
             permission_reader_field_entry("Account.Name"),
         "permission metadata root is not closed"},
        {permission_reader_profile(permission_reader_field_entry("Account.Name")), std::nullopt},
    };
    for (const Case& c : cases) {
        // The default Optional rule accepts all five texts.
        EXPECT_TRUE(read_permission_document(c.text, kPermissionReaderProfile)) << c.text;
        const auto strict = read_permission_document(c.text, kPermissionReaderProfile,
                                                     PermissionRootRule::Required);
        if (c.required_failure) {
            ASSERT_FALSE(strict) << c.text;
            EXPECT_EQ(strict.error(), *c.required_failure);
        } else {
            EXPECT_TRUE(strict) << c.text;
        }
    }
    // The lenient read of a text cut off before the root closes still returns the one field it has
    // seen. This partial read is what the Required rule stops.
    const auto truncated =
        read_permission_document("<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
                                     permission_reader_field_entry("A.B"),
                                 kPermissionReaderProfile);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->grants.size(), 1U);
}

// Text values are decoded before they are checked. CDATA gives "false", &#65; and &#x61; give A
// and a, and the comment inside readable is dropped so the two halves join into "true".
TEST(PermissionReader, FieldTextsDecodeReferencesAndCdata) {
    const auto read = read_permission_document(
        permission_reader_profile(
            "<fieldPermissions><editable><![CDATA[false]]></editable>"
            "<field>&#65;ccount.N&#x61;me</field><readable>tr<!-- a note -->ue</readable>"
            "</fieldPermissions>"),
        kPermissionReaderProfile);
    ASSERT_TRUE(read) << read.error();
    // Editable is false and readable is true, so the grant is FieldAccess{1, 0}.
    EXPECT_EQ(read->grants.at(PermissionSubject::field("Account", "Name")),
              PermissionGrant(FieldAccess{1, 0}));
}

// parse_permission_document adds the key, the unchanged text and an empty path to the grants. When
// the key's kind does not match the root, it refuses with the reader's own message.
TEST(PermissionReader, ParseKeepsKeyAndText) {
    const std::string text =
        permission_reader_permission_set(permission_reader_field_entry("Case.Subject", "false"));
    const auto document = parse_permission_document(kPermissionReaderPermissionSet, text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->key, kPermissionReaderPermissionSet);
    EXPECT_EQ(document->text, text);
    EXPECT_TRUE(document->path.empty());
    EXPECT_EQ(document->grants.size(), 1U);

    const auto refused = parse_permission_document(kPermissionReaderProfile, text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Expected Profile metadata for Profile 'Admin'");
}

// Only the first direct child of the root in the metadata namespace counts. The prefixed label in
// another namespace, the second label and the label nested in fieldPermissions are all passed
// over.
TEST(PermissionReader, TopLevelTextIsLenient) {
    const std::string text = permission_reader_permission_set(
        "<x:label xmlns:x=\"urn:other\">Other</x:label>"
        "<label> Sales &amp; Service&#33; <b>bold</b><![CDATA[ skipped]]></label>"
        "<label>Second</label><description/>"
        "<fieldPermissions><label>Nested</label></fieldPermissions>");
    // Entities and references are decoded and a nested element's text is included, but the CDATA
    // part is not; the result is then trimmed.
    EXPECT_EQ(read_top_level_element_text(text, "label"), "Sales & Service! bold");
    // A present but empty element gives an empty string, unlike the none returned for an absent
    // one.
    EXPECT_EQ(read_top_level_element_text(text, "description"), "");
    EXPECT_EQ(read_top_level_element_text(text, "license"), std::nullopt);
    // The first element counts even when the document breaks after it.
    EXPECT_EQ(read_top_level_element_text(
                  "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\"><label>L</label>"
                  "<broken></Profile>",
                  "label"),
              "L");
    // When the wanted element itself is never closed, no text is returned.
    EXPECT_EQ(read_top_level_element_text("<Profile xmlns=\"http://soap.sforce.com/2006/04/"
                                          "metadata\"><label>unclosed",
                                          "label"),
              std::nullopt);
}

// The licence is trimmed. Whitespace-only or absent gives none, and the cut counts characters, not
// bytes.
TEST(PermissionReader, LicenseIsTrimmedAndCutAtTwoThousandCharacters) {
    EXPECT_EQ(read_permission_license(
                  permission_reader_permission_set("<license>  Salesforce  </license>")),
              "Salesforce");
    EXPECT_EQ(
        read_permission_license(permission_reader_permission_set("<license> \n\t </license>")),
        std::nullopt);
    EXPECT_EQ(read_permission_license(permission_reader_permission_set("<label>x</label>")),
              std::nullopt);

    std::string long_license;
    // 2100 two-byte characters make 4200 bytes. Cutting at 2000 characters keeps the first 4000
    // bytes, twice what a cut at 2000 bytes would keep.
    for (int i = 0; i < 2100; ++i) {
        long_license += "\xc3\xa9"; // two bytes, one character
    }
    const auto license = read_permission_license(
        permission_reader_permission_set("<license>" + long_license + "</license>"));
    ASSERT_TRUE(license);
    EXPECT_EQ(*license, long_license.substr(0, 4000));
}

} // namespace
} // namespace wrenfold
