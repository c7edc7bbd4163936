/*
 * Checks the constraint model document end to end. The tests cover the exact text of an empty
 * model, awkward texts and the writer's ordering surviving a write and a read, the reader's
 * leniencies, the exact first error for each refused input, the raw version-name scan, and tabs
 * and line breaks in attribute values.
 */
#include "data/constraint_model_document.h"

#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

// The root tag with the namespace the reader demands; wrap builds bodies with no XML declaration,
// which the reader accepts.
constexpr std::string_view kOpen =
    R"(<ConstraintModel xmlns="urn:tarnwick:revenue-cloud:constraint-model">)";

std::string wrap(std::string_view body) {
    return std::string(kOpen) + std::string(body) + "</ConstraintModel>";
}

// Reduces a result to its error text, or "(read)" on success, so the refusal table can compare
// plain strings.
std::string read_error(std::string_view text) {
    const auto read = read_constraint_model_document(text);
    return read ? std::string("(read)") : read.error();
}

TEST(ConstraintModelDocument, AnEmptyModel) {
    ConstraintModelDocument document;
    // The name is not written, so it reads back empty.
    document.name = "Ignored";
    const std::string text = write_constraint_model_document(document);
    EXPECT_EQ(text, R"(<?xml version="1.0" encoding="UTF-8"?>
<ConstraintModel xmlns="urn:tarnwick:revenue-cloud:constraint-model">
    <definition><![CDATA[]]></definition>
    <versions>
    </versions>
    <tags>
    </tags>
</ConstraintModel>
)");
    const auto read = read_constraint_model_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->name, "");
    EXPECT_EQ(read->definition, "");
    EXPECT_TRUE(read->versions.empty());
    EXPECT_TRUE(read->tags.empty());
}

TEST(ConstraintModelDocument, TextsSurviveWritingAndReading) {
    ConstraintModelDocument document;
    // Contains "]]>" at the start, the middle and the end, plus markup characters, to test the
    // CDATA splitting.
    document.definition = "]]>start && <x> &amp; middle ]]> ]]]]> end]]>";
    // Names "2", "10" and "1" sort byte-wise as 1, 10, 2, not numerically.
    document.versions = {{"2", "Active", "shell ]]>", "model\r\ntext\r"},
                         {"10", "Draft", "", "]]>"},
                         {"1", "Inactive \"q\" <&>", "s", "m"}};
    // Entries 0 and 2 are identical. Entry 1 differs only by unresolved. Entry 4 has no
    // attributes, so as a prefix it sorts before entry 0, and Classification sorts before Product.
    document.tags = {{"Product", "Gold", {{"ref", "A&B"}}, std::nullopt},
                     {"Product", "Gold", {{"ref", "A&B"}}, "missing"},
                     {"Product", "Gold", {{"ref", "A&B"}}, std::nullopt},
                     {"Classification", "C<1>", {}, std::nullopt},
                     {"Product", "Gold", {}, std::nullopt}};
    const std::string text = write_constraint_model_document(document);
    // Versions in byte order of their names; duplicate tags once, in tag order.
    EXPECT_LT(text.find(R"(<version name="1")"), text.find(R"(<version name="10")"));
    EXPECT_LT(text.find(R"(<version name="10")"), text.find(R"(<version name="2")"));
    EXPECT_NE(text.find(R"(<tag type="Classification" tag="C&lt;1&gt;"/>)"), std::string::npos);
    EXPECT_NE(text.find(R"(<tag type="Product" tag="Gold" ref="A&amp;B" unresolved="missing"/>)"),
              std::string::npos);
    // Bare Gold precedes Gold with ref (prefix first), which precedes the same tag with unresolved
    // (absent first).
    EXPECT_LT(text.find(R"(tag="Gold"/>)"), text.find(R"(ref="A&amp;B"/>)"));
    EXPECT_LT(text.find(R"(ref="A&amp;B"/>)"), text.find(R"(unresolved="missing"/>)"));

    const auto read = read_constraint_model_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->definition, document.definition);
    ASSERT_EQ(read->versions.size(), 3U);
    // The read order follows the sorted names: input index 2 ("1"), then 1 ("10"), then 0 ("2").
    EXPECT_EQ(read->versions[0], document.versions[2]);
    EXPECT_EQ(read->versions[1], document.versions[1]);
    EXPECT_EQ(read->versions[2], document.versions[0]);
    ASSERT_EQ(read->tags.size(), 4U);
    // The duplicate at input index 2 is gone, leaving four tags in sorted order.
    EXPECT_EQ(read->tags[0], document.tags[3]);
    EXPECT_EQ(read->tags[1], document.tags[4]);
    EXPECT_EQ(read->tags[2], document.tags[0]);
    EXPECT_EQ(read->tags[3], document.tags[1]);
    // The writer changed nothing of the document.
    EXPECT_EQ(document.versions[0].name, "2");

    EXPECT_EQ(constraint_model_version_names(text), (std::set<std::string>{"1", "10", "2"}));
}

TEST(ConstraintModelDocument, ReadingRules) {
    // Sections arrive out of order and without an XML declaration, and the reader still accepts
    // them.
    const auto read = read_constraint_model_document(wrap(
        R"(<versions><version status="Active" name="V"><shell>one</shell><shell>two</shell>)"
        R"(</version></versions><tags><tag tag="T" x:type="ignored" type="P" type="Q" extra="e"/>)"
        R"(</tags><definition>a<![CDATA[&amp;]]>&amp;</definition>)"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->versions[0].name, "V");
    EXPECT_EQ(read->versions[0].shell, "two");
    EXPECT_EQ(read->versions[0].constraint_model, "");
    // CDATA content is taken literally while the entity outside it is decoded: "a" + "&amp;" +
    // "&".
    EXPECT_EQ(read->definition, "a&amp;&");
    // Of attributes with one local name the later sets the value.
    EXPECT_EQ(read->tags[0].type, "Q");
    EXPECT_EQ(read->tags[0].tag, "T");
    EXPECT_EQ(read->tags[0].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"extra", "e"}}));
}

TEST(ConstraintModelDocument, Refusals) {
    // Each case pairs an input with the exact message of the first fault the reader meets.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<ConstraintModel/>",
         "root element must be ConstraintModel in the constraint model namespace"},
        {wrap("<tags><tag/></tags>"), "<tag> has no 'type' attribute"},
        {wrap("<tags><tag type=\"P\"/></tags>"), "<tag> has no 'tag' attribute"},
        {wrap("<versions><version name=\"V\"/></versions>"), "<version> has no 'status' attribute"},
        {wrap("<versions><version status=\"S\"/></versions>"), "<version> has no 'name' attribute"},
        {wrap("<version name=\"V\" status=\"S\"/>"), "<version> is not expected in this document"},
        {wrap("<definition><shell/></definition>"), "<shell> is not expected in this document"},
        {wrap("<versions xmlns=\"urn:x\"/>"),
         "<versions> is outside the constraint model namespace"},
        {wrap("<definition><![CDATA[\xC3]]></definition>"),
         "text: incomplete utf-8 byte sequence from index 0"},
        {"<!DOCTYPE x>" + wrap(""), "doctype is not allowed"},
        {std::string(kOpen), "document is not properly closed"},
        {"", "document has no root element"},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(read_error(text), error) << text;
    }
}

TEST(ConstraintModelDocument, VersionNamesAreAPlainScan) {
    // Duplicates collapse, the empty name is dropped, and entities are decoded once, so "&amp;lt;"
    // becomes "&lt;".
    EXPECT_EQ(constraint_model_version_names(
                  R"(<version name="B"/><version name="A"/><version name="B"/><version name=""/>)"
                  R"(<version name="x&amp;lt;y&quot;"/>)"),
              (std::set<std::string>{"A", "B", "x&lt;y\""}));
    EXPECT_TRUE(constraint_model_version_names("<versions/>").empty());
    // A value with no closing quote runs to the end of the text.
    EXPECT_EQ(constraint_model_version_names(R"(<version name="open)"),
              (std::set<std::string>{"open"}));
}

TEST(ConstraintModelDocument, LineBreaksAndTabsInAttributesReadBack) {
    ConstraintModelDocument document;
    // The writer emits tab, carriage return and line feed as character references, because XML
    // attribute normalization would otherwise turn them into spaces on reading.
    document.versions = {{"V\t1", "Active\r\n", "", ""}};
    document.tags = {{"Product", "a\nb", {{"product", "Gold\tPro"}}, std::string("0\r1")}};
    const std::string text = write_constraint_model_document(document);
    EXPECT_NE(text.find(R"(<version name="V&#9;1" status="Active&#13;&#10;">)"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(<tag type="Product" tag="a&#10;b" product="Gold&#9;Pro" )"
                        R"(unresolved="0&#13;1"/>)"),
              std::string::npos)
        << text;
    const auto read = read_constraint_model_document(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->versions, document.versions);
    EXPECT_EQ(read->tags, document.tags);
    EXPECT_EQ(constraint_model_version_names(text), (std::set<std::string>{"V\t1"}));
}

} // namespace
} // namespace wrenfold::data
