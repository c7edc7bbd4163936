/*
 * Checks merge_permission_document against hand-written Profile and PermissionSet texts and
 * against the history of a sample repository. Each test parses a source and a target with
 * `parsed`, fills a PermissionSelection with fields and other subjects, merges under a mode, and
 * compares either the exact output text or the grants read back from it. Two tests merge the
 * result a second time and expect no document, so a target that already holds the merged grants is
 * left alone. Two tests work on split or hand-made parts directly, through PermissionEntryIndex
 * and build_permission_entry.
 */
#include "metadata/permissions/permission_merger.h"

#include <gtest/gtest.h>

#include "model/permission_subjects.h"
#include "support/sample_repository.h"

namespace wrenfold {
namespace {

// The two keys differ in container kind. Each case in PlacementCases picks one of them from the
// root element its target text starts with.
const PermissionComponentKey kPermissionMergerProfile(PermissionContainerKind::Profile, "Admin");
const PermissionComponentKey kPermissionMergerPermissionSet(PermissionContainerKind::PermissionSet,
                                                            "Sales");

// A parse failure is recorded as a non-fatal expectation, and the document that comes back has the
// key and raw text but no grants. The test keeps running, and its later grant checks fail rather
// than crash.
PermissionDocument parsed(const PermissionComponentKey& key, const std::string& text) {
    auto document = parse_permission_document(key, text);
    EXPECT_TRUE(document) << (document ? "" : document.error());
    return document ? std::move(*document) : PermissionDocument{key, {}, text, {}, {}};
}

// Builds a definition that is neither required nor a formula unless the caller says otherwise. The
// merger treats those two flags differently: a required field is skipped, and a formula field is
// never written as editable.
CustomFieldDefinition field_definition(std::string object, std::string field, bool required = false,
                                       std::optional<std::string> formula = std::nullopt) {
    CustomFieldDefinition definition;
    definition.object_name = std::move(object);
    definition.field_name = std::move(field);
    definition.required = required;
    definition.formula = std::move(formula);
    return definition;
}

// Keys the definition by object and field name, so selecting the same field twice keeps only the
// last definition.
void select_field(PermissionSelection& selection, CustomFieldDefinition definition) {
    FieldKey key{definition.object_name, definition.field_name};
    selection.fields.insert_or_assign(std::move(key), std::move(definition));
}

// The target has an XML declaration, four-space indentation and entries in sorted sections. Retail
// is a default record type, so All mode must not hide it. Wholesale has personAccountDefault out
// of its usual child order. Odd__c carries a tab visibility word the reader does not know.
constexpr std::string_view kTargetProfile = R"(<?xml version="1.0" encoding="UTF-8"?>
<Profile xmlns="http://soap.sforce.com/2006/04/metadata">
    <classAccesses>
        <apexClass>Util</apexClass>
        <enabled>true</enabled>
    </classAccesses>
    <custom>false</custom>
    <fieldPermissions>
        <editable>false</editable>
        <field>Account.Name</field>
        <readable>true</readable>
    </fieldPermissions>
    <fieldPermissions>
        <editable>true</editable>
        <field>Account.Phone</field>
        <readable>true</readable>
    </fieldPermissions>
    <layoutAssignments>
        <layout>Account-Account Layout</layout>
    </layoutAssignments>
    <recordTypeVisibilities>
        <default>true</default>
        <recordType>Account.Retail</recordType>
        <visible>true</visible>
    </recordTypeVisibilities>
    <recordTypeVisibilities>
        <default>false</default>
        <recordType>Account.Wholesale</recordType>
        <visible>true</visible>
        <personAccountDefault>false</personAccountDefault>
    </recordTypeVisibilities>
    <tabVisibilities>
        <tab>Lead__c</tab>
        <visibility>DefaultOn</visibility>
    </tabVisibilities>
    <tabVisibilities>
        <tab>Odd__c</tab>
        <visibility>Visible</visibility>
    </tabVisibilities>
    <userLicense>Salesforce</userLicense>
</Profile>
)";

// Written on one line per entry, without a declaration and with classAccesses after
// objectPermissions. The output must take its indentation and section order from the target, not
// from this text. Formula__c is editable but not readable here, and Required__c is granted but
// marked required in full_selection.
constexpr std::string_view kSourceProfile =
    R"(<Profile xmlns="http://soap.sforce.com/2006/04/metadata">
<fieldPermissions><editable>true</editable><field>Account.Name</field><readable>true</readable></fieldPermissions>
<fieldPermissions><editable>true</editable><field>Account.Formula__c</field><readable>false</readable></fieldPermissions>
<fieldPermissions><editable>true</editable><field>Account.Required__c</field><readable>true</readable></fieldPermissions>
<objectPermissions><allowCreate>true</allowCreate><allowRead>true</allowRead><object>Account</object></objectPermissions>
<classAccesses><apexClass>Other</apexClass><enabled>true</enabled></classAccesses>
<pageAccesses><apexPage>Home</apexPage><enabled>true</enabled></pageAccesses>
</Profile>)";

// Phone and both record types are selected without any grant in the source. Under All they are
// taken away from the target. Under Additive the target's grants stand.
PermissionSelection full_selection() {
    PermissionSelection selection;
    select_field(selection, field_definition("Account", "Name"));
    select_field(selection, field_definition("Account", "Phone"));
    select_field(selection, field_definition("Account", "Formula__c", false, "1 + 1"));
    select_field(selection, field_definition("Account", "Required__c", true));
    selection.subjects = {
        PermissionSubject::object("Account"),
        PermissionSubject::apex_class("Other"),
        PermissionSubject::apex_page("Home"),
        PermissionSubject::tab("Lead__c"),
        PermissionSubject::tab("Odd__c"),
        PermissionSubject::record_type("Account", "Retail"),
        PermissionSubject::record_type("Account", "Wholesale"),
    };
    return selection;
}

// Every kind of placement in one merge: rewritten in place (a grant the source lacks as the
// no-access entry), inserted after its kind, before a later element of the order, held back.
TEST(PermissionMerger, AllModeRewritesOnlyTheMergedEntries) {
    // The source and target share kPermissionMergerProfile; a differing key would fail with
    // IdentityMismatch before any merging.
    const auto source = parsed(kPermissionMergerProfile, std::string(kSourceProfile));
    const auto target = parsed(kPermissionMergerProfile, std::string(kTargetProfile));
    const auto outcome = merge_permission_document(source, target, full_selection(), FlsMode::All);
    ASSERT_TRUE(outcome) << outcome.error().text();
    ASSERT_TRUE(outcome->document);
    EXPECT_EQ(outcome->document->key, kPermissionMergerProfile);
    // Other follows the last classAccesses entry, in the target's layout. Object and page entries
    // go in front of recordTypeVisibilities. The original line break stays after
    // layoutAssignments, and each inserted entry brings its own break and indentation. That is why
    // one line holds only the indentation and no break comes before recordTypeVisibilities.
    // Rewritten entries list their children in fixed order, so personAccountDefault moves above
    // recordType. A profile tab without access is written "Hidden".
    EXPECT_EQ(outcome->document->text, R"(<?xml version="1.0" encoding="UTF-8"?>
<Profile xmlns="http://soap.sforce.com/2006/04/metadata">
    <classAccesses>
        <apexClass>Util</apexClass>
        <enabled>true</enabled>
    </classAccesses>
    <classAccesses>
        <apexClass>Other</apexClass>
        <enabled>true</enabled>
    </classAccesses>
    <custom>false</custom>
    <fieldPermissions>
        <editable>true</editable>
        <field>Account.Name</field>
        <readable>true</readable>
    </fieldPermissions>
    <fieldPermissions>
        <editable>false</editable>
        <field>Account.Phone</field>
        <readable>false</readable>
    </fieldPermissions>
    <fieldPermissions>
        <editable>false</editable>
        <field>Account.Formula__c</field>
        <readable>true</readable>
    </fieldPermissions>
    <layoutAssignments>
        <layout>Account-Account Layout</layout>
    </layoutAssignments>
    
    <objectPermissions>
        <allowCreate>true</allowCreate>
        <allowDelete>false</allowDelete>
        <allowEdit>false</allowEdit>
        <allowRead>true</allowRead>
        <modifyAllRecords>false</modifyAllRecords>
        <object>Account</object>
        <viewAllFields>false</viewAllFields>
        <viewAllRecords>false</viewAllRecords>
    </objectPermissions>
    <pageAccesses>
        <apexPage>Home</apexPage>
        <enabled>true</enabled>
    </pageAccesses><recordTypeVisibilities>
        <default>true</default>
        <recordType>Account.Retail</recordType>
        <visible>true</visible>
    </recordTypeVisibilities>
    <recordTypeVisibilities>
        <default>false</default>
        <personAccountDefault>false</personAccountDefault>
        <recordType>Account.Wholesale</recordType>
        <visible>false</visible>
    </recordTypeVisibilities>
    <tabVisibilities>
        <tab>Lead__c</tab>
        <visibility>Hidden</visibility>
    </tabVisibilities>
    <tabVisibilities>
        <tab>Odd__c</tab>
        <visibility>Visible</visibility>
    </tabVisibilities>
    <userLicense>Salesforce</userLicense>
</Profile>
)");

    // Formula__c comes out readable but not editable, even though the source says editable and not
    // readable. Phone, the Lead__c tab and Wholesale carry the no-access grant of their kind,
    // because the source does not grant them.
    const std::map<PermissionSubject, PermissionGrant> merged = {
        {PermissionSubject::field("Account", "Formula__c"), FieldAccess{1, 0}},
        {PermissionSubject::field("Account", "Name"), FieldAccess{1, 1}},
        {PermissionSubject::field("Account", "Phone"), FieldAccess{0, 0}},
        {PermissionSubject::object("Account"), ObjectAccess{1, 1, 0, 0, 0, 0, 0}},
        {PermissionSubject::apex_class("Other"), EnabledAccess{1}},
        {PermissionSubject::apex_page("Home"), EnabledAccess{1}},
        {PermissionSubject::tab("Lead__c"), TabVisibility{TabVisibilityLevel::NotAvailable}},
        {PermissionSubject::record_type("Account", "Wholesale"), RecordTypeVisibility{0}},
    };
    EXPECT_EQ(outcome->merged_grants, merged);
    EXPECT_EQ(outcome->document->merged_grants, merged);
    // Every merged subject differs from its target grant here. Retail and Odd__c are held rather
    // than merged, so they do not appear in merged_grants.
    EXPECT_TRUE(outcome->unchanged_subjects.empty());
    // Required__c is granted in the source but selected as required, so it is reported here and
    // written nowhere.
    EXPECT_EQ(outcome->skipped_required_fields,
              std::set{PermissionSubject::field("Account", "Required__c")});
    const std::map<PermissionSubject, std::optional<std::string>> held = {
        {PermissionSubject::tab("Odd__c"), "Visible"},
        {PermissionSubject::record_type("Account", "Retail"), std::nullopt},
    };
    EXPECT_EQ(outcome->held_subjects, held);

    // The merged text reads back with the merged grants, and merging again changes nothing.
    const auto merged_target = parsed(kPermissionMergerProfile, outcome->document->text);
    for (const auto& [subject, grant] : merged) {
        EXPECT_EQ(merged_target.grants.at(subject), grant) << permission_subject_key(subject);
    }
    // Merging the same source into its own output must find every merged grant already in place.
    // No document means no rewrite and no held entries were left to change.
    const auto again =
        merge_permission_document(source, merged_target, full_selection(), FlsMode::All);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->document);
}

TEST(PermissionMerger, AdditiveKeepsEveryTargetGrant) {
    const auto source = parsed(kPermissionMergerProfile, std::string(kSourceProfile));
    const auto target = parsed(kPermissionMergerProfile, std::string(kTargetProfile));
    const auto outcome =
        merge_permission_document(source, target, full_selection(), FlsMode::Additive);
    ASSERT_TRUE(outcome) << outcome.error().text();
    ASSERT_TRUE(outcome->document);
    const auto merged = parsed(kPermissionMergerProfile, outcome->document->text);
    // union_grants(old, now) == now holds exactly when the merged grant already covers the
    // target's old grant. So no access the target had is lost under Additive.
    for (const auto& [subject, grant] : target.grants) {
        const PermissionGrant& now = merged.grants.at(subject);
        EXPECT_EQ(union_grants(grant, now), now) << permission_subject_key(subject);
    }
    EXPECT_EQ(merged.grants.at(PermissionSubject::field("Account", "Name")),
              PermissionGrant(FieldAccess{1, 1}));
    // Phone, Lead__c and Wholesale have no source grant, so their union is the target's own grant.
    // Retail's default status is likewise left as it stands. Because Additive never hides Retail,
    // it is not held either.
    EXPECT_EQ(
        outcome->unchanged_subjects,
        (std::set{PermissionSubject::field("Account", "Phone"), PermissionSubject::tab("Lead__c"),
                  PermissionSubject::record_type("Account", "Retail"),
                  PermissionSubject::record_type("Account", "Wholesale")}));
    EXPECT_FALSE(
        outcome->held_subjects.contains(PermissionSubject::record_type("Account", "Retail")));
}

TEST(PermissionMerger, PlacementCases) {
    struct Case {
        const char* what;
        std::string target;
        std::string source_body;
        PermissionSubject subject;
        FlsMode mode;
        // Without a value the merge must report no document at all. With a value, the exact target
        // text after the merge is given.
        std::optional<std::string> expected; // none: no document
    };
    const std::string profile_start = "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    // The indentation of new entries follows the whitespace before the neighbouring entry or
    // element: a tab in the first case, two spaces in the PermissionSet cases. When a text gives
    // no such whitespace, four spaces are used. Children get that indentation plus four spaces. A
    // permission set tab without access is written "None", and a profile tab found under
    // tabSettings is renamed tabVisibilities when it is rewritten.
    const Case cases[] = {
        {"appended after the last entry when no later element exists",
         profile_start + "\n\t<custom>true</custom>\n\t<loginHours/>\n</Profile>",
         "<objectPermissions><allowRead>true</allowRead><object>Case</object></objectPermissions>",
         PermissionSubject::object("Case"), FlsMode::Additive,
         profile_start + "\n\t<custom>true</custom>\n\t<loginHours/>\n\n\t<objectPermissions>"
                         "\n\t    <allowCreate>false</allowCreate>\n\t    <allowDelete>false"
                         "</allowDelete>\n\t    <allowEdit>false</allowEdit>\n\t    <allowRead>true"
                         "</allowRead>\n\t    <modifyAllRecords>false</modifyAllRecords>\n\t    "
                         "<object>Case</object>\n\t    <viewAllFields>false</viewAllFields>\n\t  "
                         "  <viewAllRecords>false</viewAllRecords>\n\t</objectPermissions>"
                         "</Profile>"},
        {"a tab the source hides is rewritten with the permission set word",
         "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n  <tabSettings>"
         "<tab>Lead__c</tab><visibility>Visible</visibility><!-- old --></tabSettings>\n"
         "</PermissionSet>",
         "", PermissionSubject::tab("Lead__c"), FlsMode::All,
         "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n  <tabSettings>\n"
         "      <tab>Lead__c</tab>\n      <visibility>None</visibility>\n  </tabSettings>\n"
         "</PermissionSet>"},
        {"a profile's tab written under tabSettings is renamed",
         profile_start + "<tabSettings><tab>T__c</tab></tabSettings></Profile>",
         "<tabVisibilities><tab>T__c</tab><visibility>DefaultOff</visibility></tabVisibilities>",
         PermissionSubject::tab("T__c"), FlsMode::All,
         profile_start + "<tabVisibilities>\n        <tab>T__c</tab>\n        <visibility>"
                         "DefaultOff</visibility>\n    </tabVisibilities></Profile>"},
        {"no grant on either side adds nothing", profile_start + "</Profile>", "",
         PermissionSubject::apex_page("P"), FlsMode::All, std::nullopt},
        {"an empty grant without an entry adds nothing under ALL",
         profile_start + "<custom>true</custom></Profile>", "",
         PermissionSubject::record_type("Case", "R"), FlsMode::All, std::nullopt},
        // A deployed profile keeps the access of an entry it lacks: the grant is taken away by
        // the no-access entry.
        {"ALL writes a class the source does not grant as disabled, in place",
         profile_start + "\n    <classAccesses><apexClass>A</apexClass><enabled>true</enabled>"
                         "</classAccesses>\n    <custom>true</custom>\n</Profile>",
         "", PermissionSubject::apex_class("A"), FlsMode::All,
         profile_start + "\n    <classAccesses>\n        <apexClass>A</apexClass>\n        "
                         "<enabled>false</enabled>\n    </classAccesses>\n    <custom>true"
                         "</custom>\n</Profile>"},
        {"ALL writes an object the source does not grant with every flag false",
         profile_start + "<objectPermissions><allowRead>true</allowRead><object>Case</object>"
                         "<viewAllRecords>true</viewAllRecords></objectPermissions></Profile>",
         "", PermissionSubject::object("Case"), FlsMode::All,
         profile_start + "<objectPermissions>\n        <allowCreate>false</allowCreate>\n        "
                         "<allowDelete>false</allowDelete>\n        <allowEdit>false</allowEdit>"
                         "\n        <allowRead>false</allowRead>\n        <modifyAllRecords>"
                         "false</modifyAllRecords>\n        <object>Case</object>\n        "
                         "<viewAllFields>false</viewAllFields>\n        <viewAllRecords>false"
                         "</viewAllRecords>\n    </objectPermissions></Profile>"},
        {"a CR LF document gets CR LF in a new entry and before it",
         profile_start + "\r\n    <custom>true</custom>\r\n</Profile>",
         "<classAccesses><apexClass>A</apexClass><enabled>true</enabled></classAccesses>",
         PermissionSubject::apex_class("A"), FlsMode::Additive,
         profile_start + "\r\n    \r\n    <classAccesses>\r\n        <apexClass>A</apexClass>"
                         "\r\n        <enabled>true</enabled>\r\n    </classAccesses><custom>"
                         "true</custom>\r\n</Profile>"},
        {"a CR LF document gets CR LF in a rewritten entry",
         "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\r\n  <tabSettings>"
         "<tab>Lead__c</tab><visibility>Visible</visibility></tabSettings>\r\n</PermissionSet>",
         "", PermissionSubject::tab("Lead__c"), FlsMode::All,
         "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\r\n  <tabSettings>"
         "\r\n      <tab>Lead__c</tab>\r\n      <visibility>None</visibility>\r\n  "
         "</tabSettings>\r\n</PermissionSet>"},
        {"inserted into an empty root", profile_start + "</Profile>",
         "<classAccesses><apexClass>A</apexClass><enabled>true"
         "</enabled></classAccesses>",
         PermissionSubject::apex_class("A"), FlsMode::All,
         profile_start + "\n    <classAccesses>\n        <apexClass>A</apexClass>\n        "
                         "<enabled>true</enabled>\n    </classAccesses></Profile>"},
    };
    // Each case builds its source as the same root element around source_body. An empty body
    // therefore gives a source without any grant for the subject, which under All means the
    // no-access grant.
    for (const Case& c : cases) {
        const PermissionComponentKey& key = c.target.starts_with("<Profile")
                                                ? kPermissionMergerProfile
                                                : kPermissionMergerPermissionSet;
        const std::string root = key == kPermissionMergerProfile ? "Profile" : "PermissionSet";
        const auto source = parsed(key, "<" + root +
                                            " xmlns=\"http://soap.sforce.com/2006/04/"
                                            "metadata\">" +
                                            c.source_body + "</" + root + ">");
        const auto target = parsed(key, c.target);
        PermissionSelection selection;
        selection.subjects = {c.subject};
        const auto outcome = merge_permission_document(source, target, selection, c.mode);
        // Each assertion carries the case's description, so a failure names the case that broke.
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().text();
        ASSERT_EQ(outcome->document.has_value(), c.expected.has_value()) << c.what;
        if (c.expected) {
            EXPECT_EQ(outcome->document->text, *c.expected) << c.what;
        }
    }
}

TEST(PermissionMerger, RefusesNoneModeAndMismatchedKeysAndUnsplittableTargets) {
    const auto source = parsed(kPermissionMergerProfile, std::string(kSourceProfile));
    const auto target = parsed(kPermissionMergerProfile, std::string(kTargetProfile));
    // The None check comes first: the source and target here would merge cleanly under any other
    // mode.
    const auto none = merge_permission_document(source, target, full_selection(), FlsMode::None);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "FLS mode does not transfer field-level security");

    // Only the full name's case differs from the source's key. The expected IdentityMismatch shows
    // that names are compared case-sensitively.
    const PermissionDocument other{
        PermissionComponentKey(PermissionContainerKind::Profile, "admin"),
        {},
        target.text,
        target.grants,
        {}};
    const auto mismatch = merge_permission_document(source, other, full_selection(), FlsMode::All);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind(), PermissionTransferError::Kind::IdentityMismatch);

    // An empty text has no root element to split, and the splitter's own message is passed through
    // as the error text.
    const PermissionDocument empty{kPermissionMergerProfile, {}, "", {}, {}};
    const auto unsplittable =
        merge_permission_document(source, empty, full_selection(), FlsMode::All);
    ASSERT_FALSE(unsplittable);
    EXPECT_EQ(unsplittable.error().text(), "permission metadata has no root element");
}

// A key written twice matches neither entry.
TEST(PermissionMerger, ARepeatedKeyIsNoMatch) {
    // The same entry is written twice, so the target's text holds the key A.B in two places. The
    // target's grants are given directly rather than read from this text.
    const std::string field = "<fieldPermissions><editable>false</editable><field>A.B</field>"
                              "<readable>true</readable></fieldPermissions>";
    const PermissionDocument target{kPermissionMergerProfile,
                                    {},
                                    "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
                                        field + field + "</Profile>",
                                    {{PermissionSubject::field("A", "B"), FieldAccess{1, 0}}},
                                    {}};
    auto parts = split_permission_document(target);
    ASSERT_TRUE(parts);
    PermissionEntryIndex index(*parts);
    // A key held by two entries has no unique match. last_of_kind still sees both entries and
    // answers the second one, the entry after the first in the parts' list.
    EXPECT_FALSE(index.unique_match(PermissionSubjectKind::Field, "A.B"));
    EXPECT_EQ(index.last_of_kind(PermissionSubjectKind::Field),
              parts->entries.next(parts->entries.first()));

    PermissionSelection selection;
    select_field(selection, field_definition("A", "B"));
    const auto source =
        parsed(kPermissionMergerProfile, "<Profile xmlns=\"http://soap.sforce.com/2006/04/"
                                         "metadata\">" +
                                             std::string("<fieldPermissions><editable>true"
                                                         "</editable><field>A.B</field><readable>"
                                                         "true</readable></fieldPermissions>") +
                                             "</Profile>");
    // With no unique match, the merger adds a new entry after the last field entry instead of
    // rewriting either copy. Both old entries stay byte for byte, and the new one takes the
    // default four-space layout.
    const auto outcome = merge_permission_document(source, target, selection, FlsMode::Additive);
    ASSERT_TRUE(outcome && outcome->document);
    EXPECT_EQ(outcome->document->text,
              "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">" + field + field +
                  "\n    <fieldPermissions>\n        <editable>true</editable>\n        "
                  "<field>A.B</field>\n        <readable>true</readable>\n    "
                  "</fieldPermissions></Profile>");
}

TEST(PermissionMerger, NewEntriesOfOneKindFollowEachOtherInProcessingOrder) {
    const std::string target_text =
        "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <fieldPermissions><editable>false</editable><field>B.Z</field><readable>true"
        "</readable></fieldPermissions>\n    <label>L</label>\n</PermissionSet>";
    std::string source_text = "<PermissionSet xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    PermissionSelection selection;
    // Fields are selected in the order C, A, B. The expected order A, B, C shows that new entries
    // follow the merger's processing order, not the order in which they were selected.
    for (const std::string name : {"C", "A", "B"}) {
        source_text += "<fieldPermissions><editable>false</editable><field>A." + name +
                       "</field><readable>true</readable></fieldPermissions>";
        select_field(selection, field_definition("A", name));
    }
    source_text += "</PermissionSet>";
    const auto outcome = merge_permission_document(
        parsed(kPermissionMergerPermissionSet, source_text),
        parsed(kPermissionMergerPermissionSet, target_text), selection, FlsMode::Additive);
    ASSERT_TRUE(outcome && outcome->document);
    const std::string& text = outcome->document->text;
    const auto z = text.find("B.Z");
    const auto a = text.find("A.A");
    const auto b = text.find("A.B");
    const auto c = text.find("A.C");
    // All three new entries come after the existing B.Z entry of their kind and before label, the
    // next element in the section order.
    EXPECT_LT(z, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, text.find("<label>"));
}

TEST(PermissionMerger, BuildsEntriesInChildOrderWithEscapedValues) {
    PermissionDocumentParts parts;
    // The first value holds all five characters that must be escaped. Each of them must appear as
    // its entity in the output.
    const CarriedPermissionChild carried[] = {{"default", "a&b<'\">"},
                                              {"personAccountDefault", "false"}};
    // The record type row and Profile kind fix the element and child names. A tab indentation
    // gives children "\t    " and the closing tag "\t".
    parts.events = build_permission_entry(
        parts, permission_merge_key_for(PermissionSubjectKind::RecordType),
        PermissionContainerKind::Profile, "\t", "Account.Retail", RecordTypeVisibility{1}, carried);
    // One entry covering every built event lets the serializer write them as a single element. The
    // output shows build_permission_entry emits no line break before the opening tag.
    PermissionEntry entry;
    entry.event_count = static_cast<std::uint32_t>(parts.events.size());
    entry.is_element = true;
    parts.entries.push_back(entry);
    const auto text = serialize_permission_document(parts);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "<recordTypeVisibilities>\n\t    <default>a&amp;b&lt;&apos;&quot;&gt;</default>"
              "\n\t    <personAccountDefault>false</personAccountDefault>\n\t    "
              "<recordType>Account.Retail</recordType>\n\t    <visible>true</visible>\n\t"
              "</recordTypeVisibilities>");
}

// Splits on '\n' only, so a trailing CR would stay in a line. A final newline adds no empty last
// line, but a blank line in the middle yields an empty string. For "a\nb\n" the result is {"a",
// "b"}.
std::vector<std::string> permission_merger_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::map<PermissionSubject, PermissionGrant>
granting(const std::map<PermissionSubject, PermissionGrant>& grants) {
    std::map<PermissionSubject, PermissionGrant> kept;
    for (const auto& [subject, grant] : grants) {
        if (!is_empty_grant(grant)) {
            kept.emplace(subject, grant);
        }
    }
    return kept;
}

// Each version of the sample's permission set merged into the version before it: ALL gives
// exactly the newer grants, ADDITIVE their union.
TEST(PermissionMerger, SamplePermissionSetVersionsMergeIntoEachOther) {
    // Needs the sample repository and skips the test when it is not there.
    WRENFOLD_REQUIRE_SAMPLE();
    testing::SampleClone sample;
    ASSERT_TRUE(sample.available());
    const std::string path =
        "force-app/main/default/permissionsets/dreamhouse.permissionset-meta.xml";
    // With --reverse the hashes run oldest first, so commits[i - 1] is always the version just
    // before commits[i].
    const auto commits =
        permission_merger_lines_of(sample.git({"log", "--reverse", "--format=%H", "--", path}));
    ASSERT_GE(commits.size(), 2U);
    const PermissionComponentKey key(PermissionContainerKind::PermissionSet, "dreamhouse");
    std::size_t merges = 0;
    for (std::size_t i = 1; i < commits.size(); ++i) {
        const auto older = parsed(key, sample.git({"show", commits[i - 1] + ":" + path}));
        const auto newer = parsed(key, sample.git({"show", commits[i] + ":" + path}));
        // Every subject of either version is selected, so All must take away whatever only the
        // older version granted. Fields are selected without the required or formula flags, so
        // none of them are skipped or altered.
        PermissionSelection selection;
        for (const auto* document : {&older, &newer}) {
            for (const auto& [subject, grant] : document->grants) {
                if (subject.kind == PermissionSubjectKind::Field) {
                    select_field(selection, field_definition(subject.object_name, subject.name));
                } else {
                    selection.subjects.insert(subject);
                }
            }
        }
        // The expected Additive result merges each subject's grants with union_grants. A subject
        // found in only one version keeps that version's grant.
        std::map<PermissionSubject, PermissionGrant> union_of = older.grants;
        for (const auto& [subject, grant] : newer.grants) {
            const auto [at, inserted] = union_of.emplace(subject, grant);
            if (!inserted) {
                at->second = union_grants(grant, at->second);
            }
        }
        for (const auto& [mode, expected] : {std::pair{FlsMode::All, granting(newer.grants)},
                                             std::pair{FlsMode::Additive, granting(union_of)}}) {
            // The newer version is the source and the older the target.
            const auto outcome = merge_permission_document(newer, older, selection, mode);
            ASSERT_TRUE(outcome) << outcome.error().text();
            // Without a document the target is unchanged, so its own text is what gets checked.
            const std::string text = outcome->document ? outcome->document->text : older.text;
            const auto merged = parsed(key, text);
            EXPECT_EQ(granting(merged.grants), expected)
                << commits[i] << " " << fls_mode_wire_name(mode);
            // A second merge of the same source changes nothing more.
            const auto again = merge_permission_document(newer, merged, selection, mode);
            ASSERT_TRUE(again);
            EXPECT_FALSE(again->document) << commits[i] << " " << fls_mode_wire_name(mode);
            ++merges;
        }
    }
    // One commit pair gives two merges, one per mode, so this confirms that at least one pair was
    // merged.
    EXPECT_GE(merges, 2U);
}

} // namespace
} // namespace wrenfold
