/*
 * Tests read_worktree_list with answers shaped the way git prints them. The first test feeds four
 * records using bare, branch and detached heads plus unknown attributes, and expects back only the
 * paths and detached flags. The second test runs a table of malformed answers, and each one must
 * give no list at all rather than a partial one, so the two results "no worktrees" and "refused"
 * stay apart.
 */
#include "git/worktree_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wrenfold::git {
namespace {

// A 40-character lowercase hex name, one of the two lengths is_object_name accepts, so every
// "HEAD" line built from it passes.
const std::string kObject = "6c7730ea341c1dea432ac9b35d00768cfc4956b1";

TEST(WorktreeList, ReadsEachRecordPathAndWhetherItIsDetached) {
    // As git prints it: a bare main repository, a branch, a detached worktree that is locked and
    // prunable, one locked with a reason, a path with spaces and non-ASCII bytes, an attribute
    // a later git may add.
    const std::string answer = "worktree /repo/main.git\nbare\n\n"
                               "worktree /w/on branch\nHEAD " +
                               kObject +
                               "\nbranch refs/heads/dev\n\n"
                               "worktree /w/rebasing\nHEAD " +
                               kObject +
                               "\ndetached\nlocked\nprunable gitdir file points to non-existent "
                               "location\n\n"
                               "worktree /w/\xC3\xA4 \"q\"\\\tx\nHEAD " +
                               kObject +
                               "\nbranch refs/heads/x\nlocked \"kept\\nfor now\"\nnewer thing\n\n";
    // The bare record has no branch line and keeps detached false, because only a "detached" line
    // sets it. The "locked", "prunable" and "newer thing" lines fall through every branch of the
    // reader's chain and are passed over. The "\\n" inside the locked reason is a backslash and a
    // letter, not a line feed, so it stays one line.
    const auto listed = read_worktree_list(answer);
    ASSERT_TRUE(listed);
    const std::vector<ListedWorktree> expected = {{"/repo/main.git", false},
                                                  {"/w/on branch", false},
                                                  {"/w/rebasing", true},
                                                  {"/w/\xC3\xA4 \"q\"\\\tx", false}};
    EXPECT_EQ(*listed, expected);
    // With an empty answer the loop never runs and no record is open, so the result is an empty
    // list, not nullopt.
    EXPECT_EQ(read_worktree_list(""), std::vector<ListedWorktree>{});
}

TEST(WorktreeList, RefusesAnAnswerWhosePathsItCannotTellApart) {
    using namespace std::string_literals;
    // The head line already carries its line feed, so each case below differs only in the lines
    // around it.
    const std::string head = "HEAD " + kObject + "\n";
    struct Case {
        const char* what;
        std::string answer;
    };
    // Example traces: in the first case, "b" comes before any head and hits the !record->head
    // branch; in "reads as a head", the second HEAD finds head already set; in the NUL case, no
    // '\n' is found at all, so the reader treats the answer as cut short.
    const Case cases[] = {
        {"a line feed in a path", "worktree /w/a\nb\n" + head + "detached\n\n"},
        {"a path ending in a line feed", "worktree /w/a\n\n" + head + "\n"},
        {"a line feed before a second path", "worktree /w/a\nworktree /w/b\n" + head + "\n"},
        {"a path whose second line reads as a head", "worktree /w/a\n" + head + head + "\n"},
        {"a path whose second line reads as bare", "worktree /w/a\nbare\n" + head + "\n"},
        {"a path whose second line names a branch",
         "worktree /w/a\nbranch refs/heads/x\n" + head + "detached\n\n"},
        {"a second branch", "worktree /w/a\n" + head + "branch refs/heads/x\ndetached\n\n"},
        {"a head that is no object name", "worktree /w/a\nHEAD main\n\n"},
        {"a record without its head", "worktree /w/a\n\n"},
        {"a record not ended", "worktree /w/a\n" + head + "worktree /w/b\n" + head + "\n"},
        {"an answer cut short", "worktree /w/a\n" + head + "detached"},
        {"a record without its empty line at the end", "worktree /w/a\n" + head},
        {"an empty path", "worktree \n" + head + "\n"},
        {"an answer with NUL-ended lines", "worktree /w/a\0HEAD "s + kObject + "\0\0"s},
    };
    for (const Case& c : cases) {
        // The streamed name tells which table entry failed, since every case shares this one
        // assertion line.
        EXPECT_EQ(read_worktree_list(c.answer), std::nullopt) << c.what;
    }
}

} // namespace
} // namespace wrenfold::git
