/*
 * Checks remove_release_gated_tags on documents built from a root name and child text, and
 * select_gated_occurrences on hand-made occurrences. The cases cover cutting with lines, values
 * and forms left alone, leading marks kept, exact failure texts, and trimmed exact matching in
 * order.
 */
#include "metadata/merging/release_gated_tags.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wrenfold::merging {
namespace {

// Wraps the children in a declaration and a root carrying the metadata namespace, so each input
// and its expected output differ only in the children.
std::string release_gated_tags_document(std::string_view root, std::string_view children) {
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0} "
                       "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n{1}</{0}>\n",
                       root, children);
}

std::string expression_set(std::string_view children) {
    return release_gated_tags_document("ExpressionSetDefinition", children);
}

TEST(RemoveReleaseGatedTags, CutsEachGatedChildWithItsLine) {
    struct Case {
        std::string_view name;
        std::string_view root;
        std::string before;
        std::string after;
        std::size_t removed;
    };
    // "blanks and line breaks inside" shows that the text is trimmed before comparing and that
    // lines ending in a carriage return and line feed go whole. "pricing recipe element" shows
    // that each type cuts only its own row's element and leaves the other type's element in place.
    const Case cases[] = {
        {"indented line", "ExpressionSetDefinition",
         "    <label>L</label>\n    <usageSubtype>RevenueCloud</usageSubtype>\n"
         "    <status>x</status>\n",
         "    <label>L</label>\n    <status>x</status>\n", 1},
        {"blanks and line breaks inside", "ExpressionSetDefinition",
         "\t<usageSubtype>\r\n  RevenueCloud \r\n</usageSubtype>\r\n\t<a/>\r\n", "\t<a/>\r\n", 1},
        {"two occurrences", "ExpressionSetDefinition",
         "  <usageSubtype>RevenueCloud</usageSubtype>\n  <b/>\n"
         "  <usageSubtype>RevenueCloud</usageSubtype>\n",
         "  <b/>\n", 2},
        {"shares its line with content before it", "ExpressionSetDefinition",
         "  <a/><usageSubtype>RevenueCloud</usageSubtype>\n  <b/>\n", "  <a/>  <b/>\n", 1},
        {"pricing recipe element", "PricingRecipe",
         "  <usageSubtype>RevenueCloud</usageSubtype>\n"
         "  <pricingUsageSubType>RevenueCloud</pricingUsageSubType>\n",
         "  <usageSubtype>RevenueCloud</usageSubtype>\n", 1},
    };
    for (const auto& c : cases) {
        auto result =
            remove_release_gated_tags(release_gated_tags_document(c.root, c.before), c.root);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        ASSERT_TRUE(result->has_value()) << c.name;
        EXPECT_EQ((*result)->text, release_gated_tags_document(c.root, c.after)) << c.name;
        EXPECT_EQ((*result)->removed, c.removed) << c.name;
        EXPECT_EQ((*result)->label, "RevenueCloud");
    }
}

TEST(RemoveReleaseGatedTags, LeavesOtherValuesNestingAndEmptyElementsAlone) {
    // Each form must give a success with no removal: a case change, another value, an
    // empty-element tag, CDATA, a character reference, a copy nested below a child, and a child in
    // another namespace.
    for (const std::string_view children : {
             "  <usageSubtype>revenuecloud</usageSubtype>\n",
             "  <usageSubtype>Other</usageSubtype>\n",
             "  <usageSubtype/>\n",
             "  <usageSubtype><![CDATA[RevenueCloud]]></usageSubtype>\n",
             "  <usageSubtype>Revenue&#67;loud</usageSubtype>\n",
             "  <steps><usageSubtype>RevenueCloud</usageSubtype></steps>\n",
             "  <o:usageSubtype xmlns:o=\"urn:o\">RevenueCloud</o:usageSubtype>\n",
         }) {
        auto result =
            remove_release_gated_tags(expression_set(children), "ExpressionSetDefinition");
        ASSERT_TRUE(result.has_value()) << children;
        EXPECT_FALSE(result->has_value()) << children;
    }
    // Another type is not read at all, even when it is no XML.
    auto other = remove_release_gated_tags("<<<", "ContextDefinition");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->has_value());
}

TEST(RemoveReleaseGatedTags, KeepsLeadingMarksAndCountsOffsetsAfterThem) {
    // The marks must stay in front of the output, and the element after them must still be found
    // and cut, which depends on the offsets being shifted past the marks.
    const std::string marks = "\xef\xbb\xbf\xef\xbb\xbf";
    auto result = remove_release_gated_tags(
        marks + expression_set("  <usageSubtype>RevenueCloud</usageSubtype>\n  <a/>\n"),
        "ExpressionSetDefinition");
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->text, marks + expression_set("  <a/>\n"));
}

TEST(RemoveReleaseGatedTags, Failures) {
    struct Case {
        std::string text;
        std::string_view expected;
    };
    // A different root, a self-closing root, a root in another namespace and empty input all
    // report the wrong root, while a root that is opened but never closed has its own text.
    const Case cases[] = {
        {release_gated_tags_document("PricingRecipe", ""),
         "root element must be ExpressionSetDefinition"},
        {"<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>",
         "root element must be ExpressionSetDefinition"},
        {"<ExpressionSetDefinition xmlns=\"urn:x\"></ExpressionSetDefinition>",
         "root element must be ExpressionSetDefinition"},
        {"", "root element must be ExpressionSetDefinition"},
        {"<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">"
         "<usageSubtype>RevenueCloud</usageSubtype>",
         "the document has no closing root element"},
    };
    for (const auto& c : cases) {
        auto result = remove_release_gated_tags(c.text, "ExpressionSetDefinition");
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.expected) << c.text;
    }
    // An end tag that does not match its start, and a byte inside the gated element that the check
    // rejects, both fail; only the failure is asserted here, not its text.
    EXPECT_FALSE(remove_release_gated_tags(expression_set("<a></b>"), "ExpressionSetDefinition"));
    EXPECT_FALSE(remove_release_gated_tags(expression_set("<usageSubtype>\xff</usageSubtype>"),
                                           "ExpressionSetDefinition"));
}

TEST(SelectGatedOccurrences, KeepsTrimmedExactMatchesInOrder) {
    // Only the first and third occurrences match: the first after trimming its leading space and
    // line break, while the second fails on its inner space.
    std::vector<GatedOccurrence> occurrences = {
        {" RevenueCloud\n", 1, 2}, {"Revenue Cloud", 3, 4}, {"RevenueCloud", 5, 6}};
    const auto kept = select_gated_occurrences(occurrences, "RevenueCloud");
    ASSERT_EQ(kept.size(), 2u);
    // Starts 1 and 5 show that the kept occurrences stay in their input order.
    EXPECT_EQ(kept[0].start, 1u);
    EXPECT_EQ(kept[1].start, 5u);
}

} // namespace
} // namespace wrenfold::merging
