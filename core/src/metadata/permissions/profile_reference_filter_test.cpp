/*
 * Drives the reference filter through its public functions: each test builds whole Profile or
 * ContextDefinition texts from a fixed namespaced root start tag and checks the returned value or
 * the exact failure text. The Profile tests run from the `custom` flag scan and entity decoding,
 * through listing and cutting section blocks, to a randomized comparison against a plain set
 * model. The ContextDefinition tests cover reading, parsing and lowering the release version.
 * Table rows run in loops that print the input with every assertion, so a failing row names
 * itself, and no state is shared between tests.
 */
#include "metadata/permissions/profile_reference_filter.h"

#include <gtest/gtest.h>

#include "domain/unicode_text.h"

#include <fmt/format.h>

#include <random>
#include <string>

namespace wrenfold {
namespace {

// The root start tag in the metadata namespace; only unprefixed elements in this namespace count,
// so every Profile built here places its sections in it by default.
constexpr std::string_view kProfileReferenceFilterOpen =
    R"(<Profile xmlns="http://soap.sforce.com/2006/04/metadata">)";

// Wraps a body between the namespaced root start tag and `</Profile>`, giving a closed document;
// cases that need an unclosed root concatenate the start tag by hand instead.
std::string profile_reference_filter_profile(std::string_view body) {
    return std::string(kProfileReferenceFilterOpen) + std::string(body) + "</Profile>";
}

// The flag counts only for an unprefixed `custom` that is a direct child of the root. Its text is
// gathered across comments, CDATA and character references, trimmed, and matched against true or
// false in any letter case.
TEST(ScanProfileDocument, ReadsTheRootsCustomFlag) {
    struct Case {
        std::string text;
        std::optional<bool> expected;
    };
    // A later `custom` holding neither word does not override an earlier "true", while a later
    // "false" does. An unclosed root is still read, and the empty text yields none rather than a
    // failure.
    const Case cases[] = {
        {profile_reference_filter_profile("<custom>TRUE</custom>"), true},
        {profile_reference_filter_profile("<custom>  False \n</custom>"), false},
        {profile_reference_filter_profile("<custom>true</custom>"), true},
        {profile_reference_filter_profile("<userLicense>Salesforce</userLicense>"),
         std::nullopt},                                                           // no custom child
        {profile_reference_filter_profile("<custom>yes</custom>"), std::nullopt}, // neither word
        {profile_reference_filter_profile("<custom/>"), std::nullopt},            // empty element
        {profile_reference_filter_profile("<custom>tr<!-- c -->ue</custom>"),
         true}, // text around a comment
        {profile_reference_filter_profile("<custom><![CDATA[true]]></custom>"), true},
        {profile_reference_filter_profile("<custom>&#116;rue</custom>"),
         true}, // a character reference
        {profile_reference_filter_profile("<custom>true</custom><custom>maybe</custom>"),
         true}, // last word that reads
        {profile_reference_filter_profile("<custom>true</custom><custom>false</custom>"), false},
        {profile_reference_filter_profile("<x><custom>true</custom></x>"),
         std::nullopt}, // not a child of the root
        {profile_reference_filter_profile(R"(<o:custom xmlns:o="urn:other">true</o:custom>)"),
         std::nullopt},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" + profile_reference_filter_profile("<custom>true</custom>"),
         true}, // two marks
        {std::string(kProfileReferenceFilterOpen) + "<custom>true</custom>",
         true}, // an unclosed root is read
        {"", std::nullopt},
    };
    // Every row must succeed; a failure prints the text and the message so the offending row is
    // visible.
    for (const auto& c : cases) {
        auto flag = scan_profile_document(c.text);
        ASSERT_TRUE(flag.has_value()) << c.text << ": " << flag.error();
        EXPECT_EQ(*flag, c.expected) << c.text;
    }
}

// References are decoded only while the flag's text is gathered, so an unknown entity or `&#0;`
// inside `custom` fails. A mismatched end tag fails as malformed XML. An entity declared in the
// internal subset is never defined, so `&t;` stays unknown.
TEST(ScanProfileDocument, RefusesBadReferencesInsideTheFlagAndMalformedXml) {
    EXPECT_EQ(
        scan_profile_document(profile_reference_filter_profile("<custom>&bogus;</custom>")).error(),
        "unknown entity: bogus");
    EXPECT_FALSE(scan_profile_document(profile_reference_filter_profile("<custom>&#0;</custom>"))
                     .has_value());
    EXPECT_FALSE(scan_profile_document(profile_reference_filter_profile("<custom>true</other>"))
                     .has_value());
    // Outside the flag a reference is not looked at.
    EXPECT_EQ(scan_profile_document(
                  profile_reference_filter_profile("<description>&bogus;</description>"))
                  .value(),
              std::nullopt);
    // A document type declaration is stepped over and never processed.
    EXPECT_EQ(scan_profile_document(R"(<!DOCTYPE p [<!ENTITY t "true">]>)" +
                                    profile_reference_filter_profile("<custom>&t;</custom>"))
                  .error(),
              "unknown entity: t");
}

// Entity names match with exact letter case, so "AMP" and "#X41" fail. Decimal and lower-case hex
// character references are accepted. Code points that are 0, surrogates, above U+10FFFF or too
// large to hold all fail.
TEST(DecodeEntityReference, KnowsOnlyPredefinedEntitiesAndScalarCharacterReferences) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> expected; // none: a failure
    };
    const Case cases[] = {
        {"amp", "&"},
        {"apos", "'"},
        {"quot", "\""},
        {"gt", ">"},
        {"lt", "<"},
        {"#65", "A"},
        {"#x41", "A"},
        {"#x1F600", "\xF0\x9F\x98\x80"},
        {"#0", std::nullopt},
        {"#xD800", std::nullopt},   // a surrogate
        {"#x110000", std::nullopt}, // above U+10FFFF
        {"#99999999999999999999", std::nullopt},
        {"#X41", std::nullopt}, // upper-case x
        {"#-1", std::nullopt},
        {"nbsp", std::nullopt},
        {"AMP", std::nullopt},
        {"\xC3", std::nullopt}, // not UTF-8
    };
    // The decoder appends rather than overwrites, so each row starts `out` at "x" and expects "x"
    // followed by the decoded bytes; "#x1F600" must append its four UTF-8 bytes.
    for (const auto& c : cases) {
        std::string out = "x";
        auto decoded = decode_entity_reference(c.name, out);
        // After a failed decode `out` is not checked, so what a failure leaves in it is not pinned
        // down here.
        if (c.expected) {
            ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
            EXPECT_EQ(out, "x" + std::string(*c.expected)) << c.name;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.name;
        }
    }
    std::string out;
    // Only the unknown-name failure has its wording fixed; the other failure texts are left free.
    EXPECT_EQ(decode_entity_reference("nbsp", out).error(), "unknown entity: nbsp");
}

using ProfileReferenceFilterKind = PermissionReferenceKind;

// Builds a reference map by inserting each name under its kind. It serves both for expected
// listings and for the references to cut.
PermissionReferenceMap
refs(std::initializer_list<std::pair<ProfileReferenceFilterKind, std::string>> entries) {
    PermissionReferenceMap map;
    for (const auto& [kind, name] : entries) {
        map[kind].insert(name);
    }
    return map;
}

// Each row checks the table entry for its element, then appends one block holding `enabled` and
// the reference child, named "<element>_Ref" so every name is distinct. The expected map collects
// the same names by kind. tabVisibilities and tabSettings share the tab tag and kind, and three
// sections use a `name` child.
TEST(ProfileReferenceFilter, ListsTheReferenceOfEverySectionByKind) {
    struct Case {
        std::string_view element;
        std::string_view tag;
        ProfileReferenceFilterKind kind;
    };
    const Case cases[] = {
        {"fieldPermissions", "field", ProfileReferenceFilterKind::Field},
        {"objectPermissions", "object", ProfileReferenceFilterKind::Object},
        {"classAccesses", "apexClass", ProfileReferenceFilterKind::ApexClass},
        {"pageAccesses", "apexPage", ProfileReferenceFilterKind::ApexPage},
        {"tabVisibilities", "tab", ProfileReferenceFilterKind::Tab},
        {"tabSettings", "tab", ProfileReferenceFilterKind::Tab},
        {"recordTypeVisibilities", "recordType", ProfileReferenceFilterKind::RecordType},
        {"layoutAssignments", "layout", ProfileReferenceFilterKind::Layout},
        {"applicationVisibilities", "application", ProfileReferenceFilterKind::Application},
        {"customPermissions", "name", ProfileReferenceFilterKind::CustomPermission},
        {"flowAccesses", "flow", ProfileReferenceFilterKind::Flow},
        {"customMetadataTypeAccesses", "name", ProfileReferenceFilterKind::CustomMetadataType},
        {"customSettingAccesses", "name", ProfileReferenceFilterKind::CustomSetting},
    };
    std::string body;
    PermissionReferenceMap expected;
    for (const auto& c : cases) {
        const auto* section = find_profile_reference_section(c.element);
        ASSERT_NE(section, nullptr) << c.element;
        EXPECT_EQ(section->reference_tag, c.tag);
        EXPECT_EQ(section->kind, c.kind);
        const std::string name = std::string(c.element) + "_Ref";
        body += fmt::format("\n    <{0}>\n        <enabled>true</enabled>\n        <{1}>{2}</{1}>"
                            "\n    </{0}>",
                            c.element, c.tag, name);
        expected[c.kind].insert(name);
    }
    // Not sections: never blocks, never looked into.
    body += "\n    <userPermissions><enabled>true</enabled><name>ApiEnabled</name>"
            "</userPermissions>\n    <userLicense>Salesforce</userLicense>\n"
            "    <custom>false</custom>\n    <loginIpRanges><startAddress>1.1.1.1</startAddress>"
            "</loginIpRanges>\n";
    // The elements appended after the loop are not sections and add nothing, so the listing equals
    // exactly the names from the rows.
    EXPECT_EQ(list_profile_references(profile_reference_filter_profile(body)).value(), expected);
    // Section lookup is by exact name, so a capitalized element is not a section.
    EXPECT_EQ(find_profile_reference_section("FieldPermissions"), nullptr);
    // In layoutAssignments the optional recordType child is read as a second, RecordType reference
    // beside the layout.
    EXPECT_EQ(find_profile_reference_section("layoutAssignments")->second_reference_tag,
              "recordType");
    EXPECT_EQ(find_profile_reference_section("layoutAssignments")->second_kind,
              ProfileReferenceFilterKind::RecordType);
}

// The field name is trimmed of its surrounding line breaks and spaces. `&amp;` decodes to give
// "A&B__c", CDATA and `&#x31;` join into "Page1", and the comment inside the tab name drops out to
// give "Tab". "Same" stays as two references because their kinds differ.
TEST(ProfileReferenceFilter, ReadsNamesDecodedTrimmedAndOnlyInTheMetadataNamespace) {
    const std::string text = profile_reference_filter_profile(
        "<fieldPermissions><field>\n  Account.Region__c \n</field></fieldPermissions>"
        "<classAccesses><apexClass>A&amp;B__c</apexClass></classAccesses>"
        "<pageAccesses><apexPage><![CDATA[Page]]>&#x31;</apexPage></pageAccesses>"
        "<customPermissions><name>Same</name></customPermissions>"
        "<customSettingAccesses><name>Same</name></customSettingAccesses>"
        "<tabSettings><tab>T<!-- note -->ab</tab><x:fieldPermissions xmlns:x=\"urn:x\"/>"
        "</tabSettings>"
        "<x:fieldPermissions xmlns:x=\"urn:x\"><x:field>Foreign.F</x:field></x:fieldPermissions>"
        "<flowAccesses><flow>F1</flow><x:flow xmlns:x=\"urn:x\">F2</x:flow></flowAccesses>"
        "<description>&unknown;</description>");
    // Elements in the urn:x namespace count for nothing. The prefixed fieldPermissions is no
    // block, the prefixed one nested in tabSettings is never looked into, and the prefixed flow
    // beside F1 is neither a reference nor a second flow that would break the block. The unknown
    // entity in description passes because description is no section.
    const PermissionReferenceMap expected =
        refs({{ProfileReferenceFilterKind::Field, "Account.Region__c"},
              {ProfileReferenceFilterKind::ApexClass, "A&B__c"},
              {ProfileReferenceFilterKind::ApexPage, "Page1"},
              {ProfileReferenceFilterKind::CustomPermission, "Same"},
              {ProfileReferenceFilterKind::CustomSetting, "Same"},
              {ProfileReferenceFilterKind::Tab, "Tab"},
              {ProfileReferenceFilterKind::Flow, "F1"}});
    EXPECT_EQ(list_profile_references(text).value(), expected);

    // The seven unprefixed sections give seven blocks. The first block's span runs from its start
    // tag's `<` to just past its end tag's `>`, so the substring is the block and no surrounding
    // bytes.
    auto blocks = read_profile_reference_blocks(text).value();
    ASSERT_EQ(blocks.size(), 7u);
    EXPECT_EQ(text.substr(blocks[0].start, blocks[0].end - blocks[0].start),
              "<fieldPermissions><field>\n  Account.Region__c \n</field></fieldPermissions>");
}

// Each case breaks the one-reference rule: a missing reference child, an empty or white-space-only
// one, a doubled one, a prefixed one, or text that decodes to nothing. In layoutAssignments the
// layout is required, while the recordType may be absent but must be single and non-empty when
// present.
TEST(ProfileReferenceFilter, RefusesBlocksWithoutExactlyOneNonEmptyReference) {
    const std::string_view cases[] = {
        "<fieldPermissions/>",
        "<fieldPermissions><field/></fieldPermissions>",
        "<fieldPermissions><readable>true</readable></fieldPermissions>",
        "<fieldPermissions><field>A.B</field><field>A.C</field></fieldPermissions>",
        "<fieldPermissions><field>  \n </field></fieldPermissions>",
        "<fieldPermissions><field>\xFF</field></fieldPermissions>", // adds nothing: empty
        "<layoutAssignments><recordType>A.R</recordType></layoutAssignments>",
        "<layoutAssignments><layout>L</layout><recordType>A.R</recordType>"
        "<recordType>A.S</recordType></layoutAssignments>",
        "<layoutAssignments><layout>L</layout><recordType> </recordType></layoutAssignments>",
        "<layoutAssignments><layout>L</layout><recordType/></layoutAssignments>",
        "<fieldPermissions><x:field xmlns:x=\"urn:x\">A.B</x:field></fieldPermissions>",
    };
    // Listing and filtering give the same message, and filtering fails even with an empty set of
    // references to cut.
    for (const std::string_view body : cases) {
        const std::string text = profile_reference_filter_profile(body);
        EXPECT_EQ(list_profile_references(text).error(),
                  "a block does not carry exactly one non-empty reference")
            << body;
        EXPECT_EQ(filter_profile_references(text, {}).error(),
                  "a block does not carry exactly one non-empty reference")
            << body;
    }
    // A layout assignment without a record type is whole.
    EXPECT_TRUE(
        list_profile_references(profile_reference_filter_profile(
                                    "<layoutAssignments><layout>L</layout></layoutAssignments>"))
            .has_value());
    // The end of the text inside a block, and outside one before the root closes.
    EXPECT_EQ(list_profile_references(std::string(kProfileReferenceFilterOpen) +
                                      "<fieldPermissions><field>A.B</field>")
                  .error(),
              "a block does not carry exactly one non-empty reference");
    // When every block closes but the root stays open, the failure names the root instead.
    // scan_profile_document, by contrast, reads such a text without failing.
    EXPECT_EQ(list_profile_references(std::string(kProfileReferenceFilterOpen) +
                                      "<fieldPermissions><field>A.B</field></fieldPermissions>")
                  .error(),
              "the document ended before its root element was closed");
    // A decoding failure inside a reference surfaces with the decoder's own message rather than
    // the block message.
    EXPECT_EQ(list_profile_references(
                  profile_reference_filter_profile(
                      "<fieldPermissions><field>A&bogus;B</field></fieldPermissions>"))
                  .error(),
              "unknown entity: bogus");
    // Mismatched end tags and a surrogate character reference inside a name both fail, with their
    // wording left unchecked.
    EXPECT_FALSE(
        list_profile_references(profile_reference_filter_profile(
                                    "<fieldPermissions><field>A.B</field></objectPermissions>"))
            .has_value());
    EXPECT_FALSE(list_profile_references(
                     profile_reference_filter_profile(
                         "<fieldPermissions><field>A&#xD800;</field></fieldPermissions>"))
                     .has_value());
}

// The text starts with two U+FEFF marks, an XML declaration and CRLF line breaks, all of which
// must survive. A block cut from its own line takes its indentation and line break with it. The
// objectPermissions block sharing a line with description leaves that line's other text and its
// break behind.
TEST(ProfileReferenceFilter, CutsEveryBlockThatCarriesAReferenceToCut) {
    const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n" +
                             std::string(kProfileReferenceFilterOpen) +
                             "\r\n"
                             "    <fieldPermissions>\r\n"
                             "        <field>Account.Gone__c</field>\r\n"
                             "    </fieldPermissions>\r\n"
                             "    <fieldPermissions>\r\n"
                             "        <field>Account.Kept__c</field>\r\n"
                             "    </fieldPermissions>\r\n"
                             "    <description>x</description><objectPermissions><object>Gone__c"
                             "</object></objectPermissions>\r\n"
                             "    <objectPermissions><object>gone__c</object></objectPermissions>"
                             "  \n"
                             "    <fieldPermissions><field>Account.Gone__c</field>"
                             "</fieldPermissions>\r\n"
                             "</Profile>\r\n";
    const auto result = filter_profile_references(
        text, refs({{ProfileReferenceFilterKind::Field, "Account.Gone__c"},
                    {ProfileReferenceFilterKind::Object, "Gone__c"},
                    {ProfileReferenceFilterKind::Tab, "NotInTheDocument"}}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n" +
                                std::string(kProfileReferenceFilterOpen) +
                                "\r\n"
                                "    <fieldPermissions>\r\n"
                                "        <field>Account.Kept__c</field>\r\n"
                                "    </fieldPermissions>\r\n"
                                "    <description>x</description>\r\n"
                                "    <objectPermissions><object>gone__c</object>"
                                "</objectPermissions>  \n"
                                "</Profile>\r\n");
    // Only references to cut that a removed block carried are reported: Account.Gone__c appears
    // twice in the text but once in the set, and the Tab reference, which no block carries, is
    // absent.
    EXPECT_EQ(result->removed,
              (std::set<PermissionReference>{{ProfileReferenceFilterKind::Field, "Account.Gone__c"},
                                             {ProfileReferenceFilterKind::Object, "Gone__c"}}));
    // The distinct references are Account.Gone__c, Account.Kept__c, Gone__c and gone__c, which
    // gives 4. The kept blocks carry Account.Kept__c and gone__c, which gives 2.
    EXPECT_EQ(result->total_references, 4u); // the doubled field counts once
    EXPECT_EQ(result->kept_references, 2u);  // letter case counts: gone__c stays
}

// A block is cut whole when its optional second reference matches, taking its layout with it. The
// assignment without a record type stays untouched.
TEST(ProfileReferenceFilter, ALayoutAssignmentGoesWholeWithItsRecordType) {
    const std::string text =
        profile_reference_filter_profile("\n"
                                         "    <layoutAssignments>\n"
                                         "        <layout>Account-Layout</layout>\n"
                                         "        <recordType>Account.Gone</recordType>\n"
                                         "    </layoutAssignments>\n"
                                         "    <layoutAssignments>\n"
                                         "        <layout>Account-Other</layout>\n"
                                         "    </layoutAssignments>\n");
    auto result = filter_profile_references(
                      text, refs({{ProfileReferenceFilterKind::RecordType, "Account.Gone"}}))
                      .value();
    EXPECT_EQ(result.text,
              profile_reference_filter_profile("\n"
                                               "    <layoutAssignments>\n"
                                               "        <layout>Account-Other</layout>\n"
                                               "    </layoutAssignments>\n"));
    EXPECT_EQ(result.removed, (std::set<PermissionReference>{
                                  {ProfileReferenceFilterKind::RecordType, "Account.Gone"}}));
    // The total counts Account-Layout, Account.Gone and Account-Other, which gives 3. Only
    // Account-Other sits in a kept block, which gives 1. The removed set holds just the record
    // type, because the layout was never asked to be cut.
    EXPECT_EQ(result.total_references, 3u);
    EXPECT_EQ(result.kept_references, 1u); // Account-Layout is in neither count

    // Carried by a kept block as well, the layout counts as kept.
    const std::string shared = profile_reference_filter_profile(
        "<layoutAssignments><layout>L</layout><recordType>A.R"
        "</recordType></layoutAssignments>"
        "<layoutAssignments><layout>L</layout></layoutAssignments>");
    // In `shared` the layout L sits in both blocks. The total counts L and A.R, giving 2; kept
    // counts L once; removed holds only A.R.
    result =
        filter_profile_references(shared, refs({{ProfileReferenceFilterKind::RecordType, "A.R"}}))
            .value();
    EXPECT_EQ(result.total_references, 2u);
    EXPECT_EQ(result.kept_references, 1u);
    EXPECT_EQ(result.removed.size(), 1u);
}

// Builds 200 random Profiles from a fixed seed, so every run sees the same inputs, and compares
// the filter with a model in which a field block is cut exactly when its name is in the set to
// cut. Names come from 16 values, so duplicate blocks and repeated cuts are common.
TEST(ProfileReferenceFilter, AgreesWithAPlainSetModelInAnyBlockOrder) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string body = "\n";
        std::string expected_body = "\n";
        PermissionReferenceMap to_cut;
        // Twelve draws each add a field name with probability one half, so `to_cut` may hold fewer
        // than 12 names, or none.
        for (int i = 0; i < 12; ++i) {
            if (random() % 2 == 0)
                to_cut[ProfileReferenceFilterKind::Field].insert("A.F" +
                                                                 std::to_string(random() % 16));
        }
        std::set<PermissionReference> all, kept, removed;
        // Between 0 and 39 blocks, so the empty body is covered too.
        const int blocks = static_cast<int>(random() % 40);
        for (int i = 0; i < blocks; ++i) {
            const bool layout = random() % 4 == 0;
            const std::string name = "A.F" + std::to_string(random() % 16);
            std::string block;
            std::vector<PermissionReference> references;
            if (layout) {
                block = "<layoutAssignments><layout>L" + std::to_string(random() % 3) +
                        "</layout></layoutAssignments>";
                // "<layoutAssignments>" is 19 characters and "<layout>" is 8, so the two bytes at
                // offset 27 are the layout name, "L0" to "L2".
                references.push_back({ProfileReferenceFilterKind::Layout, block.substr(27, 2)});
            } else {
                block = "<fieldPermissions><field>" + name + "</field></fieldPermissions>";
                references.push_back({ProfileReferenceFilterKind::Field, name});
            }
            // Layout blocks are never cut, because only Field names ever enter `to_cut`.
            const bool cut = !layout && to_cut[ProfileReferenceFilterKind::Field].contains(name);
            body += "    " + block + "\n";
            // Each reference goes into `all` and into either `removed` or `kept`, so a name
            // carried by both a cut and a kept block lands in both sets. This mirrors how the
            // filter counts distinct references.
            for (const auto& reference : references) {
                all.insert(reference);
                (cut ? removed : kept).insert(reference);
            }
            // Kept blocks are copied with their indent and newline, so the expected text is the
            // input with the whole lines of cut blocks gone.
            if (!cut)
                expected_body += "    " + block + "\n";
        }
        auto result = filter_profile_references(profile_reference_filter_profile(body), to_cut);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->text, profile_reference_filter_profile(expected_body));
        EXPECT_EQ(result->removed, removed);
        EXPECT_EQ(result->total_references, all.size());
        EXPECT_EQ(result->kept_references, kept.size());
    }
}

// Texts that are empty, hold only marks, or hold no matching block come back unchanged and without
// failure, even with no root element at all. Kept equals total because nothing is removed.
TEST(ProfileReferenceFilter, TextsWithNothingToCutComeBackByteForByte) {
    const std::string texts[] = {
        "",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF\xEF\xBB\xBF",
        profile_reference_filter_profile("<userPermissions><name>X</name></userPermissions>"),
        "\xEF\xBB\xBF" + profile_reference_filter_profile(
                             "\r\n  <fieldPermissions><field>A.B</field></fieldPermissions>"),
    };
    for (const std::string& text : texts) {
        auto result =
            filter_profile_references(text, refs({{ProfileReferenceFilterKind::Field, "A.C"}}));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->text, text);
        EXPECT_TRUE(result->removed.empty());
        EXPECT_EQ(result->kept_references, result->total_references);
    }
}

// Values compare as dotted numbers, a missing component counting as 0, so "62.0" against "62" is
// equal and stays. "62.10" against "62.9" is lowered because 10 exceeds 9 as a number. A value
// that fails to parse on either side leaves the text alone, and so does a source that reads lower
// once a reference is dropped, as "6" against "62".
TEST(ContextReleaseVersion, LowersOnlyAHigherSourceToTheTargetsValue) {
    struct Case {
        std::string_view source_value;
        std::string_view target;
        std::optional<std::string_view> written; // none: no change
    };
    const Case cases[] = {
        {"62.0", "62", std::nullopt},
        {"63.1", "62.0", "62.0"},
        {"61.0", "62.0", std::nullopt},
        {"62.0.1", "62.0", "62.0"},
        {"62.10", "62.9", "62.9"},
        {" \n  63.0\r\n ", "62.0", "62.0"},
        {"63.0", "  62.0\t", "62.0"},
        {"63.0", "62.a", std::nullopt},
        {"63.0", "+62", std::nullopt},
        {"63.0", "-1", std::nullopt},
        {"63.0", "", std::nullopt},
        {"62..0", "1", std::nullopt},
        {"62.", "1", std::nullopt},
        {".62", "1", std::nullopt},
        {"18446744073709551616", "1", std::nullopt}, // above 64 bits
        {"18446744073709551615", "1", "1"},
        {"0063", "62", "62"}, // leading zeros are numbers too
        {"", "62", std::nullopt},
        {"<![CDATA[63.0]]>", "62", std::nullopt}, // CDATA reads as empty
        {"6&#51;", "62", std::nullopt},           // a reference adds nothing: "6"
    };
    // The head starts with one U+FEFF mark. The replaced span counts from the text's first byte,
    // so it must include that mark for the rebuilt text to match.
    const std::string head = "\xEF\xBB\xBF<ContextDefinition "
                             "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                             "    <description>d</description>\n    <releaseVersion>";
    const std::string tail = "</releaseVersion>\n</ContextDefinition>\n";
    for (const auto& c : cases) {
        const std::string source = head + std::string(c.source_value) + tail;
        auto aligned = align_release_version_with_target(source, c.target);
        ASSERT_TRUE(aligned.has_value()) << c.source_value << ": " << aligned.error();
        if (!c.written) {
            EXPECT_FALSE(aligned->has_value()) << c.source_value << " vs " << c.target;
            continue;
        }
        ASSERT_TRUE(aligned->has_value()) << c.source_value << " vs " << c.target;
        // The target's trimmed value replaces the whole content between the tags, the white space
        // around the source value included. Every other byte stays.
        EXPECT_EQ((*aligned)->text, head + std::string(*c.written) + tail);
        EXPECT_EQ((*aligned)->from, trim_white_space(c.source_value));
        EXPECT_EQ((*aligned)->to, *c.written);
    }
}

// The value comes from the first unprefixed releaseVersion that is a direct child of the root and
// has separate start and end tags. A self-closing one is skipped, and a nested or
// foreign-namespace one never counts. Text inside a child element such as `<b>` is dropped, giving
// "63", and a document type declaration before the root is stepped over.
TEST(ContextReleaseVersion, ReadsTheFirstDirectChildWrittenWithTwoTags) {
    const std::string open =
        "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    struct Case {
        std::string text;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {open + "<releaseVersion>63</releaseVersion><releaseVersion>64</releaseVersion>"
                "</ContextDefinition>",
         "63"},
        {open + "<releaseVersion/><releaseVersion>64</releaseVersion></ContextDefinition>", "64"},
        {open + "<releaseVersion></releaseVersion></ContextDefinition>", ""},
        {open + "<x><releaseVersion>63</releaseVersion></x></ContextDefinition>", std::nullopt},
        {open + "<o:releaseVersion xmlns:o=\"urn:o\">63</o:releaseVersion></ContextDefinition>",
         std::nullopt},
        {open + "<releaseVersion>6<b>9</b>3</releaseVersion></ContextDefinition>", "63"},
        {"<!DOCTYPE c>" + open + "<releaseVersion>63</releaseVersion></ContextDefinition>", "63"},
    };
    for (const auto& c : cases) {
        auto read = read_context_release_version(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
        ASSERT_EQ(read->has_value(), c.value.has_value()) << c.text;
        if (c.value) {
            EXPECT_EQ((*read)->value, *c.value) << c.text;
        }
    }
    // The span counts the leading marks and covers the whole content.
    const std::string marked = "\xEF\xBB\xBF\xEF\xBB\xBF" + open +
                               "<releaseVersion> 63 </releaseVersion></ContextDefinition>";
    // Two marks lead here, and the span still slices " 63 " from the same text, untrimmed, while
    // `value` holds the trimmed "63".
    auto read = read_context_release_version(marked).value().value();
    EXPECT_EQ(marked.substr(read.start, read.end - read.start), " 63 ");

    // Each text lacks a properly closed root: an open root, no text, a lone mark, or an element
    // after the root closes. align_release_version_with_target fails with the same message rather
    // than returning none.
    const std::string unclosed[] = {
        open + "<releaseVersion>63</releaseVersion>",
        "",
        "\xEF\xBB\xBF",
        open + "</ContextDefinition><second>",
    };
    for (const std::string& text : unclosed) {
        EXPECT_EQ(read_context_release_version(text).error(),
                  "the context definition document has no closing root element")
            << text;
        EXPECT_EQ(align_release_version_with_target(text, "1").error(),
                  "the context definition document has no closing root element");
    }
    // Mismatched end tags inside the root fail, with the wording left unchecked.
    EXPECT_FALSE(read_context_release_version(open + "<a></b></ContextDefinition>").has_value());
}

// Trimming removes Unicode white space such as the em space, but only ASCII digits count, so the
// Arabic-Indic digit fails. A space between digits is not trimmed and also fails.
TEST(ContextReleaseVersion, ParsesDottedNumbers) {
    EXPECT_EQ(parse_dotted_version(" 62.0 "), (DottedVersion{62, 0}));
    EXPECT_EQ(parse_dotted_version("1.2.3.4"), (DottedVersion{1, 2, 3, 4}));
    EXPECT_EQ(parse_dotted_version("\xE2\x80\x83"
                                   "7"),
              (DottedVersion{7})); // em space trimmed
    EXPECT_EQ(parse_dotted_version("6 2"), std::nullopt);
    EXPECT_EQ(parse_dotted_version("\xD9\xA1"), std::nullopt); // an Arabic-Indic digit
}

} // namespace
} // namespace wrenfold
