/*
 * Checks three things: kept answers always equal what a directly queried ForceIgnore gives, across
 * a sequence of changed files and paths; a failed call drops nothing kept before; and repeated
 * SourceIndex readings of a working tree that share one ForceIgnoreAnswers follow new files and an
 * edited .forceignore.
 */
#include "git/force_ignore_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "git/source_locations.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::LoggedRunner;
using testing::TestRepository;

// Each step reads with the files and paths given, after the steps before it: the kept answers
// are always those the matcher gives afresh, whatever changed between the readings.
TEST(ForceIgnoreAnswers, KeptAnswersStandWhileTheFileGoverningTheirPathIsTheSame) {
    const ForceIgnoreFile top_odd{".forceignore", "**/odd/**\n"};
    const ForceIgnoreFile top_even{".forceignore", "**/even/**\n"};
    // It is nearer to b/z.cls than the top file, so adding it changes the governing file of that
    // path alone.
    const ForceIgnoreFile inner{"b/.forceignore", "z.cls\n"};
    const std::vector<std::string> some = {"a/odd/x.cls", "a/even/y.cls", "b/z.cls"};
    std::vector<std::string> more = some;
    // A path the kept answers lack, which must be asked even while the file is unchanged.
    more.push_back("a/odd/new.cls");
    struct Step {
        std::string_view what;
        std::vector<ForceIgnoreFile> files;
        std::vector<std::string> paths;
    };
    const std::vector<Step> steps = {
        {"first reading", {top_odd}, some},
        {"the same again", {top_odd}, some},
        {"a new path", {top_odd}, more},
        {"a path gone", {top_odd}, some},
        {"the file's text changed", {top_even}, some},
        {"a deeper file governs one path", {top_even, inner}, some},
        {"the same again", {top_even, inner}, some},
        {"the deeper file gone", {top_even}, some},
        {"no file at all", {}, some},
        {"no file again", {}, some},
        {"the file back", {top_even}, some},
    };
    ForceIgnoreAnswers answers;
    const NeverCancelled never;
    for (const Step& step : steps) {
        // Each step builds a new ForceIgnore, and kept answers still match because governing files
        // compare by value. The expected answers come from a separate ForceIgnore queried
        // directly.
        const ForceIgnore ignore(step.files);
        const std::vector<std::string_view> paths(step.paths.begin(), step.paths.end());
        const ForceIgnore fresh(step.files);
        const auto expected = fresh.left_out(never, paths);
        ASSERT_TRUE(expected) << expected.error().text();
        const auto got = answers.left_out(ignore, never, paths);
        ASSERT_TRUE(got) << step.what << ": " << got.error().text();
        EXPECT_EQ(*got, *expected) << step.what;
    }
}

// Reports cancellation on every check, and the test expects a call that reaches the matcher with
// it to fail.
class CancelledCheck final : public CancelCheck {
public:
    bool is_cancelled() const override { return true; }
};

// A reading that fails keeps nothing of its own and drops nothing kept before.
TEST(ForceIgnoreAnswers, AFailedReadingKeepsWhatWasKeptBefore) {
    const ForceIgnore ignore({ForceIgnoreFile{".forceignore", "**/odd/**\n"}});
    const std::vector<std::string_view> some = {"a/odd/x.cls", "a/even/y.cls"};
    const std::vector<std::string_view> more = {"a/odd/x.cls", "a/even/y.cls", "a/odd/new.cls"};
    ForceIgnoreAnswers answers;
    const NeverCancelled never;
    ASSERT_TRUE(answers.left_out(ignore, never, some));
    // a/odd/new.cls has no kept answer, so the matcher is asked and the call fails; the two
    // answers kept before must survive.
    EXPECT_FALSE(answers.left_out(ignore, CancelledCheck{}, more));
    const auto again = answers.left_out(ignore, never, some);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, (std::vector<bool>{true, false}));
}

// The picker reads a working tree again for each type: the next reading lists the files again
// and follows the file on disk as soon as it changes.
TEST(ForceIgnoreAnswers, AWorkingTreeReadAgainAsksOnlyWhenItsFileChanged) {
    TestRepository repo;
    // Matches files named Ignored* directly in a classes folder, so Ignored.cls is left out and
    // IgnoredToo.cls is kept.
    repo.write(".forceignore", "**/classes/Ignored*\n");
    repo.write("force-app/main/default/classes/Kept.cls", "class");
    repo.write("force-app/main/default/classes/Ignored.cls", "class");
    repo.write("force-app/elsewhere/IgnoredToo.cls", "class");
    const LoggedRunner logged;
    const RepositorySource source{repo.root(), std::nullopt, logged.runner};
    const std::vector<std::string> directories = {"force-app"};
    ForceIgnoreAnswers answers;
    // Each call reads a new SourceIndex through the same answers object, as repeated listings do.
    const auto kept_classes = [&] {
        std::vector<std::string> names;
        {
            auto index = SourceIndex::read(source, directories, &answers);
            EXPECT_TRUE(index) << index.error().text();
            for (const IndexedFile& file : index->files_below("classes")) {
                names.push_back(file.relative);
            }
        }
        return names;
    };
    const std::vector<std::string> both = {"classes/IgnoredToo.cls", "classes/Kept.cls"};
    EXPECT_EQ(kept_classes(), both);
    EXPECT_EQ(kept_classes(), both);
    // Only the new path lacks a kept answer, since the .forceignore is unchanged.
    repo.write("force-app/main/default/classes/New.cls", "class");
    EXPECT_EQ(kept_classes(), (std::vector<std::string>{"classes/IgnoredToo.cls",
                                                        "classes/Kept.cls", "classes/New.cls"}));
    // The new text makes the governing file unequal to the kept one, so every path is asked again
    // and IgnoredToo.cls is now left out.
    repo.write(".forceignore", "**/Ignored*\n");
    EXPECT_EQ(kept_classes(), (std::vector<std::string>{"classes/Kept.cls", "classes/New.cls"}));
}

} // namespace
} // namespace wrenfold::git
