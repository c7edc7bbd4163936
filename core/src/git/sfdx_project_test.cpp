/*
 * Checks how sfdx-project.json is read. parse_sfdx_project splits package directories into
 * accepted ones (normalised, each once) and refused ones (kept as written). parse_project_file
 * picks the default directory, and parse_project_replacements reads the replacements. The display
 * texts for refused directories are checked, and read_package_directories and read_project_file
 * are run against real repositories, both on disk and at a ref. The table tests compare whole
 * results and stream each case's name so a failure says which case broke; the repository tests
 * commit before reading at "HEAD", because a ref sees only committed content.
 */
#include "git/sfdx_project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/git_repository.h"
#include "support/sample_repository.h"
#include "support/scratch_folder.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::TestRepository;
using testing::write_file;
using Dirs = std::vector<std::string>;

// The expected text when no project file is found on the source side; it equals
// no_safe_package_directory_error with an empty refused list.
constexpr std::string_view kMissing =
    "The source repository is not an SFDX project (missing sfdx-project.json).";
// Prefix of the source side's none-safe text: the refused directories follow it exactly as
// refused_directory_list shows them.
constexpr std::string_view kNoneSafe =
    "The source repository lists package directories, but none of them is a safe relative path: ";

// Wraps entries in a minimal project object: project(R"({"path": "app"})") gives
// {"packageDirectories": [{"path": "app"}]}.
std::string project(std::string_view directories) {
    return "{\"packageDirectories\": [" + std::string(directories) + "]}";
}

TEST(ParseSfdxProject, AcceptedAndRefusedDirectoriesInFileOrder) {
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<PackageDirectories> result;
    };
    // Traced: "  force-app// " is trimmed and loses its trailing slashes to "force-app", so the
    // later "force-app" and "force-app/" add nothing. A refused "../x" written twice is listed
    // once. "no usable entry" gives none, but "refused only" gives an empty accepted list, which
    // callers turn into the none-safe text.
    const Case cases[] = {
        {"extra members are ignored",
         R"({"packageDirectories": [{"path": "force-app", "default": true, "package": "P",
            "versionNumber": "1.0.0.NEXT"}], "namespace": "", "sourceApiVersion": "64.0"})",
         PackageDirectories{{"force-app"}, {}}},
        {"trimmed, trailing slashes removed, duplicates once",
         project(R"({"path": "  force-app// "}, {"path": "force-app"}, {"path": "lib/"},
                    {"path": "force-app/"})"),
         PackageDirectories{{"force-app", "lib"}, {}}},
        {"empty, blank, slashes only and non-string paths are ignored",
         project(R"({"path": ""}, {"path": "  "}, {"path": "///"}, {"path": 5}, {}, "x",
                    {"path": "app"})"),
         PackageDirectories{{"app"}, {}}},
        {"unsafe paths are refused, each once",
         project(R"({"path": "../x"}, {"path": "/abs"}, {"path": "C:\\x"}, {"path": "a:b"},
                    {"path": "CON"}, {"path": "lpt1.txt"}, {"path": "a/b."}, {"path": "a /b"},
                    {"path": "..\\x"}, {"path": "../x"}, {"path": "ok"})"),
         PackageDirectories{
             {"ok"}, {"../x", "/abs", "C:\\x", "a:b", "CON", "lpt1.txt", "a/b.", "a /b", "..\\x"}}},
        {"\\ is a separator; entries equal once it is read count once",
         project(R"({"path": "force-app"}, {"path": "plugins\\Extra"}, {"path": "plugins/Extra"},
                    {"path": ".\\plugins\\Extra\\"}, {"path": "\\abs"}, {"path": "..\\outside"})"),
         PackageDirectories{{"force-app", "plugins/Extra"}, {"\\abs", "..\\outside"}}},
        {"\"./x\" is the directory x, once, and refused texts stay as written",
         project(R"({"path": "force-app"}, {"path": "./force-app"}, {"path": " ./pkg2/ "},
                    {"path": "./a/../b"}, {"path": "/abs"}, {"path": "."}, {"path": " ./ "})"),
         // The top folder, "." however written, is a package directory to the CLI.
         PackageDirectories{{"force-app", "pkg2", "."}, {"./a/../b", "/abs"}}},
        {"refused only", project(R"({"path": "/abs"})"), PackageDirectories{{}, {"/abs"}}},
        {"not JSON", "{packageDirectories", std::nullopt},
        {"a lone surrogate escape, which the CLI's JSON.parse takes",
         R"({"packageDirectories": [{"path": "force-app"}], "name": "\ud800"})",
         PackageDirectories{{"force-app"}, {}}},
        {"a root that is no object", "[]", std::nullopt},
        {"no array", R"({"packageDirectories": {"path": "x"}})", std::nullopt},
        {"no usable entry", project(R"({"path": ""})"), std::nullopt},
        {"nested past any sensible depth", std::string(100000, '[') + std::string(100000, ']'),
         std::nullopt},
    };
    // The case name is streamed into each failure, because the table gives no line of its own per
    // case.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_sfdx_project(c.bytes), c.result) << c.what;
    }
    // Trailing whitespace keeps the JSON valid, so appending kProjectFileLimit spaces makes the
    // file fail on its size alone.
    std::string huge = project(R"({"path": "force-app"})");
    huge.append(kProjectFileLimit, ' ');
    EXPECT_EQ(parse_sfdx_project(huge), std::nullopt);
}

// The directory a component new to the side goes to, read by the one reader the branch writer
// shares: the first safe default, else the first safe one.
TEST(ParseProjectFile, TheFirstSafeDefaultWinsElseTheFirstSafe) {
    // Only the default directory and the refused list are compared here; the accepted list is left
    // to the parse_sfdx_project table.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> default_directory;
        Dirs refused;
    };
    // 600 nested arrays: deeper than the 512 that the case's comment sets as the limit of the
    // reader used for CLI answers, yet the project file must still read.
    const std::string deep = std::string(600, '[') + "1" + std::string(600, ']');
    // Traced: with "a:b" refused, "one" is the first safe default, so "two" is passed over. A
    // "default" given as the text "true" is not a default, so "a", the first safe entry, is used.
    // "/" is slashes only and so skipped, which makes "force-app" first. "no array" still yields a
    // file, only one with no default, whereas parse_sfdx_project gives none for it.
    const std::vector<Case> cases = {
        {"unsafe default refused",
         R"({"packageDirectories":[{"path":"../x","default":true},{"path":"app"}]})",
         "app",
         {"../x"}},
        {"first default wins, every refused one listed",
         R"({"packageDirectories":[{"path":"a:b"},{"path":"one","default":true},)"
         R"({"path":"two","default":true},{"path":"/abs"}]})",
         "one",
         {"a:b", "/abs"}},
        {"spaces only skipped, surrounding spaces trimmed",
         R"({"packageDirectories":[{"path":"   "},{"path":" src "},{"path":"../y"},{"path":"../y"}]})",
         "src",
         {"../y"}},
        {"default must be a boolean",
         R"({"packageDirectories":[{"path":"a"},{"path":"b","default":"true"}]})",
         "a",
         {}},
        {"no array", R"({"packageDirectories":{"path":"a"}})", std::nullopt, {}},
        {"path not a string", R"({"packageDirectories":[{"path":3},{"path":"ok"}]})", "ok", {}},
        {"a default written ./x is the directory x",
         R"({"packageDirectories":[{"path":"./force-app"},{"path":"./a/../b"},)"
         R"({"path":"./pkg2/","default":true}]})",
         "pkg2",
         {"./a/../b"}},
        {"the first safe one normalised, a trailing slash removed",
         R"({"packageDirectories":[{"path":"/"},{"path":"force-app/"},{"path":"."}]})",
         "force-app",
         {}},
        // The CLI reads the top folder as a package directory.
        {"the top folder is one, however written",
         R"({"packageDirectories":[{"path":"./"},{"path":"force-app"}]})",
         ".",
         {}},
        // What the comparison reads, the branch writer reads: deeper than the JSON reader of CLI
        // answers goes, and a lone surrogate as JSON.parse takes it.
        {"nested deeper than five hundred and twelve",
         R"({"deep": )" + deep + R"(, "packageDirectories":[{"path":"app","default":true}]})",
         "app",
         {}},
        {"a lone surrogate escape",
         R"({"name": "\ud800", "packageDirectories":[{"path":"app"}]})",
         "app",
         {}},
    };
    // ASSERT ends the test at the first case that yields no file, because the checks after it
    // dereference that file.
    for (const Case& c : cases) {
        const auto file = parse_project_file(c.text);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->default_directory, c.default_directory) << c.name;
        EXPECT_EQ(file->directories.refused, c.refused) << c.name;
    }
    // Only bytes that are not JSON, or JSON whose root is not an object, give no file at all.
    EXPECT_FALSE(parse_project_file("packageDirectories"));
    EXPECT_FALSE(parse_project_file("[]"));
}

TEST(ParseProjectReplacements, AnArrayOfObjectsOrUnreadable) {
    // Builds a project whose one package directory is valid, so that only the replacements member
    // differs between cases.
    const auto with = [](std::string_view replacements) {
        return R"({"packageDirectories": [{"path": "force-app"}], "replacements": )" +
               std::string(replacements) + "}";
    };
    // An empty list with the unreadable flag set: what each case that the CLI could not read must
    // give.
    const ProjectReplacements unreadable{{}, true};
    struct Case {
        std::string what;
        std::string bytes;
        ProjectReplacements result;
    };
    // The expected entries hold the filename, the glob, the string to replace and a last flag. A
    // regexToReplace entry leaves the third field empty and sets the flag. null, an array of
    // arrays and bytes that are no project file all give an empty, readable result; an object, a
    // text, a number, a null entry or a non-text regex make the whole thing unreadable.
    const Case cases[] = {
        {"no replacements", project(R"({"path": "force-app"})"), {}},
        {"an empty array", with("[]"), {}},
        {"entries in file order; the value put in and its condition are not kept",
         with(R"([{"filename": "force-app/main/default/classes/A.cls", "stringToReplace": "{{U}}",
                   "replaceWithEnv": "U", "replaceWhenEnv": [{"env": "X", "value": "y"}]},
                  {"glob": "force-app/**/flows/*.flow-meta.xml", "regexToReplace": "%%.*%%",
                   "replaceWithFile": "values/id.txt"},
                  {"glob": "**/*.cls", "filename": "B.cls"},
                  {}])"),
         {{{"force-app/main/default/classes/A.cls", std::nullopt, "{{U}}", false},
           {std::nullopt, "force-app/**/flows/*.flow-meta.xml", std::nullopt, true},
           {"B.cls", "**/*.cls", std::nullopt, false},
           {}},
          false}},
        {"an object", with(R"({"filename": "A.cls", "stringToReplace": "x"})"), unreadable},
        {"a text", with(R"("A.cls")"), unreadable},
        {"a number", with("5"), unreadable},
        // As the CLI reads them: null replaces nothing, and an entry that is no object is passed
        // over, but for null, on which the CLI stops.
        {"null", with("null"), {}},
        {"entries that are no object are passed over",
         with(R"([5, {"filename": "A.cls"}, "B.cls", true, ["C.cls"], 1.5])"),
         {{{"A.cls", std::nullopt, std::nullopt, false}}, false}},
        {"an array of arrays", with(R"([["A.cls"]])"), {}},
        {"a null entry", with(R"([{"filename": "A.cls"}, null])"), unreadable},
        // The CLI ignores such a member: the entry names no file by it.
        {"a filename that is no text", with(R"([{"filename": 5}])"), {{{}}, false}},
        {"a glob of null",
         with(R"([{"glob": null, "filename": "A.cls"}])"),
         {{{"A.cls", std::nullopt, std::nullopt, false}}, false}},
        {"a regular expression that is no text",
         with(R"([{"glob": "*.cls", "regexToReplace": true}])"), unreadable},
        {"not a project file", "not json", {}},
    };
    // As in the other tables, each failure names its case.
    for (const Case& c : cases) {
        EXPECT_EQ(parse_project_replacements(c.bytes), c.result) << c.what;
    }
}

// The empty list gives kMissing with the ProjectFile kind. Three refused entries are shown whole,
// and a fourth turns into ", " followed by U+2026.
TEST(SfdxProjectTexts, RefusedListShowsThreeEntriesAndAnEllipsis) {
    EXPECT_EQ(no_safe_package_directory_error({}),
              (GitError{GitErrorKind::ProjectFile, std::string(kMissing)}));
    EXPECT_EQ(no_safe_package_directory_error(Dirs{"../a", "/b", "c:d"}).text(),
              std::string(kNoneSafe) + "../a, /b, c:d");
    EXPECT_EQ(no_safe_package_directory_error(Dirs{"../a", "../b", "../c", "../d"}).text(),
              std::string(kNoneSafe) + "../a, ../b, ../c, \u2026");
    // A refused path is the user's own text, named whole; control characters become spaces.
    EXPECT_EQ(refused_directory_list(Dirs{"/home/me/app", "C:\\force-app", "a\tb"}),
              "/home/me/app, C:\\force-app, a b");
    // The top folder, which the CLI reads as a package directory, is read as one, by the name ".".
    EXPECT_EQ(parse_sfdx_project(project(R"({"path": "."}, {"path": "app"}, {"path": "./"},
                                            {"path": ".\\."}, {"path": "/"}, {"path": "/."},
                                            {"path": "./.."})")),
              (PackageDirectories{{".", "app"}, {"/.", "./.."}}));
    // For the top folder no "./" is put in front, so its source root is the plain "main/default".
    EXPECT_EQ(join_main_default("."), "main/default");
    // The note shows the refused text as the user wrote it, backslash included.
    EXPECT_EQ(refused_directory_note("C:\\force-app"),
              "The package directory C:\\force-app of sfdx-project.json is not read: it is not a "
              "safe relative path.");
}

// tree reads the working tree (no ref) and head reads the last commit; both share one runner that
// runs the real git.
TEST(ReadPackageDirectories, ReadsTheWorkingTreeOrARef) {
    TestRepository repo;
    const auto runner = testing::real_runner();
    const RepositorySource tree{repo.root(), std::nullopt, runner};
    const RepositorySource head{repo.root(), "HEAD", runner};

    // Before any file is written the read fails with exactly the missing-project error.
    auto missing = read_package_directories(tree);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), no_safe_package_directory_error({}));

    // The file is committed so that head sees it. "app/" is normalised to "app"; "../out" is
    // refused, but with one accepted directory the read still succeeds.
    repo.write("sfdx-project.json", project(R"({"path": "app/"}, {"path": "../out"})"));
    repo.commit_all();
    auto read = read_package_directories(head);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, (PackageDirectories{{"app"}, {"../out"}}));

    // Written but not committed, so only the working-tree read sees it: four refused entries, of
    // which the text shows three and then an ellipsis.
    repo.write("sfdx-project.json", project(R"({"path": "/a"}, {"path": "/b"}, {"path": "/c"},
                                               {"path": "/d"})"));
    // With no safe directory the read fails with the ProjectFile kind rather than handing back an
    // empty accepted list.
    auto refused = read_package_directories(tree);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, GitErrorKind::ProjectFile);
    EXPECT_EQ(refused.error().text(), std::string(kNoneSafe) + "/a, /b, /c, \u2026");

    // A file that is there but unusable is never called missing.
    for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
             {"not json", "The source repository's sfdx-project.json is not a project file: it "
                          "is not a JSON object."},
             {"[1]", "The source repository's sfdx-project.json is not a project file: it is "
                     "not a JSON object."},
             {"{\"name\": \"x\"}",
              "The source repository's sfdx-project.json lists no package directories."}}) {
        // Text that is not JSON and an array root give the same "not a JSON object" text, and an
        // object without the array gets a text of its own; none of them is reported as missing.
        repo.write("sfdx-project.json", bytes);
        auto unusable = read_package_directories(tree);
        ASSERT_FALSE(unusable) << bytes;
        EXPECT_EQ(unusable.error(), (GitError{GitErrorKind::ProjectFile, text})) << bytes;
    }

    // A ref without the file reads as missing; a ref that names nothing says what git said.
    repo.git({"rm", "-q", "-f", "sfdx-project.json"});
    // Once the file's removal is committed, head has no file and reads as missing, just as the
    // working tree did.
    repo.commit_all("remove");
    EXPECT_EQ(read_package_directories(head).error(), no_safe_package_directory_error({}));
    // A ref git cannot resolve fails with CommandFailed, and the text carries git's own message,
    // which names the ref.
    auto unknown = read_package_directories(RepositorySource{repo.root(), "no-such-ref", runner});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, GitErrorKind::CommandFailed);
    EXPECT_NE(unknown.error().text(), kMissing);
    EXPECT_NE(unknown.error().text().find("no-such-ref"), std::string::npos)
        << unknown.error().text();
}

// One read gives both the directories and the replacements of the committed file.
TEST(ReadProjectFile, ReadsDirectoriesAndReplacementsAtOnce) {
    TestRepository repo;
    const RepositorySource head{repo.root(), "HEAD", testing::real_runner()};
    repo.write("sfdx-project.json",
               R"({"packageDirectories": [{"path": "app"}],
                   "replacements": [{"filename": "A.cls", "stringToReplace": "x"}]})");
    repo.commit_all();
    auto read = read_project_file(head);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->directories, (PackageDirectories{{"app"}, {}}));
    EXPECT_EQ(read->replacements,
              (ProjectReplacements{{{"A.cls", std::nullopt, "x", false}}, false}));
    // Replacements that cannot be read leave the directories readable.
    repo.write("sfdx-project.json",
               R"({"packageDirectories": [{"path": "app"}], "replacements": {}})");
    // replacements given as {} are unreadable, yet the read succeeds and the directories stay as
    // they were.
    repo.commit_all("unreadable");
    read = read_project_file(head);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->directories, (PackageDirectories{{"app"}, {}}));
    EXPECT_TRUE(read->replacements.unreadable);
}

// The texts name the side whose file it is; a deep or large file the CLI reads is read, and one
// beyond what is read at all says so.
TEST(ReadProjectFile, TextsNameTheSideAndLargeOrDeepFilesAreRead) {
    // Every error text in this test must name the target side.
    TestRepository repo;
    const RepositorySource tree{repo.root(), std::nullopt, testing::real_runner()};
    // Empty bytes stand for removing the file, since writing them would leave an empty file in
    // place. kProjectFileLimit + 1 spaces is one byte over the limit (16 << 20, the 16 MiB of the
    // text).
    const std::pair<std::string, std::string> unusable[] = {
        {"", "The target repository is not an SFDX project (missing sfdx-project.json)."},
        {"not json", "The target repository's sfdx-project.json is not a project file: it is not "
                     "a JSON object."},
        {"{\"name\": \"x\"}",
         "The target repository's sfdx-project.json lists no package directories."},
        {project(R"({"path": "../a"})"), "The target repository lists package directories, but "
                                         "none of them is a safe relative path: ../a"},
        {std::string(kProjectFileLimit + 1, ' '),
         "The target repository's sfdx-project.json is not read: it is larger than 16 MiB."},
    };
    // Each case writes over or removes the one file and then reads the working tree on the target
    // side.
    for (const auto& [bytes, text] : unusable) {
        if (bytes.empty()) {
            fs::remove(repo.root() / "sfdx-project.json");
        } else {
            repo.write("sfdx-project.json", bytes);
        }
        auto read = read_project_file(tree, ProjectSide::Target);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), (GitError{GitErrorKind::ProjectFile, text}));
    }
    // The missing-file text read from disk is the same text the error builder gives for the target
    // side.
    EXPECT_EQ(no_safe_package_directory_error({}, ProjectSide::Target).text(), unusable[0].second);

    // Over a mebibyte of other members, and a member nested two hundred deep beside the
    // directories and replacements.
    const std::string deep = std::string(200, '[') + "1" + std::string(200, ']');
    // 3 << 19 is 1,572,864 'x' bytes: over a mebibyte, yet well under the size limit. The 200-deep
    // value sits at the top, inside a directory entry and inside a replacement entry, and none of
    // them may change the result.
    const std::string large =
        R"({"plugins": {"text": ")" + std::string(std::size_t{3} << 19, 'x') + R"("},
            "deep": )" +
        deep + R"(, "packageDirectories": [{"path": "app", "x": )" + deep +
        R"(}], "replacements": [{"filename": "A.cls", "stringToReplace": "x", "y": )" + deep +
        "}]}";
    repo.write("sfdx-project.json", large);
    auto read = read_project_file(tree, ProjectSide::Source);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->directories, (PackageDirectories{{"app"}, {}}));
    EXPECT_EQ(read->replacements,
              (ProjectReplacements{{{"A.cls", std::nullopt, "x", false}}, false}));
    // parse_sfdx_project reads the same large, deep bytes to the same directories.
    EXPECT_EQ(parse_sfdx_project(large), (PackageDirectories{{"app"}, {}}));
}

// A folder in the project file's place, or a file the system refuses to read, is named for what
// it is, never as a missing file: on disk and at a ref, for either side.
TEST(ReadProjectFile, AFolderIsNotAMissingFile) {
    // Writing "sfdx-project.json/README" makes a folder at the project file's path, and committing
    // it puts the same folder at HEAD.
    TestRepository repo;
    const auto runner = testing::real_runner();
    const RepositorySource tree{repo.root(), std::nullopt, runner};
    const RepositorySource head{repo.root(), "HEAD", runner};
    repo.write("sfdx-project.json/README", "x");
    repo.commit_all();
    // Covers all four combinations of on disk or at a ref, source or target side; the streamed
    // text tells which one failed.
    for (const RepositorySource& source : {tree, head}) {
        for (const ProjectSide side : {ProjectSide::Source, ProjectSide::Target}) {
            const std::string name = side == ProjectSide::Target ? "target" : "source";
            EXPECT_EQ(read_project_file(source, side).error(),
                      (GitError{GitErrorKind::ProjectFile,
                                "The " + name +
                                    " repository's sfdx-project.json is a folder, not a project "
                                    "file."}))
                << name << (source.ref ? " at a ref" : " on disk");
        }
    }
}

// With every permission bit cleared, the working-tree read must report permission denied and not a
// missing file.
TEST(ReadProjectFile, AFileTheSystemRefusesToReadIsNamedWithTheReason) {
    TestRepository repo;
    const RepositorySource tree{repo.root(), std::nullopt, testing::real_runner()};
    repo.write("sfdx-project.json", project(R"({"path": "app"})"));
    fs::permissions(repo.root() / "sfdx-project.json", fs::perms::none);
    // Root can still open the file, in which case the refusal cannot be shown, so the test is
    // skipped.
    if (std::ifstream(repo.root() / "sfdx-project.json").is_open()) {
        GTEST_SKIP() << "the permission bits do not stop this user (root) from reading the file";
    }
    for (const ProjectSide side : {ProjectSide::Source, ProjectSide::Target}) {
        const std::string name = side == ProjectSide::Target ? "target" : "source";
        EXPECT_EQ(read_project_file(tree, side).error(),
                  (GitError{GitErrorKind::ProjectFile,
                            "The " + name +
                                " repository's sfdx-project.json cannot be read: permission "
                                "denied."}));
    }
}

// The scripted runner makes git fail to start, so the read reports GitUnusable and not a missing
// project file.
TEST(ReadPackageDirectories, AnUnusableGitIsNotAMissingFile) {
    TestRepository repo;
    const auto runner = std::make_shared<const GitRunner>(
        new_git_runner(std::make_shared<testing::ScriptedCommandRunner>(testing::start_failure())));
    auto read = read_package_directories(RepositorySource{repo.root(), "main", runner});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, GitErrorKind::GitUnusable);
}

// Runs only when the sample repository can be had, and reads it both from the clone's working tree
// and at "main".
TEST(ReadPackageDirectories, TheSampleProjectUsesForceApp) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const auto runner = testing::real_runner();
    // The empty optional is the working tree and {"main"} the ref; both must give force-app alone.
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        auto read = read_package_directories(RepositorySource{clone.root(), ref, runner});
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, (PackageDirectories{{"force-app"}, {}}));
    }
}

} // namespace
} // namespace wrenfold::git
