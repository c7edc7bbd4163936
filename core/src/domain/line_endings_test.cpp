#include "domain/line_endings.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(LineEndings, CrLfAndALoneCrReadAsLf) {
    EXPECT_TRUE(texts_equal_ignoring_line_ends("a\r\nb", "a\nb"));
    EXPECT_TRUE(texts_equal_ignoring_line_ends("a\rb", "a\nb"));
    EXPECT_TRUE(texts_equal_ignoring_line_ends("\r\n", "\r"));
    // Each line end counts once: "a\r\r\n" is two line ends, "a\r\n" one.
    EXPECT_FALSE(texts_equal_ignoring_line_ends("a\r\r\n", "a\r\n"));
    EXPECT_TRUE(texts_equal_ignoring_line_ends("a\r\r\n", "a\n\n"));
    EXPECT_FALSE(texts_equal_ignoring_line_ends("a\r\n", "a\n\n"));
    EXPECT_FALSE(texts_equal_ignoring_line_ends("a\r", "a"));
    EXPECT_FALSE(texts_equal_ignoring_line_ends("ab", "a\nb"));

    EXPECT_EQ(with_lf_line_ends("a\r\nb\rc\n\r"), "a\nb\nc\n\n");
    EXPECT_EQ(with_line_ends("a\nb\r\nc\r", "\r\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(line_end_of("<a>\r\n<b/>\n"), "\r\n");
    EXPECT_EQ(line_end_of("<a>\n<b/>\r\n"), "\n");
    EXPECT_EQ(line_end_of("<a/>"), "\n");
}

TEST(LineEndings, AMergeResultTakesTheLineEndItsDocumentIsWrittenWith) {
    struct Case {
        const char* original;
        const char* edited;
        const char* expected;
    } cases[] = {
        // CR LF throughout: the inserted bare LFs follow, lone CRs stay.
        {"<a>\r\n</a>\r\n", "<a>\r\n\n    <b/>\r</a>\r\n", "<a>\r\n\r\n    <b/>\r</a>\r\n"},
        // LF throughout: an inserted CR LF becomes LF.
        {"<a>\n</a>\n", "<a>\n    <b>x\r\ny</b>\n</a>\n", "<a>\n    <b>x\ny</b>\n</a>\n"},
        // Both kinds, or none: left as it is.
        {"<a>\r\n</a>\n", "<a>\r\n<b/>\n</a>\n", "<a>\r\n<b/>\n</a>\n"},
        {"<a/>", "<a>\r\n<b/>\n</a>", "<a>\r\n<b/>\n</a>"},
        {"\r\n", "\n", "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_line_ends_of(c.original, c.edited), c.expected) << c.original;
    }
}

} // namespace
} // namespace wrenfold
