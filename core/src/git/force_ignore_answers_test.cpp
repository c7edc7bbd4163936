#include "git/force_ignore_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/source_locations.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::LoggedRunner;
using testing::TestRepository;

// The "check-ignore" runs a runner's log recorded from `from` on, each with the number of paths
// it answered (the one every run asks last included).
std::vector<int> check_ignore_runs(const LoggedRunner& logged, std::size_t from) {
    std::vector<int> runs;
    const auto records = logged.cli_records();
    for (std::size_t i = from; i < records.size(); ++i) {
        if (records[i].value("command", "").find("check-ignore") != std::string::npos) {
            runs.push_back(records[i].value("objects", -1));
        }
    }
    return runs;
}

// Each step reads with the files and paths given, after the steps before it: the answers are
// always those git gives afresh, and git is asked only about the paths whose governing file is
// new to them.
TEST(ForceIgnoreAnswers, KeptAnswersStandWhileTheFileGoverningTheirPathIsTheSame) {
    const ForceIgnoreFile top_odd{".forceignore", "**/odd/**\n"};
    const ForceIgnoreFile top_even{".forceignore", "**/even/**\n"};
    const ForceIgnoreFile inner{"b/.forceignore", "z.cls\n"};
    const std::vector<std::string> some = {"a/odd/x.cls", "a/even/y.cls", "b/z.cls"};
    std::vector<std::string> more = some;
    more.push_back("a/odd/new.cls");
    using Runs = std::vector<int>;
    struct Step {
        std::string_view what;
        std::vector<ForceIgnoreFile> files;
        std::vector<std::string> paths;
        // The paths each check-ignore run answered; none where the matcher alone decides
        // whether git is asked at all.
        std::optional<std::vector<int>> asked;
    };
    const std::vector<Step> steps = {
        {"first reading", {top_odd}, some, Runs{4}},
        {"the same again", {top_odd}, some, Runs{}},
        {"a new path", {top_odd}, more, Runs{2}},
        {"a path gone", {top_odd}, some, Runs{}},
        {"the file's text changed", {top_even}, some, Runs{4}},
        {"a deeper file governs one path", {top_even, inner}, some, Runs{2}},
        {"the same again", {top_even, inner}, some, Runs{}},
        {"the deeper file gone", {top_even}, some, Runs{2}},
        {"no file at all", {}, some, std::nullopt},
        {"no file again", {}, some, Runs{}},
        {"the file back", {top_even}, some, Runs{4}},
    };
    const LoggedRunner logged;
    ForceIgnoreAnswers answers;
    const NeverCancelled never;
    for (const Step& step : steps) {
        const std::size_t from = logged.cli_records().size();
        {
            const ForceIgnore ignore(step.files);
            const std::vector<std::string_view> paths(step.paths.begin(), step.paths.end());
            const auto expected = ignore.left_out(*testing::real_runner(), never, paths);
            ASSERT_TRUE(expected) << expected.error().text();
            const auto got = answers.left_out(ignore, *logged.runner, never, paths);
            ASSERT_TRUE(got) << step.what << ": " << got.error().text();
            EXPECT_EQ(*got, *expected) << step.what;
        }
        // A check-ignore kept for later questions is logged once its ForceIgnore goes.
        if (step.asked) {
            EXPECT_EQ(check_ignore_runs(logged, from), *step.asked) << step.what;
        }
    }
}

class CancelledCheck final : public CancelCheck {
public:
    bool is_cancelled() const override { return true; }
};

// A reading that fails keeps nothing of its own and drops nothing kept before.
TEST(ForceIgnoreAnswers, AFailedReadingKeepsWhatWasKeptBefore) {
    const ForceIgnore ignore({ForceIgnoreFile{".forceignore", "**/odd/**\n"}});
    const std::vector<std::string_view> some = {"a/odd/x.cls", "a/even/y.cls"};
    const std::vector<std::string_view> more = {"a/odd/x.cls", "a/even/y.cls", "a/odd/new.cls"};
    const LoggedRunner logged;
    ForceIgnoreAnswers answers;
    const NeverCancelled never;
    ASSERT_TRUE(answers.left_out(ignore, *logged.runner, never, some));
    EXPECT_FALSE(answers.left_out(ignore, *logged.runner, CancelledCheck{}, more));
    const std::size_t from = logged.cli_records().size();
    const auto again = answers.left_out(ignore, *logged.runner, never, some);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, (std::vector<bool>{true, false}));
    EXPECT_TRUE(check_ignore_runs(logged, from).empty());
}

// The picker reads a working tree again for each type: the next reading lists the files again
// and asks nothing about them while the ".forceignore" is unchanged, and follows the file on disk
// as soon as it changes.
TEST(ForceIgnoreAnswers, AWorkingTreeReadAgainAsksOnlyWhenItsFileChanged) {
    TestRepository repo;
    repo.write(".forceignore", "**/classes/Ignored*\n");
    repo.write("force-app/main/default/classes/Kept.cls", "class");
    repo.write("force-app/main/default/classes/Ignored.cls", "class");
    repo.write("force-app/elsewhere/IgnoredToo.cls", "class");
    const LoggedRunner logged;
    const RepositorySource source{repo.root(), std::nullopt, logged.runner};
    const std::vector<std::string> directories = {"force-app"};
    ForceIgnoreAnswers answers;
    const auto kept_classes = [&](std::size_t& runs) {
        const std::size_t from = logged.cli_records().size();
        std::vector<std::string> names;
        {
            auto index = SourceIndex::read(source, directories, &answers);
            EXPECT_TRUE(index) << index.error().text();
            for (const IndexedFile& file : index->files_below("classes")) {
                names.push_back(file.relative);
            }
        }
        // A check-ignore the index kept for later questions is logged once it ends, with it.
        runs = check_ignore_runs(logged, from).size();
        return names;
    };
    const std::vector<std::string> both = {"classes/IgnoredToo.cls", "classes/Kept.cls"};
    std::size_t runs = 0;
    EXPECT_EQ(kept_classes(runs), both);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(kept_classes(runs), both);
    EXPECT_EQ(runs, 0u);
    repo.write("force-app/main/default/classes/New.cls", "class");
    EXPECT_EQ(kept_classes(runs),
              (std::vector<std::string>{"classes/IgnoredToo.cls", "classes/Kept.cls",
                                        "classes/New.cls"}));
    EXPECT_EQ(runs, 1u);
    repo.write(".forceignore", "**/Ignored*\n");
    EXPECT_EQ(kept_classes(runs),
              (std::vector<std::string>{"classes/Kept.cls", "classes/New.cls"}));
    EXPECT_EQ(runs, 1u);
}

} // namespace
} // namespace wrenfold::git
