/*
 * Exercises the readers and rewriters for ExpressionSetDefinitionVersion and
 * ExpressionSetDefinition documents, comparing results with offsets and substrings of the same
 * input text. Two helpers wrap caller-given children in an XML declaration and a root start tag
 * with the metadata namespace, so each test writes only the children it needs. The tests cover
 * which child counts as present, how text pieces join, the exact failure messages, the rewrite of
 * an exact "Active" status, the refusal of text that cannot be cut by byte, version block spans,
 * widening a span to whole lines, and cutting or deactivating nested versions. The last test
 * checks that declared entities are passed over and never expanded.
 */
#include "metadata/merging/expression_set_definition_versions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wrenfold::merging {
namespace {

// Put in front of documents to check that leading marks are kept in the output and counted in
// offsets.
constexpr std::string_view bom = "\xef\xbb\xbf";

// Children are pasted in verbatim between the root start tag's line and the end tag, so each case
// brings its own indentation and line breaks; the result always ends with a newline.
std::string expression_set_definition_versions_version_document(std::string_view children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExpressionSetDefinitionVersion xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(children) + "</ExpressionSetDefinitionVersion>\n";
}

// The same frame with a definition root; version-document readers are also given it to provoke the
// wrong-root failure.
std::string expression_set_definition_versions_definition_document(std::string_view children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n" +
           std::string(children) + "</ExpressionSetDefinition>\n";
}

TEST(ReadExpressionSetDocument, TakesTheFirstDirectChildWithItsContentSpan) {
    // Three status elements are present: one nested under steps, which is not a direct child, and
    // two direct ones, of which only the first is read.
    const std::string text = expression_set_definition_versions_version_document(
        "    <expressionSetDefinition>Pricing_Rules</expressionSetDefinition>\n"
        "    <steps><status>Nested</status></steps>\n"
        "    <status>Draft</status>\n"
        "    <status>Active</status>\n");
    auto status = read_expression_set_document(text, "status");
    ASSERT_TRUE(status.has_value()) << status.error();
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ((*status)->text, "Draft"); // the nested one and the second one are not read
    // Shows that start and end bound the content alone, without the tags, in the same text that
    // was handed in.
    EXPECT_EQ(text.substr((*status)->start, (*status)->end - (*status)->start), "Draft");

    // The same document read through the definition reader, which looks up the
    // expressionSetDefinition child.
    auto definition = read_expression_set_definition(text);
    ASSERT_TRUE(definition.has_value());
    EXPECT_EQ(*definition, "Pricing_Rules");
}

TEST(ReadExpressionSetDocument, PiecesJoinWithoutReferencesCDataOrTrimming) {
    // References, CDATA and comments contribute nothing; the pieces around them are joined.
    const std::string text = expression_set_definition_versions_version_document(
        "<status> Act<!-- c -->ive&amp;<![CDATA[x]]>&#33; </status>\n");
    auto status = read_expression_set_document(text, "status");
    ASSERT_TRUE(status.has_value());
    // The pieces " Act", "ive" and " " are joined as found: the comment, the entity and character
    // references and the CDATA section add nothing, and neither leading nor trailing spaces are
    // trimmed.
    EXPECT_EQ((*status)->text, " Active ");
}

TEST(ReadExpressionSetDocument, AbsentElements) {
    // Four ways to be absent, each a success holding none: no children, an empty-element child, a
    // child nested one level down, and a child with the right local name under another namespace
    // prefix.
    for (const std::string_view children :
         {"", "<expressionSetDefinition/>\n",
          "<steps><expressionSetDefinition>X"
          "</expressionSetDefinition></steps>\n",
          "<other:expressionSetDefinition "
          "xmlns:other=\"urn:x\">X</other:expressionSetDefinition>"}) {
        auto definition = read_expression_set_definition(
            expression_set_definition_versions_version_document(children));
        ASSERT_TRUE(definition.has_value()) << children;
        EXPECT_FALSE(definition->has_value()) << children;
    }
}

TEST(ReadExpressionSetDocument, Failures) {
    struct Case {
        std::string text;
        std::string_view expected;
    };
    // The wrong-root message names the root found first and the one expected second; a root in a
    // foreign namespace is reported as `outside the metadata namespace`. Empty text, an unclosed
    // root and a self-closing root all give the same "no closing root element" message.
    const Case cases[] = {
        {expression_set_definition_versions_definition_document(""),
         "the root element is `ExpressionSetDefinition`, not `ExpressionSetDefinitionVersion`"},
        {"<ExpressionSetDefinitionVersion xmlns=\"urn:other\"></ExpressionSetDefinitionVersion>",
         "the root element is `outside the metadata namespace`, not "
         "`ExpressionSetDefinitionVersion`"},
        {"", "the document has no closing root element"},
        {"<ExpressionSetDefinitionVersion xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
         "<status>Active</status>",
         "the document has no closing root element"},
        {"<ExpressionSetDefinitionVersion xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "the document has no closing root element"},
    };
    for (const auto& c : cases) {
        auto read = read_expression_set_definition(c.text);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.expected) << c.text;
    }
    // Malformed markup and unbound prefixes carry the reader's own description.
    EXPECT_FALSE(read_expression_set_definition(
        expression_set_definition_versions_version_document("<status>Active</statu>\n")));
    // The prefix x is never declared, so reading fails rather than treating the element as absent.
    EXPECT_FALSE(read_expression_set_definition(
        expression_set_definition_versions_version_document("<x:status>A</x:status>\n")));
}

TEST(DeactivateVersionStatus, RewritesOnlyAnExactActiveAndKeepsEveryOtherByte) {
    // Two leading marks, CR LF line ends and an escaped ampersand check that each byte outside the
    // replaced status content comes back unchanged.
    const std::string text =
        std::string(bom) + std::string(bom) +
        expression_set_definition_versions_version_document("\t<label>A &amp; B</label>\r\n"
                                                            "\t<status>Active</status>\r\n"
                                                            "\t<status>Active</status>\r\n");
    auto rewrite = deactivate_version_status(text);
    ASSERT_TRUE(rewrite.has_value()) << rewrite.error();
    ASSERT_TRUE(rewrite->has_value());
    EXPECT_EQ((*rewrite)->old_status, "Active");
    // The label holds "A &amp; B", so the first "Active" in the text is the first status's
    // content; replacing its 6 bytes with the 8 of "Inactive" makes the expected text 2 bytes
    // longer.
    std::string expected = text;
    const auto first = expected.find("Active");
    expected.replace(first, 6, "Inactive");
    EXPECT_EQ((*rewrite)->text, expected); // marks kept, second status untouched

    // Only the exact text "Active" is rewritten: padded, lower-case, already inactive, empty and
    // other statuses all give success with none.
    for (const std::string_view status : {" Active ", "active", "Inactive", "", "Draft"}) {
        const std::string other = expression_set_definition_versions_version_document(
            "<status>" + std::string(status) + "</status>\n");
        auto result = deactivate_version_status(other);
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->has_value()) << status;
    }
    // A document without any status is also success with none, not a failure.
    auto none = deactivate_version_status(
        expression_set_definition_versions_version_document("<label>x</label>\n"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(DeactivateVersionStatus, RefusesTextThatCannotBeCutByCharacter) {
    // A stray continuation byte right after the start tag would put the cut inside a character.
    auto invalid = deactivate_version_status(
        expression_set_definition_versions_version_document("<status>\x80</status>\n"));
    ASSERT_FALSE(invalid.has_value());
    // Errors are matched by substring only, so the wording around "utf-8" and "NUL" can change
    // without breaking the test.
    EXPECT_NE(invalid.error().find("utf-8"), std::string::npos);
    auto nul = deactivate_version_status(
        expression_set_definition_versions_version_document(std::string("<a>\0</a>\n", 9)));
    ASSERT_FALSE(nul.has_value());
    EXPECT_NE(nul.error().find("NUL"), std::string::npos);
}

TEST(ReadVersionBlocks, RecordsNamesStatusesAndSpans) {
    // The first block has two fullName children, a status nested under steps and two direct
    // statuses; the second has only an empty-element status; the third versions element sits
    // inside inner and so is not directly below the root.
    const std::string text = expression_set_definition_versions_definition_document(
        "    <label>L</label>\n"
        "    <versions>\n"
        "        <fullName>V1</fullName>\n"
        "        <fullName>Ignored</fullName>\n"
        "        <steps><status>Deep</status></steps>\n"
        "        <status>Active</status>\n"
        "        <status>Later</status>\n"
        "    </versions>\n"
        "    <versions><status/></versions>\n"
        "    <inner><versions><fullName>Deep</fullName></versions></inner>\n");
    auto blocks = read_version_blocks(text);
    ASSERT_TRUE(blocks.has_value()) << blocks.error();
    // Two blocks, because the versions element under inner is not a direct child of the root.
    ASSERT_EQ(blocks->size(), 2u);
    const VersionBlock& first = (*blocks)[0];
    // Only the first fullName and the first direct status are taken, so Ignored, Deep and Later
    // never appear.
    EXPECT_EQ(first.name, "V1");
    EXPECT_EQ(first.status, "Active");
    EXPECT_EQ(text.substr(first.status_start, first.status_end - first.status_start), "Active");
    EXPECT_TRUE(text.substr(first.start).starts_with("<versions>\n        <fullName>V1"));
    // "</versions>" is 11 bytes long, so the last 11 bytes before end are the whole end tag,
    // showing that end lies just past it.
    EXPECT_EQ(text.substr(first.end - 11, 11), "</versions>");
    const VersionBlock& second = (*blocks)[1];
    EXPECT_FALSE(second.name);
    EXPECT_FALSE(second.status); // an empty-element status counts as absent
}

TEST(WidenSpanToLines, MovesTheStartOverBlanksAndTheEndOverOneLineBreak) {
    struct Case {
        std::string_view text;
        std::size_t start, end;
        ByteSpan expected;
    };
    // Tracing the first case: the element occupies bytes 6 to 10, the two spaces at 4 and 5 are
    // all that precede it on its line, so start moves back to 4, and the LF at 10 is passed, so
    // end becomes 11.
    const Case cases[] = {
        {"<r>\n  <a/>\n</r>", 6, 10, {4, 11}},     // own indented line, LF
        {"<r>\r\n\t<a/>\r\n</r>", 6, 10, {5, 12}}, // tab indent, CR LF
        {"<a/>\nx", 0, 4, {0, 5}},                 // first line, no indent
        {"<r><a/>\n</r>", 3, 7, {3, 8}},           // markup before: start stays, end still moves
        {"<r>\n  <a/><b/>", 6, 10, {4, 10}},       // nothing to pass at the end
        {"<r>\n  <a/>\r", 6, 10, {4, 10}},         // a lone CR is no line break
        {"<r>\n  <a/>", 6, 10, {4, 10}},           // end of text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widen_span_to_lines(c.text, c.start, c.end), c.expected) << c.text;
    }
}

TEST(StripNestedVersions, CutsEveryBlockWithItsLine) {
    // Three blocks: V1 on lines of its own, an unnamed block holding only a status, and V3 placed
    // after <x/> on the same line.
    const std::string text =
        std::string(bom) +
        expression_set_definition_versions_definition_document("    <label>L</label>\n"
                                                               "    <versions>\n"
                                                               "        <fullName>V1"
                                                               "</fullName>\n"
                                                               "    </versions>\n"
                                                               "    <versions><status>"
                                                               "Active</status>"
                                                               "</versions>\n"
                                                               "    <x/><versions>"
                                                               "<fullName>V3</fullName>"
                                                               "</versions>\n");
    auto shell = strip_nested_versions(text);
    ASSERT_TRUE(shell.has_value()) << shell.error();
    // The first two blocks go with their whole lines; for V3 only the line break after it is
    // taken, since <x/> precedes it, so "    <x/>" is left directly before the root end tag.
    EXPECT_EQ(shell->text,
              std::string(bom) +
                  expression_set_definition_versions_definition_document("    <label>L</label>\n"
                                                                         "    <x/>"));
    // Removed names keep document order and skip the unnamed block, which is counted in unnamed
    // instead.
    EXPECT_EQ(shell->removed, (std::vector<std::string>{"V1", "V3"}));
    EXPECT_EQ(shell->unnamed, 1u);

    // A definition without blocks comes back byte for byte, with empty lists and a zero count.
    const std::string plain =
        expression_set_definition_versions_definition_document("    <label>L</label>\n");
    auto unchanged = strip_nested_versions(plain);
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_EQ(unchanged->text, plain);
    EXPECT_TRUE(unchanged->removed.empty());
    EXPECT_EQ(unchanged->unnamed, 0u);
}

TEST(DeactivateNestedVersions, KeepsInactiveCutsTheActiveOnesAndRewritesTheRest) {
    // Five blocks covering each case: V1 and V2 active, V3 already inactive, an unnamed Draft
    // block, and a block named v2 without any status.
    const std::string text = expression_set_definition_versions_definition_document(
        "    <versions>\r\n"
        "        <fullName>V1</fullName>\r\n"
        "        <status>Active</status>\r\n"
        "    </versions>\r\n"
        "    <versions>\r\n"
        "        <fullName>V2</fullName>\r\n"
        "        <status>Active</status>\r\n"
        "    </versions>\r\n"
        "    <versions>\r\n"
        "        <fullName>V3</fullName>\r\n"
        "        <status>Inactive</status>\r\n"
        "    </versions>\r\n"
        "    <versions>\r\n"
        "        <status>Draft</status>\r\n"
        "    </versions>\r\n"
        "    <versions><fullName>v2</fullName>"
        "</versions>\r\n");
    // "Unknown" names no block and is simply unused; "V2" matches only V2, since names are
    // compared exactly and v2 differs in case.
    auto outcome = deactivate_nested_versions(text, {"V2", "Unknown"});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // V2's block is cut with its indentation and CR LF; V1's and the unnamed block's statuses
    // become "Inactive", Draft included; V3 and v2 keep their bytes.
    EXPECT_EQ(outcome->text, expression_set_definition_versions_definition_document(
                                 "    <versions>\r\n"
                                 "        <fullName>V1</fullName>\r\n"
                                 "        <status>Inactive</status>\r\n"
                                 "    </versions>\r\n"
                                 "    <versions>\r\n"
                                 "        <fullName>V3</fullName>\r\n"
                                 "        <status>Inactive</status>\r\n"
                                 "    </versions>\r\n"
                                 "    <versions>\r\n"
                                 "        <status>Inactive</status>\r\n"
                                 "    </versions>\r\n"
                                 "    <versions><fullName>v2</fullName>"
                                 "</versions>\r\n"));
    // Every named block that stays is listed, whether its status was rewritten (V1), already
    // inactive (V3) or absent (v2).
    EXPECT_EQ(outcome->deactivated, (std::vector<std::string>{"V1", "V3", "v2"}));
    EXPECT_EQ(outcome->removed, (std::vector<std::string>{"V2"}));
    EXPECT_EQ(outcome->unnamed, 1u);
}

TEST(DeactivateNestedVersions, FailuresLeaveNoText) {
    // A version document handed to the definition rewriter fails on its root; only the error is
    // returned, with no text.
    auto wrong =
        deactivate_nested_versions(expression_set_definition_versions_version_document(""), {});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(
        wrong.error(),
        "the root element is `ExpressionSetDefinitionVersion`, not `ExpressionSetDefinition`");
    // A root that is never closed fails even with an unclosed versions element inside it.
    auto open = strip_nested_versions(
        "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\"><versions>");
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error(), "the document has no closing root element");
}

TEST(ExpressionSetVersions, DeclaredEntitiesAreNeverExpanded) {
    // A billion-laughs subset: the reader passes over it and the references contribute nothing.
    std::string subset = "<!DOCTYPE ExpressionSetDefinitionVersion [<!ENTITY a \"aaaaaaaaaa\">";
    // Entities b through j each hold ten references to the one before, so a is 10 characters long
    // and j, if expanded, would be 10 to the tenth power characters.
    for (char c = 'b'; c <= 'j'; ++c) {
        subset += fmt::format("<!ENTITY {} \"", c);
        for (int i = 0; i < 10; ++i)
            subset += fmt::format("&{};", static_cast<char>(c - 1));
        subset += "\">";
    }
    subset += "]>\n";
    const std::string text = subset + expression_set_definition_versions_version_document(
                                          "<status>&j;Active</status>\n");
    // The reference adds nothing to the joined text, so the status reads exactly "Active" and is
    // rewritten.
    auto rewrite = deactivate_version_status(text);
    ASSERT_TRUE(rewrite.has_value()) << rewrite.error();
    ASSERT_TRUE(rewrite->has_value());
    // The whole content, the reference included, becomes the new status.
    EXPECT_EQ((*rewrite)->text, subset + expression_set_definition_versions_version_document(
                                             "<status>Inactive</status>\n"));
}

} // namespace
} // namespace wrenfold::merging
