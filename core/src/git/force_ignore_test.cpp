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
        // "/**" is "\/.+" to the CLI's matcher, and "." stops at a line break.
        {"force-app/future_recipes/\"Quoted\\\tLine\nBreak.cls", false},
        {"force-app/future_recipes/\"Quoted\\\tLine.cls", true},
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
    auto left_out = ignore->left_out(never, paths);
    ASSERT_TRUE(left_out) << left_out.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*left_out)[i], cases[i].left_out) << cases[i].path;
    }
    EXPECT_EQ(ignore->file_for("pkg/x")->path, "pkg/.forceignore");
    EXPECT_EQ(ignore->file_for("force-app/x")->path, ".forceignore");
}

// Letters compare as a case-insensitive JavaScript expression compares them, trailing JavaScript
// white space goes, and the project file is never left out.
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
    auto left_out = ignore.left_out(never, paths);
    ASSERT_TRUE(left_out) << left_out.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*left_out)[i], cases[i].second) << paths[i];
    }
}

// Wildcards as the CLI's matcher reads them, each pattern alone in its file: a bracket class
// compares one UTF-16 unit, "!" and "^" opening it are members, "***" is one star, and a
// byte-order mark opens no line's pattern.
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
    const NeverCancelled never;
    for (const Case& c : cases) {
        const ForceIgnore ignore({ForceIgnoreFile{".forceignore", std::string(c.text)}});
        const std::string_view path = c.path;
        auto left_out = ignore.left_out(never, std::span(&path, 1));
        ASSERT_TRUE(left_out) << left_out.error().text();
        EXPECT_EQ(left_out->front(), c.left_out) << c.text << " | " << c.path;
    }
}

// What the CLI leaves out of our projects, whose ".forceignore" is empty: the defaults alone, the
// same as from such a file. Of the CLI's own ".sf" folder only an org's remote metadata stays.
TEST(ForceIgnore, TheDefaultsAloneLeaveOutWhatAnEmptyFileLeavesOut) {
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
        {".sf/config.json", true},
        {".sf/orgs/x/remoteMetadata/a.json", false},
        {"pkg/.sf/orgs/x/other.json", true},
    };
    std::vector<std::string_view> paths;
    for (const auto& [path, left_out] : cases) {
        EXPECT_EQ(left_out_by_defaults(path), left_out) << path;
        paths.push_back(path);
    }
    const ForceIgnore empty_file({ForceIgnoreFile{".forceignore", ""}});
    const NeverCancelled never;
    auto by_file = empty_file.left_out(never, paths);
    ASSERT_TRUE(by_file) << by_file.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ((*by_file)[i], cases[i].second) << paths[i];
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
        EXPECT_TRUE(index->force_ignore().files().front().unread);
        EXPECT_EQ(index->copies_of("lwc/foo/foo.js", Spelling::Exact).size(), 1u);
        EXPECT_TRUE(index->copies_of("lwc/foo/.eslintrc.json", Spelling::Exact).empty());
    }
}

// A line the CLI's matcher cannot compile is named in the listing's notes with the package
// directories its file governs, those that keep no file of their own; a line nested deeper than
// this matcher reads is named apart. The file's other lines still apply. A file that governs no
// package directory is read by neither matcher and gets no note.
TEST(ForceIgnore, AnUnreadLineIsNamedWithWhatItsFileGovernsAndTheOtherLinesApply) {
    const std::string bad = "**/[\u00F6-\u00E4].cls";
    std::string nested;
    for (int i = 0; i < 2001; ++i) {
        nested += "\\\\(";
    }
    nested += "x";
    for (int i = 0; i < 2001; ++i) {
        nested += "\\\\)";
    }
    const ForceIgnore ignore({ForceIgnoreFile{".forceignore", bad + "\n**/*.md\n" + nested + "\n"},
                              ForceIgnoreFile{"pkg/.forceignore", bad + "\n"},
                              ForceIgnoreFile{"lone/x/.forceignore", "**/*.txt\n"},
                              ForceIgnoreFile{"lone/.forceignore", bad + "\n"}},
                             {"force-app", "./pkg", "extra/", "force-app/", "lone/x"});
    const ForceIgnore copy = ignore;
    const std::vector<std::string> both = {"force-app", "extra/"};
    EXPECT_EQ(copy.notes(), (std::vector<std::string>{
                                uncompilable_line_note(".forceignore", bad, both),
                                too_deep_line_note(".forceignore", nested),
                                uncompilable_line_note("pkg/.forceignore", bad,
                                                       std::vector<std::string>{"./pkg"})}));
    EXPECT_EQ(copy.governed_by("lone/.forceignore"), std::vector<std::string>{});
    EXPECT_EQ(copy.governed_by("lone/x/.forceignore"), std::vector<std::string>{"lone/x"});
    const NeverCancelled never;
    const std::vector<std::string_view> paths = {"pkg/a/readme.md", "pkg/a/\u00E4.cls",
                                                 "force-app/top.md"};
    auto answered = copy.left_out(never, paths);
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(*answered, (std::vector<bool>{false, false, true}));
}

// The notes say what the CLI does and what applies here, each for what it is.
TEST(ForceIgnore, TheNotesSayWhatTheCliDoesAndWhatAppliesHere) {
    const std::vector<std::string> one = {"force-app"};
    const std::vector<std::string> three = {"force-app", "pkg", "./tools"};
    struct Case {
        std::string got;
        std::string_view want;
    };
    const Case cases[] = {
        {uncompilable_line_note(".forceignore", "**/[b-a]", one),
         "The line \"**/[b-a]\" of the repository's .forceignore is one the Salesforce CLI cannot "
         "read: the CLI then leaves nothing out of the package directory force-app, while this "
         "plug-in applies the file's other lines."},
        {uncompilable_line_note(".forceignore", "**/[b-a]", three),
         "The line \"**/[b-a]\" of the repository's .forceignore is one the Salesforce CLI cannot "
         "read: the CLI then leaves nothing out of the package directories force-app, pkg and "
         "./tools, while this plug-in applies the file's other lines."},
        {too_deep_line_note("pkg/.forceignore", "\\\\(x\\\\)"),
         "The line \"\\\\(x\\\\)\" of the repository's pkg/.forceignore nests groups more than "
         "2,000 deep, more than this plug-in reads: it applies the file's other lines, while the "
         "Salesforce CLI applies this line too."},
        {unread_file_note({".forceignore", UnreadFile::Kind::Folder, {}}, one),
         "The repository's .forceignore is a folder, not a file, so the Salesforce CLI leaves "
         "nothing out of the package directory force-app, while this plug-in leaves out there "
         "only what the CLI's default .forceignore patterns name."},
        {unread_file_note(
             {"force-app/.forceignore", UnreadFile::Kind::Refused, "permission denied"}, one),
         "The repository's force-app/.forceignore cannot be read (permission denied), so the "
         "Salesforce CLI leaves nothing out of the package directory force-app, while this "
         "plug-in leaves out there only what the CLI's default .forceignore patterns name."},
        {unread_file_note({".forceignore", UnreadFile::Kind::Refused, {}}, three),
         "The repository's .forceignore cannot be read, so the Salesforce CLI leaves nothing out "
         "of the package directories force-app, pkg and ./tools, while this plug-in leaves out "
         "there only what the CLI's default .forceignore patterns name."},
        {unread_file_note({".forceignore", UnreadFile::Kind::NotRegular, {}}, one),
         "The repository's .forceignore is not a regular file, so the Salesforce CLI leaves "
         "nothing out of the package directory force-app, while this plug-in leaves out there "
         "only what the CLI's default .forceignore patterns name."},
        {unread_file_note({"pkg/.forceignore", UnreadFile::Kind::NamedPipe, {}},
                          std::vector<std::string>{"pkg", "pkg/inner"}),
         "The repository's pkg/.forceignore is a named pipe, not a file: the Salesforce CLI waits "
         "on it without end, while this plug-in leaves out of the package directories pkg and "
         "pkg/inner only what the CLI's default .forceignore patterns name."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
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

// What stands at a candidate's path but cannot be read (a named pipe, a folder) ends the search
// upward as the CLI's does: the package directories it governs get the defaults alone, not the
// next file up, and the note names them. A file over the size limit, which the CLI reads and
// applies, refuses the side at a ref and on disk.
TEST(ForceIgnore, WhatCannotBeReadGovernsWithTheDefaultsAndAFileTooLargeRefusesTheSide) {
    TestRepository repo;
    repo.write(".forceignore", "**/drafts/**\n");
    repo.write("force-app/.forceignore", "x");
    repo.write("pkg/.forceignore/notes.txt", "not patterns");
    repo.write("other/drafts/classes/D.cls", "d");
    for (const std::string directory : {"force-app", "pkg"}) {
        repo.write(directory + "/drafts/classes/D.cls", "d");
        repo.write(directory + "/drafts/classes/.H.cls", "h");
    }
    repo.commit_all();
    std::filesystem::remove(repo.root() / "force-app/.forceignore");
    ASSERT_TRUE(ProcessRunner().run(
        std::vector<std::string>{"mkfifo", (repo.root() / "force-app/.forceignore").string()},
        std::nullopt, std::chrono::seconds(10), NeverCancelled{}));
    const std::vector<std::string> directories = {"force-app", "pkg", "other"};
    const RepositorySource disk{repo.root(), std::nullopt, testing::real_runner()};
    {
        auto index = SourceIndex::read(disk, directories);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->force_ignore().notes(),
                  (std::vector<std::string>{
                      unread_file_note({"force-app/.forceignore", UnreadFile::Kind::NamedPipe, {}},
                                       std::vector<std::string>{"force-app"}),
                      unread_file_note({"pkg/.forceignore", UnreadFile::Kind::Folder, {}},
                                       std::vector<std::string>{"pkg"})}));
        std::vector<std::string> kept;
        for (const auto& copy : index->copies_of("classes/D.cls", Spelling::Exact)) {
            kept.push_back(copy.location);
        }
        std::ranges::sort(kept);
        EXPECT_TRUE(index->copies_of("classes/.H.cls", Spelling::Exact).empty());
        EXPECT_EQ(kept, (std::vector<std::string>{"force-app/drafts/classes/D.cls",
                                                  "pkg/drafts/classes/D.cls"}));
    }

    std::filesystem::remove(repo.root() / "force-app/.forceignore");
    repo.git({"checkout", "--", "force-app/.forceignore"});
    std::filesystem::resize_file(repo.root() / ".forceignore", kRepositoryFileLimit + 1);
    repo.commit_all("too large");
    const std::string too_large = file_too_large_error(".forceignore").text();
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        auto index = SourceIndex::read(source, directories);
        ASSERT_FALSE(index) << ref.value_or("disk");
        EXPECT_EQ(index.error().text(), too_large);
        auto read = ForceIgnore::read(source, directories);
        ASSERT_FALSE(read) << ref.value_or("disk");
        EXPECT_EQ(read.error().text(), too_large);
    }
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
