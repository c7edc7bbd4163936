/*
 * Exercises the context definition filter on small documents built by wrapping child markup in a
 * metadata-namespaced ContextDefinition root. The tests check the flat entry list with its parents
 * and spans, how a reference value is read, and which entries a filtering cuts and how each cut
 * widens over lines. They also check the one-sentence summary, the reference listing with its
 * case-blind lookups, and failure on malformed input. Shared fixtures hold one Account mapping
 * with a two-level hydration chain and one Invoice__c mapping, with query and availability sets
 * that leave Gone__c and Invoice__c missing.
 */
#include "metadata/merging/context_definition_filter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wrenfold::merging {
namespace {

using Pairs = std::set<std::pair<std::string, std::string>>;
using Names = std::set<std::string>;

// Puts the children between an XML declaration and the root with no added indent or line feed, so
// an expected output built the same way differs only in its children.
std::string context_definition_filter_document(std::string_view children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ContextDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(children) + "</ContextDefinition>\n";
}

// Puts a carriage return before every line feed, turning LF line ends into CRLF.
std::string with_crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Entries in start-tag order: 0 is the Account mapping, 1 the Tier__c detail, 2 the Gone__c detail
// nested in 1, 3 the Kept__c detail, 4 the Invoice__c mapping and 5 its Amount__c detail.
const std::string mappings = "    <contextNodeMappings>\n"
                             "        <object>Account</object>\n"
                             "        <contextAttrHydrationDetails>\n"
                             "            <objectName>Account</objectName>\n"
                             "            <queryAttribute>Tier__c</queryAttribute>\n"
                             "            <contextAttrHydrationDetails>\n"
                             "                <objectName>Account</objectName>\n"
                             "                <queryAttribute>Gone__c</queryAttribute>\n"
                             "            </contextAttrHydrationDetails>\n"
                             "        </contextAttrHydrationDetails>\n"
                             "        <contextAttrHydrationDetails>\n"
                             "            <objectName>Account</objectName>\n"
                             "            <queryAttribute>Kept__c</queryAttribute>\n"
                             "        </contextAttrHydrationDetails>\n"
                             "    </contextNodeMappings>\n"
                             "    <contextNodeMappings>\n"
                             "        <object>Invoice__c</object>\n"
                             "        <contextAttrHydrationDetails>\n"
                             "            <objectName>Invoice__c</objectName>\n"
                             "            <queryAttribute>Amount__c</queryAttribute>\n"
                             "        </contextAttrHydrationDetails>\n"
                             "    </contextNodeMappings>\n";

// What is left after filtering: the Tier__c chain goes because Gone__c inside it is missing, and
// the Invoice__c mapping goes with its Amount__c detail.
const std::string kept = "    <contextNodeMappings>\n"
                         "        <object>Account</object>\n"
                         "        <contextAttrHydrationDetails>\n"
                         "            <objectName>Account</objectName>\n"
                         "            <queryAttribute>Kept__c</queryAttribute>\n"
                         "        </contextAttrHydrationDetails>\n"
                         "    </contextNodeMappings>\n";

// Asks about all four fields and both objects of mappings.
ContextReferenceSet queried() {
    return {{{"Account", "Tier__c"},
             {"Account", "Gone__c"},
             {"Account", "Kept__c"},
             {"Invoice__c", "Amount__c"}},
            {"Account", "Invoice__c"}};
}

// ACCOUNT.tier__c and account differ from the queried spellings only in ASCII case and still count
// as present; Account.Gone__c and the object Invoice__c are absent, so they are the missing ones.
ContextReferenceSet available() {
    return {{{"ACCOUNT", "tier__c"}, {"Account", "Kept__c"}, {"Invoice__c", "Amount__c"}},
            {"account"}};
}

TEST(ParseContextEntries, FlatListWithParentsReferencesAndSpans) {
    const std::string body = context_definition_filter_document(mappings);
    auto entries = parse_context_entries(body);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), 6u);
    // A detail's parent is the innermost entry still open: 2 sits inside 1, while 3 returns to
    // mapping 0 after 1 has closed.
    const std::optional<std::size_t> parents[] = {std::nullopt, 0, 1, 0, std::nullopt, 4};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ((*entries)[i].parent, parents[i]) << i;
    EXPECT_EQ((*entries)[0].reference, ContextReference(ContextObjectReference{"Account"}));
    EXPECT_EQ((*entries)[2].reference,
              ContextReference(ContextFieldReference{"Account", "Gone__c"}));
    EXPECT_EQ((*entries)[1].kind, ContextEntryKind::HydrationDetail);
    const ContextEntry& last = (*entries)[5];
    EXPECT_TRUE(body.substr(last.start).starts_with("<contextAttrHydrationDetails>"));
    // The closing tag is 30 bytes (2 for the slash and bracket, 27 for the name, 1 for the closing
    // bracket), so end - 30 lands on its first byte.
    EXPECT_EQ(body.substr(last.end - 30, 30), "</contextAttrHydrationDetails>");
}

TEST(ParseContextEntries, ValuesTakeTheLastNonBlankPieceOfADirectMetadataChild) {
    struct Case {
        std::string_view children;
        ContextReference expected;
    };
    // A comment splits the text into pieces and the last non-blank piece wins. CDATA counts and is
    // trimmed, and an entity reference adds nothing. A child in another namespace, one nested
    // deeper, an empty one, or one named for the other entry kind gives no reference.
    const Case cases[] = {
        {"<object>Acc<!-- c -->Other</object>", ContextObjectReference{"Other"}},
        {"<object>Account<!-- c -->  \n </object>", ContextObjectReference{"Account"}},
        {"<object>A</object><object>B</object>", ContextObjectReference{"B"}},
        {"<object><![CDATA[ Cd ]]></object>", ContextObjectReference{"Cd"}},
        {"<object>A&amp;</object>", ContextObjectReference{"A"}},
        {"<o:object xmlns:o=\"urn:o\">X</o:object>", std::monostate{}},
        {"<x><object>X</object></x>", std::monostate{}},
        {"<object/>", std::monostate{}},
        {"<objectName>X</objectName>", std::monostate{}},
    };
    for (const auto& c : cases) {
        auto entries = parse_context_entries(context_definition_filter_document(
            fmt::format("<contextNodeMappings>{}</contextNodeMappings>", c.children)));
        ASSERT_TRUE(entries.has_value()) << c.children;
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ((*entries)[0].reference, c.expected) << c.children;
    }
    // A detail with objectName but no queryAttribute refers to nothing, and a self-closing mapping
    // makes no entry, so one entry remains.
    auto lone = parse_context_entries(context_definition_filter_document(
        "<contextAttrHydrationDetails><objectName>A</objectName></contextAttrHydrationDetails>"
        "<contextNodeMappings/>"));
    ASSERT_TRUE(lone.has_value());
    ASSERT_EQ(lone->size(), 1u); // an empty-element mapping makes no entry
    EXPECT_EQ((*lone)[0].reference, ContextReference(std::monostate{}));
}

TEST(FilterContextDefinition, CutsMissingMappingsAndWholeHydrationChains) {
    // The LF and CRLF runs show that a cut line takes its carriage return too; the two leading
    // U+FEFF marks pass through untouched because offsets start after them.
    for (const bool crlf : {false, true}) {
        const auto adapt = [&](std::string text) { return crlf ? with_crlf(text) : text; };
        const std::string marks = "\xef\xbb\xbf\xef\xbb\xbf";
        auto summary =
            filter_context_definition(marks + adapt(context_definition_filter_document(mappings)),
                                      queried(), available(), {});
        ASSERT_TRUE(summary.has_value()) << summary.error();
        EXPECT_EQ(summary->text, marks + adapt(context_definition_filter_document(kept)));
        EXPECT_EQ(summary->missing_fields, (Pairs{{"Account", "Gone__c"}}));
        EXPECT_EQ(summary->missing_objects, (Names{"Invoice__c"}));
        EXPECT_EQ(summary->total_fields, 4u);
        EXPECT_EQ(summary->total_objects, 2u);
        EXPECT_EQ(summary->kept_fields, 1u);
        EXPECT_EQ(summary->kept_objects, 1u);
        // Objects are listed before fields. The 2 more are Tier__c, cut with the Gone__c chain,
        // and Amount__c, cut with the Invoice__c mapping: 4 fields minus 1 kept minus 1 missing.
        EXPECT_EQ(format_context_filter_summary(*summary),
                  "Kept 1 of 4 field references and 1 of 2 object mappings in this context; 2 "
                  "left out: Invoice__c, Account.Gone__c; 2 more removed with their hydration "
                  "chain.");
    }
}

TEST(FilterContextDefinition, NothingMissingLeavesEveryByte) {
    const std::string text = "\xef\xbb\xbf" + context_definition_filter_document(mappings);
    ContextReferenceSet all = queried();
    // Every queried reference is available, so the text returns byte for byte, mark included, and
    // no note is made.
    auto summary = filter_context_definition(text, all, all, {});
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->text, text);
    EXPECT_EQ(format_context_filter_summary(*summary), std::nullopt);
    // Not asked about is not missing.
    auto unasked = filter_context_definition(text, {}, {}, {});
    ASSERT_TRUE(unasked.has_value());
    EXPECT_EQ(unasked->text, text);
}

TEST(FilterContextDefinition, NamedReferencesIgnoreAsciiCaseButCountsDoNot) {
    const std::string text =
        context_definition_filter_document("    <contextNodeMappings><object>Account</object>"
                                           "</contextNodeMappings>\n"
                                           "    <contextNodeMappings><object>account</object>"
                                           "</contextNodeMappings>\n"
                                           "    <contextNodeMappings><object>Other</object>"
                                           "</contextNodeMappings>\n");
    // The named ACCOUNT matches both Account and account. missing_objects keeps both spellings as
    // written, while total_objects counts all three mappings.
    auto summary = filter_context_definition(text, {}, {}, {{}, {"ACCOUNT"}});
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->text,
              context_definition_filter_document("    <contextNodeMappings><object>Other</object>"
                                                 "</contextNodeMappings>\n"));
    EXPECT_EQ(summary->missing_objects, (Names{"Account", "account"}));
    EXPECT_EQ(summary->total_objects, 3u);
    EXPECT_EQ(summary->kept_objects, 1u);
}

TEST(FilterContextDefinition, WidensOnlyCleanLinesAndJoinsCutsOnOneLine) {
    const ContextReferenceSet named{{}, {"A", "B"}};
    struct Case {
        std::string_view name;
        std::string before;
        std::string after;
    };
    // A cut moves to its line start only when spaces or tabs alone precede it, and only then takes
    // the line end too. Markup before a cut keeps the line feed, and markup after it keeps the
    // rest of the line. Two cuts side by side take their shared line with its CRLF. A mapping with
    // no object refers to nothing and is never cut.
    const Case cases[] = {
        {"markup before the element on its line",
         "  <x/><contextNodeMappings><object>A</object></contextNodeMappings>\n  <y/>\n",
         "  <x/>\n  <y/>\n"},
        {"alone at the line start but followed by markup",
         "  <contextNodeMappings><object>A</object></contextNodeMappings><y/>\n", "<y/>\n"},
        {"two cut elements sharing one line take the whole line",
         "  <contextNodeMappings><object>A</object></contextNodeMappings>"
         "<contextNodeMappings><object>B</object></contextNodeMappings>\r\n  <y/>\n",
         "  <y/>\n"},
        {"a node mapping without an object stays",
         "  <contextNodeMappings><x/></contextNodeMappings>\n",
         "  <contextNodeMappings><x/></contextNodeMappings>\n"},
    };
    for (const auto& c : cases) {
        auto summary =
            filter_context_definition(context_definition_filter_document(c.before), {}, {}, named);
        ASSERT_TRUE(summary.has_value()) << c.name;
        EXPECT_EQ(summary->text, context_definition_filter_document(c.after)) << c.name;
    }
}

TEST(FormatContextFilterSummary, ListsTenNamesThenTheRest) {
    ContextFilterSummary summary;
    for (int i = 0; i < 7; ++i)
        summary.missing_objects.insert(fmt::format("O{}", i));
    for (int i = 0; i < 5; ++i)
        summary.missing_fields.emplace("Obj", fmt::format("F{}__c", i));
    summary.total_fields = 5;
    summary.total_objects = 9;
    summary.kept_objects = 2;
    // The 12 left out are 7 objects plus 5 fields. Ten names are listed, objects first, then the
    // rest are counted. There is no removed-with clause because 5 - 0 - 5 fields and 9 - 2 - 7
    // objects leave nothing.
    EXPECT_EQ(format_context_filter_summary(summary),
              "Kept 0 of 5 field references and 2 of 9 object mappings in this context; 12 left "
              "out: O0, O1, O2, O3, O4, O5, O6, Obj.F0__c, Obj.F1__c, Obj.F2__c, ... and 2 more.");
    // The subtractions stop at zero.
    summary.kept_fields = 9;
    // Kept fields now exceed the total, and the clause is still absent.
    EXPECT_EQ(format_context_filter_summary(summary)->find("removed with"), std::string::npos);
}

TEST(ContextDefinitionReferences, ListsEveryReferenceAndTheObjectsBehindFields) {
    const std::string text = "\xef\xbb\xbf" + context_definition_filter_document(mappings);
    auto references = parse_context_definition_references(text);
    ASSERT_TRUE(references.has_value());
    EXPECT_EQ(references->objects, (Names{"Account", "Invoice__c"}));
    EXPECT_EQ(references->fields.size(), 4u);
    // Lookups ignore ASCII case in both names but still match whole names, so Gone does not find
    // Gone__c.
    EXPECT_TRUE(reference_set_contains_field(*references, "ACCOUNT", "gone__C"));
    EXPECT_FALSE(reference_set_contains_field(*references, "Account", "Gone"));
    EXPECT_TRUE(reference_set_contains_object(*references, "invoice__C"));
    // A lone hydration detail still contributes its objectName, so Quote is listed though no
    // mapping names it.
    auto objects = list_context_definition_references(context_definition_filter_document(
        "<contextAttrHydrationDetails><objectName>Quote</objectName>"
        "<queryAttribute>X__c</queryAttribute></contextAttrHydrationDetails>"));
    ASSERT_TRUE(objects.has_value());
    EXPECT_EQ(*objects, (Names{"Quote"}));
}

TEST(FilterContextDefinition, FailuresYieldNoText) {
    auto unclosed =
        filter_context_definition("<ContextDefinition><contextNodeMappings>", {}, {}, {});
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error(), "document is not properly closed");
    // Mismatched tags, an end tag with nothing open, a prefix with no declaration, and a body
    // holding the two given bytes must each fail.
    for (const std::string& text :
         {context_definition_filter_document("<a></b>"), std::string("</a>"),
          context_definition_filter_document("<p:a/>"),
          context_definition_filter_document("\xc3\x28")}) {
        EXPECT_FALSE(filter_context_definition(text, {}, {}, {}).has_value()) << text;
    }
    // The root, its namespace and a document type declaration are not examined.
    const std::string root = "<!DOCTYPE r><r xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
    // The root is named r and follows a document type declaration, yet the mapping inside it is
    // still found and cut.
    auto loose = filter_context_definition(
        root + "<contextNodeMappings><object>A</object></contextNodeMappings></r>", {}, {},
        {{}, {"A"}});
    ASSERT_TRUE(loose.has_value());
    EXPECT_EQ(loose->text, root + "</r>");
}

TEST(FilterContextDefinition, DeepHydrationChainsStayLinear) {
    constexpr int depth = 100000;
    std::string children = "<contextNodeMappings><object>Account</object>\n";
    for (int i = 0; i < depth; ++i)
        children += "<contextAttrHydrationDetails>";
    children += "<objectName>Account</objectName><queryAttribute>Gone__c</queryAttribute>";
    for (int i = 0; i < depth; ++i)
        children += "</contextAttrHydrationDetails>";
    children += "\n</contextNodeMappings>\n";
    // The Gone__c pair sits in the innermost of 100000 nested details, so the chain is cut from
    // its outermost detail. That chain stands alone on its line, so the line feed after it goes
    // too, leaving one line feed after the object.
    auto summary = filter_context_definition(context_definition_filter_document(children), {}, {},
                                             {{{"Account", "Gone__c"}}, {}});
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->text,
              context_definition_filter_document(
                  "<contextNodeMappings><object>Account</object>\n</contextNodeMappings>\n"));
}

} // namespace
} // namespace wrenfold::merging
