#include "git/force_ignore.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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
              std::string(kForceIgnoreDefaults) + "**/x\n!y\n");
}

// Each line as the CLI's matcher reads it, written for git: trailing JavaScript white space goes
// (git would keep a tab or a no-break space as part of the name), and letters beyond ASCII are
// written as a case-insensitive JavaScript regular expression compares them, one UTF-16 unit at
// a time, by its single-unit upper case.
TEST(ForceIgnore, PatternLinesArePreparedAsTheCliReadsThem) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"**/x\t", "**/x"},
        {"**/x\u00A0", "**/x"},
        {"**/x \t\u00A0\u3000\uFEFF \r", "**/x"},
        {"\t\u00A0", ""},
        {"a\tb", "a\tb"},
        // An escaped trailing space stays one; an escaped tab becomes one escaped space.
        {"**/x\\ ", "**/x\\ "},
        {"**/x\\\t\t", "**/x\\ "},
        {"**/x\\\\\t", "**/x\\\\"},
        // Git folds ASCII itself.
        {"**/ApFel/**", "**/ApFel/**"},
        {"**/\u00C4PFEL/**", "**/\u00C4PFEL/**"},
        {"**/\u00E4pfel/**", "**/\u00C4pfel/**"},
        {"\u00B5\u03BC\u03C2\u01C5", "\u039C\u039C\u03A3\u01C4"},
        // No single-unit upper case, or an ASCII one: the letter stays.
        {"\u00DF\u1F80\u1FB3\uFB00", "\u00DF\u1F80\u1FB3\uFB00"},
        {"\u017F\u0131\u212A", "\u017F\u0131\u212A"},
        // Beyond the Basic Multilingual Plane a letter is two units without a case.
        {"\U00010428", "\U00010428"},
        {"bad\xC3(", "bad\xC3("},
    };
    for (const auto& [line, prepared] : cases) {
        EXPECT_EQ(force_ignore_patterns(line),
                  std::string(kForceIgnoreDefaults) + std::string(prepared) + "\n")
            << line;
    }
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

// The prepared patterns meet the paths written the same way: what the CLI leaves out, git
// leaves out, and the project file never.
TEST(ForceIgnore, LettersBeyondAsciiAndTrailingWhiteSpaceMatchAsForTheCli) {
    const ForceIgnore ignore({ForceIgnoreFile{
        ".forceignore",
        "**/\u00C4PFEL/**\n**/tabbed\t\n**/spaced\u00A0\n**/stra\u00DFe/**\n*.json\n"
        "**/\u017Fun/**\n"}});
    const std::pair<std::string_view, bool> cases[] = {
        {"force-app/classes/\u00E4pfel/A.cls", true},
        {"force-app/classes/\u00C4pfel/A.cls", true},
        {"force-app/classes/apfel/A.cls", false},
        {"force-app/tabbed/A.cls", true},
        {"force-app/spaced/A.cls", true},
        {"force-app/STRASSE/A.cls", false},
        {"force-app/STRA\u00DFE/A.cls", true},
        {"force-app/sun/A.cls", false},
        {"force-app/x.json", true},
        {"sfdx-project.json", false},
    };
    std::vector<std::string_view> paths;
    for (const auto& [path, expected] : cases) {
        paths.push_back(path);
    }
    const NeverCancelled never;
    auto left_out = ignore.left_out(*testing::real_runner(), never, paths);
    ASSERT_TRUE(left_out) << left_out.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*left_out)[i], cases[i].second) << paths[i];
    }
}

// Wildcards git reads otherwise than the CLI's matcher, each pattern alone in its file: a bracket
// class compares one UTF-16 unit there (one byte in git), "!" and "^" opening it are members (git
// negates), "***" is one star, and a byte-order mark opens no line's pattern.
TEST(ForceIgnore, BracketsStarsAndMarksMatchAsForTheCli) {
    struct Case {
        std::string_view text;
        std::string_view path;
        bool left_out;
    };
    const Case cases[] = {
        {"**/[\u00E4]pfel/*", "classes/\u00E4pfel/P.cls", true},
        {"**/[\u00E4]pfel/*", "classes/\u00C4pfel/P.cls", true},
        {"**/[\u00E4]pfel/*", "classes/apfel/P.cls", false},
        {"**/[a\u00E4]x.cls", "c/\u00E4x.cls", true},
        {"**/[a\u00E4]x.cls", "c/Ax.cls", true},
        {"**/[a\u00E4]x.cls", "c/bx.cls", false},
        {"**/[\u00E0-\u00E4]x.cls", "c/\u00E2x.cls", true},
        {"**/[\u00E0-\u00E4]x.cls", "c/\u00E5x.cls", false},
        {"**/[!b].cls", "c/A.cls", false},
        {"**/[!b].cls", "c/b.cls", true},
        {"**/[!b].cls", "c/!.cls", true},
        {"**/[^b].cls", "c/A.cls", false},
        {"**/[^b].cls", "c/^.cls", true},
        {"**/[^b].cls", "c/B.cls", true},
        {"***/A.cls", "classes/A.cls", true},
        {"***/A.cls", "force-app/main/default/classes/A.cls", false},
        {"a***b.cls", "a/xb.cls", false},
        // "?" is one letter, however many bytes it takes, and never a "/".
        {"x?y.cls", "c/x\u00E4y.cls", true},
        {"x?y.cls", "c/x\u20ACy.cls", true},
        {"x?y.cls", "c/xAy.cls", true},
        {"x?y.cls", "c/xy.cls", false},
        {"a??b.cls", "c/a\u00E4b.cls", false},
        {"a??b.cls", "c/a\u00E4\u00E4b.cls", true},
        {"a/?/b.cls", "a/\u00E4/b.cls", true},
        {"a***b.cls", "axyb.cls", true},
        // Every line the class becomes keeps the negation.
        {"*.cls\n!**/[\u00E4b]pfel/Keep.cls", "c/\u00E4pfel/Keep.cls", false},
        {"*.cls\n!**/[\u00E4b]pfel/Keep.cls", "c/bpfel/Keep.cls", false},
        {"*.cls\n!**/[\u00E4b]pfel/Keep.cls", "c/\u00E4pfel/Other.cls", true},
        {"**/first/**\n\uFEFF**/later/**", "later/A.cls", true},
        {"\uFEFF**/first/**\n\uFEFF**/later/**", "first/A.cls", true},
    };
    const auto runner = testing::real_runner();
    const NeverCancelled never;
    for (const Case& c : cases) {
        const ForceIgnore ignore({ForceIgnoreFile{".forceignore", std::string(c.text)}});
        const std::string_view path = c.path;
        auto left_out = ignore.left_out(*runner, never, std::span(&path, 1));
        ASSERT_TRUE(left_out) << left_out.error().text();
        EXPECT_EQ(left_out->front(), c.left_out) << c.text << " | " << c.path;
    }
    // A class that is no class to the CLI's matcher stays as written.
    EXPECT_EQ(force_ignore_patterns("a[b/c]\n[]x\n\\[!x]"),
              std::string(kForceIgnoreDefaults) + "a[b/c]\n[]x\n\\[!x]\n");
}

// What the CLI leaves out of our projects, whose ".forceignore" is empty: the defaults alone, as
// git reads them from such a file.
TEST(ForceIgnore, TheDefaultsAloneLeaveOutWhatGitLeavesOutForAnEmptyFile) {
    const std::pair<std::string_view, bool> cases[] = {
        {"main/default/lwc/foo/.eslintrc.json", true},
        {"main/default/lwc/.hidden/x.js", true},
        {".sfdx/classes/A.cls", true},
        {"main/default/classes/A.cls", false},
        {"main/default/classes/A.DUP", true},
        {"main/default/x.dup/A.cls", true},
        {"main/default/classes/A.dupe", false},
        {"main/default/dup", false},
        {"Package2-Manifest.json", true},
        {"main/x/package2-descriptor.json/A.cls", true},
        {"main/package2-descriptor.json.bak", false},
        {"main/default/lwc/foo/foo.js", false},
    };
    std::vector<std::string_view> paths;
    for (const auto& [path, left_out] : cases) {
        EXPECT_EQ(left_out_by_defaults(path), left_out) << path;
        paths.push_back(path);
    }
    const ForceIgnore empty_file({ForceIgnoreFile{".forceignore", ""}});
    const NeverCancelled never;
    auto by_git = empty_file.left_out(*testing::real_runner(), never, paths);
    ASSERT_TRUE(by_git) << by_git.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*by_git)[i], cases[i].second) << paths[i];
    }
}

// A side with no ".forceignore" of its own still loses what the defaults name: its files reach
// the CLI in our projects. The package directory's own name is no part of what they match.
TEST(ForceIgnore, TheIndexOfASideWithoutAFileLeavesOutWhatTheDefaultsName) {
    TestRepository repo;
    repo.write("force-app/main/default/lwc/foo/foo.js", "js");
    repo.write("force-app/main/default/lwc/foo/.eslintrc.json", "{}");
    repo.write(".pkg/main/default/classes/A.cls", "class");
    repo.commit_all("without forceignore");
    const std::vector<std::string> directories = {"force-app", ".pkg"};
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_TRUE(index->force_ignore().empty());
        EXPECT_EQ(index->copies_of("lwc/foo/foo.js", Spelling::Exact).size(), 1u);
        EXPECT_TRUE(index->copies_of("lwc/foo/.eslintrc.json", Spelling::Exact).empty());
        EXPECT_EQ(index->copies_of("classes/A.cls", Spelling::Exact).size(), 1u);
    }
    // A folder named ".forceignore" reads as no file: the dot-file that our projects' defaults keep
    // from the CLI is no file of the index either.
    repo.write(".forceignore/notes.txt", "not patterns");
    repo.commit_all("a folder of the name");
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       directories);
        ASSERT_TRUE(index) << index.error().text();
        ASSERT_EQ(index->force_ignore().files().size(), 1u);
        EXPECT_TRUE(index->force_ignore().files().front().folder);
        EXPECT_EQ(index->copies_of("lwc/foo/foo.js", Spelling::Exact).size(), 1u);
        EXPECT_TRUE(index->copies_of("lwc/foo/.eslintrc.json", Spelling::Exact).empty());
    }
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

// A link with an absolute target is followed where it leads on disk, at a ref too: into the
// repository when its target lies below the top folder, and only one that leaves it gets a note.
TEST(ForceIgnore, AnAbsoluteLinkIntoTheRepositoryIsFollowedAtARefAsOnDisk) {
    TestRepository repo;
    repo.write("shared/patterns", "**/classes/B*\n");
    repo.write("force-app/main/default/classes/A.cls", "a");
    repo.write("force-app/main/default/classes/B.cls", "b");
    repo.write("pkg/main/default/classes/C.cls", "c");
    repo.write("pkg/main/default/classes/B2.cls", "b");
    std::filesystem::create_symlink(repo.root() / "shared" / "patterns",
                                    repo.root() / ".forceignore");
    testing::write_file(repo.scratch() / "elsewhere", "**/classes/C*\n");
    std::filesystem::create_symlink(repo.scratch() / "elsewhere", repo.root() / "pkg/.forceignore");
    repo.commit_all("links");
    const std::vector<std::string> directories = {"force-app", "pkg"};
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->force_ignore().notes(),
                  std::vector<std::string>{outside_link_note("pkg/.forceignore")});
        EXPECT_EQ(index->copies_of("classes/A.cls", Spelling::Exact).size(), 1u);
        EXPECT_TRUE(index->copies_of("classes/B.cls", Spelling::Exact).empty());
        // The top folder's patterns govern pkg, whose own link leads outside.
        EXPECT_TRUE(index->copies_of("classes/B2.cls", Spelling::Exact).empty());
        EXPECT_EQ(index->copies_of("classes/C.cls", Spelling::Exact).size(), 1u);
    }
}

// A sparse checkout of patterns may keep a side's .forceignore files off the disk: they are the
// branch's all the same, read from the index as the project file is, for every reading of the
// working tree. One the user deleted without the flag stays deleted. A standalone reading asks
// the index once for all the candidates the disk lacks; the listings of the side name them in
// their own run, and the deploy's (which names tracked files gone from the disk without telling
// why) asks once more only for those.
TEST(ForceIgnore, AFileASparseCheckoutKeepsOffTheDiskIsReadFromTheIndex) {
    TestRepository repo;
    repo.write(".forceignore", "**/__tests__/**\n");
    repo.write("force-app/.forceignore", "**/mocks/**\n");
    repo.write("pkg/.forceignore", "**/drafts/**\n");
    repo.write("force-app/main/default/classes/A.cls", "a");
    repo.write("force-app/main/default/lwc/card/__tests__/card.test.js", "t");
    repo.write("force-app/mocks/classes/M.cls", "m");
    repo.write("pkg/drafts/classes/D.cls", "d");
    repo.write("pkg/classes/P.cls", "p");
    repo.commit_all();
    repo.git({"config", "core.sparseCheckout", "true"});
    testing::write_file(repo.root() / ".git/info/sparse-checkout", "/force-app/\n");
    repo.git({"read-tree", "-mu", "HEAD"});
    ASSERT_FALSE(std::filesystem::exists(repo.root() / ".forceignore"));
    std::filesystem::remove(repo.root() / "force-app/.forceignore"); // deleted, not flagged

    const std::vector<std::string> directories = {"force-app", "pkg"};
    const auto runs_of = [](const testing::LoggedRunner& logged, std::string_view command) {
        const auto records = logged.cli_records();
        return std::ranges::count_if(
            records, [&](const auto& record) { return record["command"] == command; });
    };
    const std::vector<ForceIgnoreFile> kept = {{".forceignore", "**/__tests__/**\n"},
                                               {"pkg/.forceignore", "**/drafts/**\n"}};
    {
        const testing::LoggedRunner logged;
        auto ignore = ForceIgnore::read(RepositorySource{repo.root(), std::nullopt, logged.runner},
                                        directories);
        ASSERT_TRUE(ignore) << ignore.error().text();
        EXPECT_EQ(ignore->files(), kept);
        EXPECT_EQ(runs_of(logged, "git ls-files"), 1);
        EXPECT_EQ(runs_of(logged, "git cat-file"), 1);
    }
    for (const bool tracked : {false, true}) {
        const testing::LoggedRunner logged;
        const RepositorySource disk{repo.root(), std::nullopt, logged.runner};
        auto index = tracked ? SourceIndex::read_tracked(disk, directories)
                             : SourceIndex::read(disk, directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->force_ignore().files(), kept) << tracked;
        EXPECT_TRUE(index->copies_of("lwc/card/__tests__/card.test.js", Spelling::Exact).empty());
        EXPECT_EQ(index->copies_of("classes/M.cls", Spelling::Exact).size(), 1u);
        EXPECT_EQ(index->copies_of("classes/A.cls", Spelling::Exact).size(), 1u);
        EXPECT_EQ(runs_of(logged, "git ls-files"), tracked ? 2 : 1) << tracked;
    }
    // Without the flag the top folder's file is one the user deleted too.
    repo.git({"update-index", "--no-skip-worktree", "--", ".forceignore"});
    auto ignore = ForceIgnore::read(
        RepositorySource{repo.root(), std::nullopt, testing::real_runner()}, directories);
    ASSERT_TRUE(ignore) << ignore.error().text();
    EXPECT_EQ(ignore->files(), std::vector<ForceIgnoreFile>{kept.back()});
}

// A .forceignore that stands at its path but cannot be read (too large, a FIFO) is passed over as
// a missing one is, and the listing's note names it and what applies in its place.
TEST(ForceIgnore, AFileThatCannotBeReadGetsANoteNamingWhatApplies) {
    TestRepository repo;
    repo.write(".forceignore", "**/drafts/**\n");
    repo.write("pkg/.forceignore", "x");
    repo.write("force-app/.forceignore", "x");
    repo.write("pkg/drafts/D.cls", "d");
    repo.write("force-app/drafts/D.cls", "d");
    repo.commit_all();
    std::filesystem::resize_file(repo.root() / "pkg/.forceignore", kRepositoryFileLimit + 1);
    std::filesystem::remove(repo.root() / "force-app/.forceignore");
    ASSERT_TRUE(ProcessRunner().run(
        std::vector<std::string>{"mkfifo", (repo.root() / "force-app/.forceignore").string()},
        std::nullopt, std::chrono::seconds(10), NeverCancelled{}));
    const std::vector<std::string> directories = {"force-app", "pkg"};
    const ForceIgnoreFile top{".forceignore", "**/drafts/**\n"};
    const std::string top_applies =
        "The repository's pkg/.forceignore cannot be read, so .forceignore applies in its place.";
    {
        auto index = SourceIndex::read(
            RepositorySource{repo.root(), std::nullopt, testing::real_runner()}, directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->force_ignore().files(), std::vector<ForceIgnoreFile>{top});
        EXPECT_EQ(index->force_ignore().notes(),
                  (std::vector<std::string>{"The repository's force-app/.forceignore cannot be "
                                            "read, so .forceignore applies in its place.",
                                            top_applies}));
        EXPECT_TRUE(index->copies_of("drafts/D.cls", Spelling::Exact).empty());
    }
    EXPECT_EQ(unreadable_file_note("pkg/.forceignore", nullptr),
              "The repository's pkg/.forceignore cannot be read, so the Salesforce CLI's default "
              ".forceignore patterns apply in its place.");
}

// A link whose relative target climbs out of the top folder and comes back in is followed at a
// ref as on disk, from the work tree's own folder: the ref's blob there is read. A bare
// repository has no such folder, and keeps the note.
TEST(ForceIgnore, ALinkThatClimbsOutAndBackInIsFollowedAtARefAsOnDisk) {
    TestRepository repo;
    repo.write("config/fi.txt", "**/classes/B*\n");
    repo.write("force-app/classes/A.cls", "a");
    repo.write("force-app/classes/B.cls", "b");
    const std::string back_in = "../" + repo.root().filename().string() + "/config/fi.txt";
    std::filesystem::create_symlink(back_in, repo.root() / ".forceignore");
    repo.commit_all("links");
    const std::vector<std::string> directories = {"force-app"};
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_TRUE(index->force_ignore().notes().empty());
        ASSERT_EQ(index->force_ignore().files().size(), 1u);
        EXPECT_EQ(index->force_ignore().files().front().text, "**/classes/B*\n");
        EXPECT_TRUE(index->copies_of("classes/B.cls", Spelling::Exact).empty());
    }
    const auto bare = repo.scratch().path() / "bare.git";
    testing::setup_git(repo.scratch().path(),
                       {"clone", "-q", "--bare", repo.root().string(), bare.string()});
    auto in_bare =
        SourceIndex::read(RepositorySource{bare, "main", testing::real_runner()}, directories);
    ASSERT_TRUE(in_bare) << in_bare.error().text();
    EXPECT_EQ(in_bare->force_ignore().notes(),
              std::vector<std::string>{outside_link_note(".forceignore")});
    EXPECT_EQ(in_bare->copies_of("classes/B.cls", Spelling::Exact).size(), 1u);
}

} // namespace
} // namespace wrenfold::git
