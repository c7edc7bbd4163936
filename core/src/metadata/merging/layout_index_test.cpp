/*
 * Builds the index of one layout text and checks each recorded offset against positions found by
 * searching that same text. The text has a section with a label, two columns and a style, a second
 * section with the same label, two unlabelled sections, a relatedLists element without a
 * relatedList child, one with a relatedList child, and an unrelated top element. A second test
 * prefixes marks to show they are not counted.
 */
#include "metadata/merging/layout_index.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold::merging {
namespace {

constexpr std::string_view kText =
    "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
    "    <layoutSections>\n"
    "        <label>Info</label>\n"
    "        <layoutColumns>\n"
    "\t  <layoutItems>\n"
    "                <field>Name</field>\n"
    "            </layoutItems>\n"
    "            <layoutItems>\n"
    "                <field></field>\n"
    "                <customLink>Link</customLink>\n"
    "            </layoutItems>\n"
    "            <layoutItems>\n"
    "                <emptySpace>true</emptySpace>\n"
    "            </layoutItems>\n"
    "        </layoutColumns>\n"
    "        <layoutColumns/>\n"
    "        <style>TwoColumnsTopToBottom</style>\n"
    "    </layoutSections>\n"
    "    <layoutSections>\n"
    "        <label>Info</label>\n"
    "    </layoutSections>\n"
    "    <layoutSections><layoutColumns></layoutColumns></layoutSections>\n"
    "    <layoutSections></layoutSections>\n"
    "    <relatedLists><fields>NAME</fields></relatedLists>\n"
    "    <relatedLists><relatedList>Notes</relatedList></relatedLists>\n"
    "    <showEmailCheckbox>false</showEmailCheckbox>\n"
    "</Layout>\n";

// Finds the first occurrence at or after from; a missing needle fails the test but npos is still
// returned.
std::size_t at(std::string_view needle, std::size_t from = 0) {
    const auto found = kText.find(needle, from);
    EXPECT_NE(found, std::string_view::npos) << needle;
    return found;
}

TEST(BuildLayoutIndex, SectionsColumnsItemsAndTopElements) {
    auto document = parse_layout_document(kText, "p");
    ASSERT_TRUE(document.has_value()) << document.error().text();
    const LayoutIndex index = build_layout_index(*document);

    ASSERT_EQ(index.sections.size(), 4u);
    const SectionSpan& first = index.sections[0];
    EXPECT_EQ(first.label, "Info");
    EXPECT_EQ(first.occurrence, 0u);
    EXPECT_EQ(first.start, at("<layoutSections>"));
    EXPECT_EQ(first.end, at("</layoutSections>") + std::string_view("</layoutSections>").size());
    EXPECT_EQ(first.columns_insert_at, at("<style>"));
    ASSERT_EQ(first.columns.size(), 2u);
    const ColumnSpan& open = first.columns[0];
    EXPECT_EQ(open.start, at("<layoutColumns>"));
    EXPECT_EQ(open.inner_start, at("<layoutColumns>") + std::string_view("<layoutColumns>").size());
    EXPECT_EQ(open.end, at("</layoutColumns>") + std::string_view("</layoutColumns>").size());
    // The indentation is copied as it stands: the first item's line begins with a tab and two
    // spaces, unlike the other lines.
    EXPECT_EQ(open.items_indent, "\t  ");
    EXPECT_FALSE(open.self_closing);
    const ColumnSpan& closed = first.columns[1];
    EXPECT_TRUE(closed.self_closing);
    EXPECT_EQ(closed.items_indent, std::nullopt);
    EXPECT_EQ(closed.start, at("<layoutColumns/>"));
    EXPECT_EQ(closed.end, closed.start + std::string_view("<layoutColumns/>").size());

    const SectionSpan& second = index.sections[1];
    EXPECT_EQ(second.label, "Info");
    EXPECT_EQ(second.occurrence, 1u);
    // The second section has no style, so new columns go at its end tag; searching from its own
    // start finds that tag rather than the first section's.
    EXPECT_EQ(second.columns_insert_at, at("</layoutSections>", second.start));
    // The third and fourth sections have no label; they share the empty label and are numbered 0
    // and 1, and the third's empty open column has no items and so no indentation.
    EXPECT_EQ(index.sections[2].label, "");
    EXPECT_EQ(index.sections[2].occurrence, 0u);
    EXPECT_EQ(index.sections[2].columns.at(0).items_indent, std::nullopt);
    EXPECT_EQ(index.sections[3].occurrence, 1u);

    // Two keyed items of three: the first has field Name; the second has an empty field and a
    // customLink, keyed Link as a non-field item; the emptySpace item yields no entry.
    ASSERT_EQ(index.items.size(), 2u);
    EXPECT_EQ(index.items[0],
              (ItemSpan{"Name", at("<layoutItems>"), at("</layoutItems>") + 14, false}));
    EXPECT_EQ(index.items[1].key, "Link");
    EXPECT_TRUE(index.items[1].non_field);

    // The first relatedLists element has no relatedList child, so only the second is listed as a
    // related list, though both appear among the top elements.
    ASSERT_EQ(index.related_lists.size(), 1u);
    EXPECT_EQ(index.related_lists[0].name, "Notes");
    EXPECT_EQ(index.related_lists[0].start, at("<relatedLists><relatedList>"));
    std::vector<std::string> names;
    for (const ElementSpan& element : index.top_elements) {
        names.push_back(element.name);
        EXPECT_EQ(kText[element.start], '<');
        EXPECT_EQ(kText[element.end - 1], '>');
    }
    EXPECT_EQ(names, (std::vector<std::string>{"layoutSections", "layoutSections", "layoutSections",
                                               "layoutSections", "relatedLists", "relatedLists",
                                               "showEmailCheckbox"}));
}

TEST(BuildLayoutIndex, OffsetsCountAfterByteOrderMarks) {
    const std::string text = "\xEF\xBB\xBF" + std::string(kText);
    auto document = parse_layout_document(text, "p");
    ASSERT_TRUE(document.has_value());
    // The expected offset is searched in the text without the marks, so an equal result shows the
    // marks are not counted.
    EXPECT_EQ(build_layout_index(*document).sections.at(0).start, at("<layoutSections>"));
}

} // namespace
} // namespace wrenfold::merging
