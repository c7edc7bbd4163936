#include "git/force_ignore.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/source_locations.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::TestRepository;

TEST(ForceIgnore, CandidatesAreEveryFolderAtOrAboveEachPackageDirectoryTopFirst) {
    const std::vector<std::string> directories = {"force-app/main", "./force-app", "extra/"};
    EXPECT_EQ(force_ignore_candidates(directories),
              (std::vector<std::string>{".forceignore", "extra/.forceignore",
                                        "force-app/.forceignore", "force-app/main/.forceignore"}));
    EXPECT_EQ(force_ignore_patterns("\xEF\xBB\xBF**/x\r\n!y"),
              std::string(kForceIgnoreDefaults) + "**/x\r\n!y\n");
}

TEST(ForceIgnore, AnswersOfGitAreReadAsLeftOutOrTakenBackIn) {
    const std::pair<std::string_view, std::optional<bool>> cases[] = {
        {"::\tforce-app/a.cls", false},
        {".git/forceignore:7:**/future_recipes/**\t./force-app/future_recipes/x", true},
        {".git/forceignore:9:!keep/X.profile-meta.xml\t./keep/X.profile-meta.xml", false},
        {".git/forceignore:9:\"!k\\303\\274/**\"\t\"./k\\303\\274/x\"", false},
        {".git/forceignore:3:\\!literal\t./!literal", true},
        {"garbage", std::nullopt},
        {"::x", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(answer_leaves_out(line), expected) << line;
    }
}

// The matching as the CLI reads a project: the nearest file at or above the package directory
// governs, its patterns relative to its own folder, the defaults before its lines, a negation
// taking a file back in, letter case not counting, and neither the repository's ".gitignore" nor
// its exclude file joining.
TEST(ForceIgnore, TheNearestFileGovernsWithItsPatternsRelativeToItsFolderAfterTheDefaults) {
    TestRepository repo;
    repo.write(".forceignore", "**/future_recipes/**\n**/profiles/**\n!**/profiles/Keep.profile-"
                               "meta.xml\nclasses/Top.cls\n**/Settings/**\n");
    repo.write("pkg/.forceignore", "classes/\n");
    repo.write(".gitignore", "logs\n");
    repo.write(".git/info/exclude", "**/*.flow-meta.xml\n");
    repo.write("sfdx-project.json", "{}");
    const std::string d = "force-app/main/default/";
    struct Case {
        std::string path;
        bool left_out;
    };
    const Case cases[] = {
        {"force-app/future_recipes/a/flows/CreateCase.flow-meta.xml", true},
        {d + "flows/CreateCase.flow-meta.xml", false},
        {d + "profiles/Admin.profile-meta.xml", true},
        {d + "profiles/Keep.profile-meta.xml", false},
        {d + "lwc/logs/logs.js-meta.xml", false},
        {d + "lwc/logs/.eslintrc.json", true},
        {d + "lwc/x/x.dup", true},
        // Letter case does not count, as for the CLI's matcher.
        {d + "settings/Case.settings-meta.xml", true},
        {"force-app/package2-descriptor.json", true},
        // Anchored to the folder of the file: "classes/Top.cls" is the top folder's, not below.
        {d + "classes/Top.cls", false},
        {"pkg/classes/A.cls", true},
        {"pkg/main/classes/A.cls", true},
        // The nearest file alone: the top folder's profiles pattern is not pkg's.
        {"pkg/profiles/Admin.profile-meta.xml", false},
        {d + "classes/Line\nBreak.cls", false},
        {"force-app/future_recipes/\"Quoted\\\tLine\nBreak.cls", true},
    };
    for (const Case& c : cases) {
        repo.write(c.path, "x");
    }
    const RepositorySource source{repo.root(), std::nullopt, testing::real_runner()};
    const std::vector<std::string> directories = {"force-app", "pkg"};
    auto ignore = ForceIgnore::read(source, directories);
    ASSERT_TRUE(ignore) << ignore.error().text();
    ASSERT_EQ(ignore->files().size(), 2u);
    std::vector<std::string_view> paths;
    for (const Case& c : cases) {
        paths.push_back(c.path);
    }
    const NeverCancelled never;
    auto left_out = ignore->left_out(*source.runner, never, paths);
    ASSERT_TRUE(left_out) << left_out.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*left_out)[i], cases[i].left_out) << cases[i].path;
    }
    EXPECT_EQ(ignore->file_for("pkg/x")->path, "pkg/.forceignore");
    EXPECT_EQ(ignore->file_for("force-app/x")->path, ".forceignore");
}

// Answers are read in step with the paths however many windows of requests they take.
TEST(ForceIgnore, ManyPathsAreAnsweredInOrder) {
    const ForceIgnore ignore({ForceIgnoreFile{".forceignore", "**/odd/**\n"}});
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        texts.push_back(fmt::format("force-app/{}/classes/A_Rather_Long_Class_Name_{}.cls",
                                    i % 2 == 1 ? "odd" : "even", i));
    }
    const std::vector<std::string_view> paths(texts.begin(), texts.end());
    const NeverCancelled never;
    auto left_out = ignore.left_out(*testing::real_runner(), never, paths);
    ASSERT_TRUE(left_out) << left_out.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ((*left_out)[i], i % 2 == 1) << paths[i];
    }
}

// A second question (the planner's, after the listing's) goes to the git that answered the first:
// one run per file for all the questions of a ForceIgnore and its copies, ended with the last.
TEST(ForceIgnore, LaterQuestionsGoToTheGitThatAnsweredTheFirst) {
    testing::LoggedRunner logged;
    {
        const ForceIgnore ignore({ForceIgnoreFile{".forceignore", "**/odd/**\n"},
                                  ForceIgnoreFile{"pkg/.forceignore", "**/even/**\n"}});
        const NeverCancelled never;
        const std::vector<std::string_view> first = {"force-app/odd/A.cls", "force-app/even/B.cls",
                                                     "pkg/even/C.cls"};
        auto answered = ignore.left_out(*logged.runner, never, first);
        ASSERT_TRUE(answered) << answered.error().text();
        EXPECT_EQ(*answered, (std::vector<bool>{true, false, true}));
        const ForceIgnore copy = ignore;
        const std::vector<std::string_view> second = {"force-app/even/D.cls", "pkg/odd/E.cls",
                                                      "force-app/odd/F.cls"};
        answered = copy.left_out(*logged.runner, never, second);
        ASSERT_TRUE(answered) << answered.error().text();
        EXPECT_EQ(*answered, (std::vector<bool>{false, false, true}));
        EXPECT_TRUE(logged.cli_records().empty()) << "both gits still run";
    }
    const auto records = logged.cli_records();
    ASSERT_EQ(records.size(), 2u);
    std::uint64_t answers = 0;
    for (const auto& record : records) {
        EXPECT_EQ(record["command"], "git check-ignore");
        EXPECT_EQ(record["exitCode"], 0);
        EXPECT_EQ(record["outcome"], "ok");
        answers += record["objects"].get<std::uint64_t>();
    }
    EXPECT_EQ(answers, 2 + 6u) << "each git asked once about the path always left out";
}

// At a ref the side's own ".forceignore" decides, not the one on disk; the index keeps none of
// what it names, and a component kept twice is found in the copy it does not name.
TEST(ForceIgnore, TheIndexOfASideLeavesOutWhatItsOwnFileNames) {
    TestRepository repo;
    repo.write(".forceignore", "**/future_recipes/**\n");
    const std::string flow = "flows/CreateCase.flow-meta.xml";
    repo.write("force-app/future_recipes/x/" + flow, "ignored");
    repo.write("force-app/main/" + flow, "read");
    repo.write("force-app/future_recipes/x/classes/Only.cls", "class");
    repo.commit_all("with forceignore");
    repo.write(".forceignore", "**/main/**\n");
    const std::vector<std::string> directories = {"force-app"};
    auto at_ref = SourceIndex::read(RepositorySource{repo.root(), "main", testing::real_runner()},
                                    directories);
    ASSERT_TRUE(at_ref) << at_ref.error().text();
    const auto read = at_ref->copies_of(flow, Spelling::Exact);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front().location, "force-app/main/" + flow);
    EXPECT_TRUE(at_ref->copies_of("classes/Only.cls", Spelling::Exact).empty());
    auto disk = SourceIndex::read(
        RepositorySource{repo.root(), std::nullopt, testing::real_runner()}, directories);
    ASSERT_TRUE(disk) << disk.error().text();
    const auto copies = disk->copies_of(flow, Spelling::Exact);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies.front().location, "force-app/future_recipes/x/" + flow);
}

} // namespace
} // namespace wrenfold::git
