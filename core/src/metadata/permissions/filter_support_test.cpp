/*
 * Checks cut_blocks against a table of line-break and indentation cases, against a reference that
 * splices one block at a time from the last to the first, on random texts, and on blocks that
 * break its preconditions. The permission filters then run on a document nested about 1.5 million
 * levels deep and on one line of 40,000 blocks.
 */
#include "metadata/permissions/filter_support.h"

#include "abort.h"
#include "domain/unicode_text.h"
#include "metadata/merging/text_splice.h"
#include "metadata/permissions/permission_set_group_filter.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

// The blocks of `text` marked as the spans between "<b" and the next "/>" (test shorthand).
std::vector<BlockSpan> marked_blocks(std::string_view text) {
    std::vector<BlockSpan> blocks;
    // The search resumes just after each block's `/>`, so the spans come back in document order
    // and disjoint, as cut_blocks requires.
    for (auto at = text.find("<b"); at != std::string_view::npos; at = text.find("<b", at)) {
        const auto close = text.find("/>", at);
        blocks.push_back(BlockSpan{at, close + 2});
        at = close + 2;
    }
    return blocks;
}

// Cutting one block at a time from the last to the first with the text splice, as each cut sees
// the text the later ones left.
std::string cut_one_by_one(std::string_view text, const std::vector<BlockSpan>& blocks) {
    std::string working(text);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        std::size_t start = it->start;
        std::size_t end = it->end;
        // Only LF ends a line here: for "<r>\n  <b/>" the block starts at 6, rfind from 5 finds
        // the LF at 3 and the line starts at 4, while a block at 0 starts its line at 0.
        std::size_t line_start = working.rfind('\n', start == 0 ? 0 : start - 1);
        line_start = (line_start == std::string::npos || line_start >= start) ? 0 : line_start + 1;
        // The first byte that is neither space nor tab lies at or beyond the block start exactly
        // when blanks alone precede it on its line.
        if (working.find_first_not_of(" \t", line_start) >= start) {
            start = line_start;
            // CR LF is tried first so both bytes go; a lone CR is kept, and at the end of the text
            // neither test matches.
            if (working.compare(end, 2, "\r\n") == 0) {
                end += 2;
            } else if (end < working.size() && working[end] == '\n') {
                end += 1;
            }
        }
        // Each splice sees the text the later cuts left, so a line feed that a later cut brought
        // up against this block counts here.
        working = merging::splice_text(working, start, end, "");
    }
    return working;
}

TEST(CutBlocks, CutsAWholeLineOnlyWhenBlanksAloneStandBeforeTheBlock) {
    struct Case {
        std::string_view text;
        std::string_view expected;
        const char* why;
    };
    const Case cases[] = {
        {"<r>\n    <b/>\r\n    <k/>\n</r>", "<r>\n    <k/>\n</r>", "indented, CR LF after"},
        {"<r>\n\t <b/>\n<k/>", "<r>\n<k/>", "tab and space, LF after"},
        {"<r>\n    <b/>  \n<k/>", "<r>\n  \n<k/>", "trailing blanks and their LF stay"},
        {"<r>\n  <d/><b/>\n<k/>", "<r>\n  <d/>\n<k/>", "other content before: exact"},
        {"<r>\n  <b/>x\n", "<r>\nx\n", "content after: line start to end"},
        {"<b/>\n<k/>", "<k/>", "first block of the text"},
        {"<r>\n  <b/>", "<r>\n", "last block, nothing after"},
        {"<r>\n  <b/>\r", "<r>\n\r", "a lone CR after stays"},
        {"<r>\r  <b/>\r  <k/>\r</r>", "<r>\r  \r  <k/>\r</r>", "CR-only file: exact"},
        {"  <b/>\r<k/>", "\r<k/>", "CR-only file, first line is blanks: from 0"},
        {"<r>\n  <b/>\n  <b/>\n  <k/>\n", "<r>\n  <k/>\n", "adjacent lines"},
        {"<r>\n  <b/><b/>\n<k/>", "<r>\n<k/>", "adjacent on one line"},
        {"<r>\n  <k/><b/><b/>\n<k/>", "<r>\n  <k/>\n<k/>", "two after content"},
        {"<r>\n  <b/><k/><b/>\n", "<r>\n<k/>\n", "second exact, first takes no LF"},
        {"<r>\n<b/><d/>\r<b/>\n</r>", "<r>\n<d/>\r\n</r>", "later exact cut, CR stays"},
        {"<r>\n<b/>\r<d/><b/>\n", "<r>\n\r<d/>\n", "CR then content: no extension"},
        {"<r>\n  <b/>\r<b/>\n<k/>", "<r>\n<k/>", "later cut joins a CR LF"},
        {"<r>\n  <b/><b/>\r\n<k/>", "<r>\n<k/>", "later cut brings CR LF up"},
        {"\xC3\xA9 <b/>\n", "\xC3\xA9 \n", "multi-byte content before"},
        {"<r>\n  <b/>\x80\xFF\n", "<r>\n\x80\xFF\n", "ill-formed bytes after the cut stay"},
        {"<r/>", "<r/>", "nothing to cut"},
        {"", "", "empty text"},
    };
    for (const auto& c : cases) {
        const auto blocks = marked_blocks(c.text);
        EXPECT_EQ(cut_blocks("", c.text, blocks), c.expected) << c.why;
        if (is_valid_utf8(c.text)) { // the text splice refuses offsets beside ill-formed bytes
            EXPECT_EQ(cut_blocks("", c.text, blocks), cut_one_by_one(c.text, blocks)) << c.why;
        }
        // The marks come out unchanged ahead of the result and are never read for line starts, so
        // a block at the text's start still goes as a whole line.
        EXPECT_EQ(cut_blocks("\xEF\xBB\xBF\xEF\xBB\xBF", c.text, blocks),
                  "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(c.expected))
            << c.why;
    }
}

TEST(CutBlocks, EqualsCuttingFromLastToFirstOnRandomTexts) {
    // Random texts over the bytes that matter to the rule; every block a random subset.
    std::mt19937 random(20240611);
    const std::string_view pieces[] = {"<b/>", " ", "\t", "\n", "\r", "\r\n", "x", "<k/>"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Up to 13 pieces, so blocks often land next to each other, next to CRs and at both ends.
        const int length = static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) {
            text += pieces[random() % std::size(pieces)];
        }
        std::vector<BlockSpan> blocks;
        for (const BlockSpan& block : marked_blocks(text)) {
            // Each marked block is cut with a chance of two in three; an uncut one is ordinary
            // content beside its neighbours.
            if (random() % 3 != 0)
                blocks.push_back(block);
        }
        ASSERT_EQ(cut_blocks("", text, blocks), cut_one_by_one(text, blocks)) << text;
    }
}

TEST(CutBlocks, BlocksOutOfOrderOrOutsideTheTextAreProgrammingFaults) {
    // Walking back, {5, 9} is checked against the later {0, 4}: its end 9 passes that start 0, so
    // the order check aborts.
    const std::vector<BlockSpan> reversed = {{5, 9}, {0, 4}};
    EXPECT_THROW(cut_blocks("", "<b/> <b/>", reversed), Abort);
    const std::vector<BlockSpan> outside = {{0, 40}};
    EXPECT_THROW(cut_blocks("", "<b/>", outside), Abort);
}

TEST(PermissionFilters, DeepNestingAndOneLongLineReadToTheRightResult) {
    const std::string ns = R"( xmlns="http://soap.sforce.com/2006/04/metadata")";
    // 10 MB of nested unknown elements below the root: nothing to find, nothing to cut.
    constexpr std::size_t depth = 10 * 1024 * 1024 / 7;
    std::string nested = "<Profile" + ns + ">";
    nested.reserve(depth * 7 + 64);
    for (std::size_t i = 0; i < depth; ++i) {
        nested += "<a>";
    }
    for (std::size_t i = 0; i < depth; ++i) {
        nested += "</a>";
    }
    nested += "</Profile>";
    // Nothing inside is in a form the filters look for: listings come back empty, filters return
    // the text unchanged, and only the group reader objects, to the root.
    EXPECT_TRUE(list_profile_references(nested)->empty());
    EXPECT_EQ(filter_profile_references(nested, {})->text, nested);
    EXPECT_EQ(scan_profile_document(nested).value(), std::nullopt);
    EXPECT_EQ(read_context_release_version(nested).value(), std::nullopt);
    EXPECT_TRUE(list_user_permission_names(nested)->empty());
    EXPECT_EQ(remove_permission_set_group_members(nested, {}, true, true)->text, nested);
    EXPECT_EQ(list_permission_set_group_members("G", nested).error().text(),
              "root element must be PermissionSetGroup");

    // One line of 40,000 blocks, every second one cut: each cut is exact.
    std::string line = "<Profile" + ns + ">";
    std::string expected = line;
    PermissionReferenceMap cut;
    for (int i = 0; i < 40000; ++i) {
        const std::string name = "Object.Field" + std::to_string(i);
        const std::string block =
            "<fieldPermissions><field>" + name + "</field></fieldPermissions>";
        line += block;
        if (i % 2 == 0) {
            cut[PermissionReferenceKind::Field].insert(name);
        } else {
            expected += block;
        }
    }
    line += "</Profile>";
    expected += "</Profile>";
    auto result = filter_profile_references(line, cut);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->text, expected);
    // All 40,000 blocks are counted as references, and only the 20,000 odd ones as kept.
    EXPECT_EQ(result->total_references, 40000u);
    EXPECT_EQ(result->kept_references, 20000u);

    // Ill-formed UTF-8 in names adds nothing, so such a block has no name.
    EXPECT_EQ(list_user_permission_names("<P" + ns +
                                         "><userPermissions><name>\xC0\xAF</name>"
                                         "</userPermissions></P>")
                  .error(),
              "a <userPermissions> block does not carry exactly one non-empty <name>");
}

} // namespace
} // namespace wrenfold
