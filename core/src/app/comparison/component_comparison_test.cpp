/*
 * Tests `compare_type_documents`: the stable name order, the rows blocked for a missing owner,
 * tracking-only fields, comparing what a document says rather than its form, bodies, bundle files
 * and line ends, and the later target winning. Also tests how `difference_note` renders values,
 * and the name, owner, clone and finding helpers.
 */
#include "app/comparison/component_comparison.h"

#include <gtest/gtest.h>

#include "model/comparison_notes.h"

namespace wrenfold {
namespace {

using P = PropertyValue;

// A document with no code file and no bundle files, so only its text and properties can differ.
ComponentDocument component_comparison_document(MetadataType type, std::string name,
                                                std::string text = {},
                                                std::vector<PropertyValue> properties = {}) {
    ComponentDocument out;
    out.name = std::move(name);
    out.metadata_type = type;
    out.text = std::move(text);
    out.properties = std::move(properties);
    return out;
}

// Wraps an element list in a CustomField root with the metadata namespace, as a field document is
// written.
std::string field_text(std::string_view body) {
    return "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">" + std::string(body) +
           "</CustomField>";
}

// Uses the type's own descriptor, so whether the whole text is compared follows the type.
std::vector<ComparisonRow> compare(MetadataType type, std::vector<ComponentDocument> source,
                                   const std::vector<ComponentDocument>& target,
                                   const std::set<std::string>& missing = {}) {
    return compare_type_documents(type.descriptor(), std::move(source), target, missing);
}

// The target holds only "Case.X__c", and "Case" is a missing owner. The other three fields test a
// standard, a custom and a packaged name that have no target.
TEST(CompareTypeDocuments, FieldsWithoutTargetOrOwner) {
    const auto field = MetadataType::CustomField;
    auto rows = compare(field,
                        {component_comparison_document(field, "Account.Score__c"),
                         component_comparison_document(field, "Account.Industry"),
                         component_comparison_document(field, "Account.ns__Score__c"),
                         component_comparison_document(field, "Case.X__c")},
                        {component_comparison_document(field, "Case.X__c")}, {"Case"});
    ASSERT_EQ(rows.size(), 4U);
    // Sorted by name: Account.Industry, Account.Score__c, Account.ns__Score__c, Case.X__c.
    EXPECT_EQ(rows[0].name(), "Account.Industry");
    // A standard field with no target is unchanged and carries only its tracking flags, yet stays
    // deployable.
    EXPECT_EQ(rows[0].change, RowChange::NoChange);
    EXPECT_EQ(rows[0].scope, DeployScope::TrackingOnly);
    EXPECT_TRUE(rows[0].deployable);
    EXPECT_EQ(rows[1].name(), "Account.Score__c");
    EXPECT_EQ(rows[1].change, RowChange::Add);
    EXPECT_EQ(rows[1].scope, DeployScope::Full);
    EXPECT_EQ(difference_note(rows[1]), "Missing in target");
    EXPECT_EQ(rows[2].name(), "Account.ns__Score__c");
    EXPECT_EQ(rows[2].scope, DeployScope::TrackingOnly);
    // The owner is missing in the target, although the target has a document of the same key.
    EXPECT_EQ(rows[3].name(), "Case.X__c");
    EXPECT_EQ(rows[3].change, RowChange::Add);
    EXPECT_FALSE(rows[3].deployable);
    EXPECT_EQ(rows[3].block_reason, "Target object is missing");
    EXPECT_EQ(rows[3].scope, DeployScope::Full);
    EXPECT_TRUE(rows[3].attribute_differences.empty());
}

// Only tracking flags count for a standard field: the source's differing label at property 7 makes
// no difference. The lone difference holds the target's "false" before the source's "true", and
// the note prints them source -> target.
TEST(CompareTypeDocuments, TrackingOnlyFieldsCompareOnlyTheirTrackingFlags) {
    const auto field = MetadataType::CustomField;
    std::vector<P> source_properties(8, P::absent());
    source_properties[7] = P::text("Industry (new label)");
    auto rows = compare(field,
                        {component_comparison_document(
                            field, "Account.Industry",
                            field_text("<trackHistory>true</trackHistory>"), source_properties)},
                        {component_comparison_document(field, "Account.Industry", field_text(""))});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].change, RowChange::Update);
    EXPECT_EQ(rows[0].scope, DeployScope::TrackingOnly);
    EXPECT_EQ(rows[0].attribute_differences,
              (std::vector<AttributeDifference>{{"Track History", "false", "true"}}));
    EXPECT_EQ(difference_note(rows[0]), "Track History: true -> false");
}

// Only what a document says counts: an XML declaration, comments, the white space between
// elements and the line ends (CR LF, a lone CR) are its form. An added element or a changed value
// is still a change.
TEST(CompareTypeDocuments, WholeTextTypesCompareWhatTheDocumentSays) {
    // Layout compares its whole text. Every source meets the same base target, so each case alone
    // decides the outcome.
    const auto layout = MetadataType::Layout;
    const std::string base = "<Layout>\n    <x a=\"1\">v</x>\n    <e></e>\n</Layout>\n";
    struct Case {
        std::string name;
        std::string source;
        RowChange change;
    };
    // A and B differ only in line ends, C in a declaration, and D in white space, a comment and
    // "<e/>" for "<e></e>". E to H change content, a blank " " counting too. I's trailing "<" is
    // not well-formed XML, so the CR LF it otherwise shares with A no longer makes it equal.
    const std::vector<Case> cases = {
        {"A-CrLf", "<Layout>\r\n    <x a=\"1\">v</x>\r\n    <e></e>\r\n</Layout>\r\n",
         RowChange::NoChange},
        {"B-LoneCr", "<Layout>\r    <x a=\"1\">v</x>\r    <e></e>\r</Layout>", RowChange::NoChange},
        {"C-Declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + base,
         RowChange::NoChange},
        {"D-Indentation", "<Layout><x a=\"1\">v</x><!-- note --><e/></Layout>",
         RowChange::NoChange},
        {"E-Value", "<Layout>\n    <x a=\"1\">w</x>\n    <e></e>\n</Layout>\n", RowChange::Update},
        {"F-Attribute", "<Layout>\n    <x a=\"2\">v</x>\n    <e></e>\n</Layout>\n",
         RowChange::Update},
        {"G-Added", "<Layout>\n    <x a=\"1\">v</x>\n    <e></e>\n    <y/>\n</Layout>\n",
         RowChange::Update},
        {"H-BlankValue", "<Layout>\n    <x a=\"1\">v</x>\n    <e> </e>\n</Layout>\n",
         RowChange::Update},
        {"I-NotXml", "<Layout>\r\n    <x a=\"1\">v</x>\r\n    <e></e>\r\n</Layout>\r\n<",
         RowChange::Update},
    };
    std::vector<ComponentDocument> source;
    std::vector<ComponentDocument> target;
    // The case names "A-" to "I-" are already in name order, so rows[i] lines up with cases[i].
    for (const Case& c : cases) {
        source.push_back(component_comparison_document(layout, c.name, c.source));
        target.push_back(component_comparison_document(layout, c.name, base));
    }
    const auto rows = compare(layout, std::move(source), std::move(target));
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i].change, cases[i].change) << cases[i].name;
        // For a whole-text type, `definition_changed` is set exactly when the row is an Update.
        EXPECT_EQ(rows[i].definition_changed, cases[i].change == RowChange::Update)
            << cases[i].name;
    }
}

// Fields are compared by their named properties first; a field that differs nowhere else but in
// its form is unchanged, one with another picklist value is not.
TEST(CompareTypeDocuments, FieldsDifferingOnlyInFormAreUnchanged) {
    // Both sides have all eight properties absent, so no listed property differs. With no body
    // either, the canonical text check decides.
    const auto field = MetadataType::CustomField;
    const std::string target_text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomField>\n    "
        "<fullName>Status__c</fullName>"
        "\n    <valueSet><value><fullName>Open</fullName></value></valueSet>\n</CustomField>\n";
    // Differs from the target only in form: a single-quoted declaration, no indentation and CR LF
    // inside the value set.
    const std::string reformatted =
        "<?xml version='1.0'?><CustomField><fullName>Status__c</fullName>"
        "<valueSet>\r\n  <value><fullName>Open</fullName></value>\r\n</valueSet></CustomField>";
    const std::string new_value =
        "<CustomField><fullName>Status__c</fullName><valueSet><value><fullName>Open</fullName>"
        "</value><value><fullName>Closed</fullName></value></valueSet></CustomField>";
    const std::vector<P> none(8, P::absent());
    const auto document = [&](std::string name, std::string text) {
        return component_comparison_document(field, std::move(name), std::move(text), none);
    };
    // "Property__c…" sorts before "Task__c…", so rows[0] is the reformatted field.
    auto rows = compare(
        field,
        {document("Property__c.Status__c", reformatted), document("Task__c.Status__c", new_value)},
        {document("Property__c.Status__c", target_text),
         document("Task__c.Status__c", target_text)});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].change, RowChange::NoChange);
    EXPECT_EQ(rows[1].change, RowChange::Update);
    EXPECT_EQ(difference_note(rows[1]), "Definition changed");
}

// Apex compares listed properties and a body. The API version moves from 62.0 to 61.0 and the body
// differs, so the note lists the property and then "Body".
TEST(CompareTypeDocuments, BodiesPropertiesAndBundleFiles) {
    const auto apex = MetadataType::ApexClass;
    auto source = component_comparison_document(apex, "Svc", "<ApexClass/>",
                                                {P::text("62.0"), P::text("Active")});
    source.code_file = CodeFile{"classes/Svc.cls", 1, "class Svc { new }"};
    auto target = component_comparison_document(apex, "Svc", "<ApexClass/>",
                                                {P::text("61.0"), P::text("Active")});
    target.code_file = CodeFile{"classes/Svc.cls", 1, "class Svc { old }"};
    auto same = component_comparison_document(apex, "Same");
    same.code_file = CodeFile{"classes/Same.cls", 1, "class Same {}"};
    // "Same" sorts before "Svc" ("a" < "v"), so rows[1] is the changed class.
    auto rows = compare(apex, {source, same}, {target, same});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1].change, RowChange::Update);
    EXPECT_TRUE(rows[1].body_changed);
    EXPECT_FALSE(rows[1].definition_changed);
    EXPECT_EQ(difference_note(rows[1]), "API Version: 62.0 -> 61.0; Body");
    // The row carries the source document whole.
    EXPECT_EQ(*rows[1].component, source);
    EXPECT_EQ(rows[0].change, RowChange::NoChange);

    // A body on one side only differs.
    auto no_body = same;
    no_body.code_file.reset();
    // `same` has a body and `no_body` does not, so a body present on only one side counts as
    // changed.
    EXPECT_TRUE(compare(apex, {same}, {no_body})[0].body_changed);

    const auto lwc = MetadataType::LightningComponentBundle;
    auto bundle = component_comparison_document(lwc, "card");
    // "card.js" changed, while "card.html" and "extra.css" exist only in the source: two added and
    // one changed, with zero in the middle count.
    bundle.bundle_files = {{"card.js", "new"}, {"card.html", "<a/>"}, {"extra.css", "x"}};
    auto old_bundle = component_comparison_document(lwc, "card");
    old_bundle.bundle_files = {{"card.js", "old"}};
    const auto bundle_rows = compare(lwc, {bundle}, {old_bundle});
    EXPECT_EQ(bundle_rows[0].change, RowChange::Update);
    EXPECT_EQ(bundle_rows[0].file_changes, (FileChangeCounts{2, 0, 1}));
    EXPECT_EQ(difference_note(bundle_rows[0]), "2 file(s) added, 1 changed");
    // Identical bundle files give no counts at all rather than zero counts.
    EXPECT_EQ(compare(lwc, {old_bundle}, {old_bundle})[0].file_changes, std::nullopt);

    // A working tree checked out with CR LF (or an editor's lone CR) changes no body and no file.
    auto windows = same;
    // CR LF against LF in a code body is no change.
    windows.code_file->text = "class Same {\r\n}\r\n";
    auto org = same;
    org.code_file->text = "class Same {\n}\n";
    EXPECT_EQ(compare(apex, {windows}, {org})[0].change, RowChange::NoChange);
    auto crlf_bundle = component_comparison_document(lwc, "card");
    crlf_bundle.bundle_files = {{"card.js", "a\r\nb\rc\r\n"}};
    auto lf_bundle = component_comparison_document(lwc, "card");
    lf_bundle.bundle_files = {{"card.js", "a\nb\nc\n"}};
    EXPECT_EQ(compare(lwc, {crlf_bundle}, {lf_bundle})[0].change, RowChange::NoChange);
    lf_bundle.bundle_files = {{"card.js", "a\nb\n\nc\n"}};
    EXPECT_EQ(compare(lwc, {crlf_bundle}, {lf_bundle})[0].change, RowChange::Update);
}

// Types compared by their listed properties still never call a definition unchanged when its
// text differs elsewhere: a row shown unchanged cannot be deployed.
TEST(CompareTypeDocuments, PropertyTypesShowADefinitionThatDiffersOutsideTheirProperties) {
    // Each case pairs a source and a target with the expected change and note; property 7 is the
    // one the notes call "Label".
    const auto field = MetadataType::CustomField;
    const std::vector<P> label(8, P::absent());
    // Builds "Account.Tier__c" with a label line and a value set; `line_end` is the only text
    // between the two.
    const auto picklist = [&](std::string_view values, std::string_view line_end = "\n") {
        return component_comparison_document(field, "Account.Tier__c",
                                             field_text(std::string("<label>Tier</label>") +
                                                        std::string(line_end) + "<valueSet>" +
                                                        std::string(values) + "</valueSet>"),
                                             label);
    };
    struct Case {
        const char* what;
        ComponentDocument source;
        ComponentDocument target;
        RowChange change;
        std::string note;
    };
    // The two Apex documents share the body and properties but differ in their meta text, so only
    // the canonical check can see the change.
    auto apex = component_comparison_document(
        MetadataType::ApexClass, "Svc",
        "<ApexClass><packageVersions>1.2</packageVersions></ApexClass>",
        {P::text("62.0"), P::text("Active")});
    apex.code_file = CodeFile{"classes/Svc.cls", 1, "class Svc {}"};
    auto old_apex = apex;
    old_apex.text = "<ApexClass><packageVersions>1.1</packageVersions></ApexClass>";
    // Giving the target a label makes a listed property differ. The canonical check is then
    // skipped, so the note names only the label.
    auto old_label = picklist("<a/>");
    old_label.properties[7] = P::text("Old");
    const std::vector<Case> cases = {
        {"a picklist value added", picklist("<a/><b/>"), picklist("<a/>"), RowChange::Update,
         "Definition changed"},
        {"only line endings differ", picklist("<a/>", "\r\n"), picklist("<a/>"),
         RowChange::NoChange, "No metadata changes"},
        {"a meta file differs, body and properties equal", apex, old_apex, RowChange::Update,
         "Definition changed"},
        // A listed property already names the change; the text adds nothing to the note.
        {"a property and the text differ", picklist("<a/><b/>"), old_label, RowChange::Update,
         "Label: null -> Old"},
        // A standard field deploys only its tracking flags, so only they count.
        {"a standard field's other elements",
         component_comparison_document(field, "Account.Industry",
                                       field_text("<description>new</description>")),
         component_comparison_document(field, "Account.Industry", field_text("")),
         RowChange::NoChange, "No metadata changes"},
    };
    // `SCOPED_TRACE` adds each case's `what` to any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto type = c.source.metadata_type;
        const auto rows = compare(type, {c.source}, {c.target});
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0].change, c.change);
        EXPECT_EQ(difference_note(rows[0]), c.note);
    }
}

// The source is "c", "B" (one), "A", "B" (two). Byte order gives "A", "B", "B", "c", and the
// stable sort keeps the two "B" documents in input order. Both are compared with the second target
// "B" ("two"), so "one" is an Update and "two" is unchanged.
TEST(CompareTypeDocuments, StableNameOrderAndTheLaterTargetWins) {
    const auto flow = MetadataType::Flow;
    auto first = component_comparison_document(flow, "B", "", {P::text("one")});
    auto second = component_comparison_document(flow, "B", "", {P::text("two")});
    auto rows = compare(flow,
                        {component_comparison_document(flow, "c"), first,
                         component_comparison_document(flow, "A"), second},
                        {component_comparison_document(flow, "B", "", {P::text("zero")}),
                         component_comparison_document(flow, "B", "", {P::text("two")})});
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].name(), "A");
    EXPECT_EQ(*rows[1].component, first);
    EXPECT_EQ(*rows[2].component, second);
    EXPECT_EQ(rows[3].name(), "c");
    // Compared with the second target document: the first differs, the second does not.
    EXPECT_EQ(rows[1].change, RowChange::Update);
    EXPECT_EQ(rows[2].change, RowChange::NoChange);
}

// A value is printed only when it has at most 24 scalars and no control character. "\xC3\xA9" is
// two bytes, so 24 of them is 48 bytes and still printed; 25 scalars or a control character leave
// only the property name. An absent value prints as "null", and an empty one prints as nothing
// after the arrow.
TEST(ComparisonNotes, ShortPrintableValuesCountScalarsAndControlCharacters) {
    ComparisonRow row;
    row.component = RowDocument::for_key({MetadataType::Flow, "F"});
    row.change = RowChange::Update;
    const std::string e_acute = "\xC3\xA9";
    std::string twenty_four;
    for (int i = 0; i < 24; ++i) {
        twenty_four += e_acute;
    }
    const std::vector<std::pair<AttributeDifference, std::string>> cases = {
        {{"Label", twenty_four, "x"}, "Label: x -> " + twenty_four},
        {{"Label", twenty_four + "a", "x"}, "Label"},
        {{"Label", "tab\there", "x"}, "Label"},
        {{"Label", "next\xC2\x85line", "x"}, "Label"},                    // U+0085
        {{"Label", "del\x7F", "x"}, "Label"},                             // U+007F
        {{"Label", "nbsp\xC2\xA0ok", "x"}, "Label: x -> nbsp\xC2\xA0ok"}, // U+00A0 is printable
        {{"Label", std::nullopt, std::nullopt}, "Label: null -> null"},
        {{"Label", "", "x"}, "Label: x -> "},
    };
    for (const auto& [difference, note] : cases) {
        row.attribute_differences = {difference};
        EXPECT_EQ(difference_note(row), note);
    }
}

// Covers the helpers. The split is at the first dot, and a name without one gives two empty views.
// Owner selection keeps matching documents in order, and an empty set keeps none. A clone equals
// its original, with code file, bundle files and `required` included.
TEST(ComponentComparisonHelpers, NamesAndOwners) {
    EXPECT_EQ(split_dotted_name("Account.Rating__c"),
              (std::pair<std::string_view, std::string_view>("Account", "Rating__c")));
    EXPECT_EQ(split_dotted_name("a.b.c"),
              (std::pair<std::string_view, std::string_view>("a", "b.c")));
    EXPECT_EQ(split_dotted_name("Account"), (std::pair<std::string_view, std::string_view>()));

    const auto field = MetadataType::CustomField;
    auto kept = select_documents_by_owner({component_comparison_document(field, "Account.A__c"),
                                           component_comparison_document(field, "Case.B__c"),
                                           component_comparison_document(field, "Account.C__c")},
                                          field.descriptor(), {"Account"});
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].name, "Account.A__c");
    EXPECT_EQ(kept[1].name, "Account.C__c");
    EXPECT_TRUE(select_documents_by_owner({component_comparison_document(field, "Account.A__c")},
                                          field.descriptor(), {})
                    .empty());

    auto original =
        component_comparison_document(MetadataType::ApexClass, "Svc", "<x/>", {P::number(3)});
    original.code_file = CodeFile{"classes/Svc.cls", 1, "body"};
    original.bundle_files = {{"a", "b"}};
    original.required = true;
    EXPECT_EQ(clone_component_document(original), original);

    // Default-made findings are not fixable, so only setting one makes the result true.
    std::vector<TargetHealthFinding> findings(2);
    EXPECT_FALSE(any_fixable_finding(findings));
    findings[1].fixable = true;
    EXPECT_TRUE(any_fixable_finding(findings));
}

} // namespace
} // namespace wrenfold
