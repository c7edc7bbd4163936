#include "metadata/merging/text_splice.h"

#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold::merging {
namespace {

TEST(SpliceText, InsertsDeletesAndReplaces) {
    struct Case {
        std::string_view text;
        std::size_t start, end;
        std::string_view replacement;
        std::string_view expected;
    };
    const Case cases[] = {
        {"abcdef", 2, 2, "XY", "abXYcdef"}, // equal offsets insert
        {"abcdef", 1, 4, "", "aef"},        // empty replacement deletes
        {"abcdef", 0, 6, "new", "new"},     // the whole text
        {"", 0, 0, "x", "x"},               // into nothing
        {"a\xC3\xA9z", 1, 3, "e", "aez"},   // a two-byte character replaced whole
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splice_text(c.text, c.start, c.end, c.replacement), c.expected) << c.text;
    }
}

TEST(SpliceText, OffsetsOffABoundaryOrOutOfOrderAreProgrammingFaults) {
    EXPECT_THROW(splice_text("a\xC3\xA9z", 2, 3, ""), Abort); // inside the é
    EXPECT_THROW(splice_text("abc", 2, 1, ""), Abort);
    EXPECT_THROW(splice_text("abc", 1, 4, ""), Abort);
}

TEST(SpliceSpans, AppliesDisjointEditsInOneCopy) {
    const SpanEdit edits[] = {{0, 1, "A"}, {2, 2, "+"}, {2, 4, ""}, {5, 6, "\xC3\xA9"}};
    EXPECT_EQ(splice_spans("abcdef", edits), "Ab+e\xC3\xA9");
    EXPECT_EQ(splice_spans("abc", {}), "abc");
    // The result equals the edits applied one by one with splice_text, last first.
    const std::string_view text = "<r>\n  <a/>\n  <b/>\n</r>\n";
    const SpanEdit cuts[] = {{4, 11, ""}, {11, 18, "<c/>"}};
    EXPECT_EQ(splice_spans(text, cuts), splice_text(splice_text(text, 11, 18, "<c/>"), 4, 11, ""));
}

TEST(SpliceSpans, OverlappingUnorderedOrOffBoundaryEditsAreProgrammingFaults) {
    const SpanEdit overlapping[] = {{0, 3, ""}, {2, 4, ""}};
    EXPECT_THROW(splice_spans("abcdef", overlapping), Abort);
    const SpanEdit unordered[] = {{3, 4, ""}, {0, 1, ""}};
    EXPECT_THROW(splice_spans("abcdef", unordered), Abort);
    const SpanEdit inside[] = {{2, 3, ""}};
    EXPECT_THROW(splice_spans("a\xC3\xA9z", inside), Abort);
    const SpanEdit beyond[] = {{1, 5, ""}};
    EXPECT_THROW(splice_spans("abc", beyond), Abort);
}

TEST(LineIndent, TakesTheBlanksThatBeginTheLineUpToThePosition) {
    EXPECT_EQ(line_indent("  <a>x", 5), "  ");            // first line, no line feed
    EXPECT_EQ(line_indent("<r>\n\t  <a/>\n", 7), "\t  "); // a tab and two spaces
    EXPECT_EQ(line_indent("<r>\nabc  <a/>\n", 9), "");    // line begins with a letter
    EXPECT_EQ(line_indent("<r>\n    <a/>", 6), "  ");     // cut off at the position
    EXPECT_EQ(line_indent("<r>\n", 4), "");               // at the end, empty line
    EXPECT_THROW(line_indent("\xC3\xA9", 1), Abort);
}

} // namespace
} // namespace wrenfold::merging
