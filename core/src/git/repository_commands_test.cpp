#include "git/repository_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "git/listed_file_reader.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::finished;
using testing::LoggedRunner;
using testing::ScriptedCommandRunner;
using testing::setup_git;
using testing::start_failure;
using testing::TestRepository;
using testing::write_file;
using Args = std::vector<std::string>;

std::shared_ptr<const GitRunner>
scripted_runner(ProcessResult answer, std::optional<ProcessResult> version = std::nullopt) {
    return std::make_shared<const GitRunner>(new_git_runner(
        std::make_shared<ScriptedCommandRunner>(std::move(answer), std::move(version))));
}

std::string not_repository(std::string_view detail) {
    return sentence_with_detail(kNotRepositorySentence, detail);
}

TEST(RepositoryCommands, ValidationOfTheGivenPath) {
    TestRepository repo;
    const auto runner = testing::real_runner();
    testing::write_file(repo.scratch() / "plain.txt", "x");
    fs::create_directories(repo.scratch() / "empty");

    EXPECT_TRUE(validate_repository_path(*runner, repo.root()));
    EXPECT_TRUE(validate_repository_path(*runner, repo.root() / ".git"));

    struct Case {
        fs::path path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {repo.scratch() / "missing", not_repository("The path does not exist.")},
        {repo.scratch() / "plain.txt", not_repository("The path is a file, not a folder.")},
    };
    for (const auto& c : cases) {
        auto result = validate_repository_path(*runner, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, GitErrorKind::NotRepository);
        EXPECT_EQ(result.error().text(), c.message);
    }
    // A folder outside any repository: git's own reason follows, without the absolute path.
    auto outside = validate_repository_path(*runner, repo.scratch() / "empty");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, GitErrorKind::NotRepository);
    EXPECT_TRUE(outside.error().text().starts_with(std::string(kNotRepositorySentence) + " "))
        << outside.error().text();
    EXPECT_EQ(outside.error().text().find(repo.scratch().path().string()), std::string::npos);
}

// The one git run that finds a repository tells every folder apart as the three single queries
// did: the root of a working tree from any folder in it, a bare repository's own folder, and the
// texts of a folder git refuses.
TEST(RepositoryCommands, FindsARepositoryInOneRun) {
    TestRepository repo;
    LoggedRunner logged;
    const GitRunner& runner = *logged.runner;
    fs::create_directories(repo.root() / "sub" / "deeper");
    const fs::path bare = repo.scratch() / "bare.git";
    fs::create_directories(bare);
    setup_git(bare, {"init", "-q", "--bare"});
    // The runner asks git's version once in its life, before its first repository.
    ASSERT_EQ(git_floor_failure(runner), std::nullopt);
    for (const fs::path& folder : {repo.root(), repo.root() / "sub" / "deeper"}) {
        const std::size_t before = logged.cli_records().size();
        auto found = find_repository(runner, folder);
        ASSERT_TRUE(found) << found.error().text();
        EXPECT_FALSE(found->bare);
        EXPECT_TRUE(fs::equivalent(found->root, repo.root())) << folder;
        EXPECT_EQ(logged.cli_records().size(), before + 1);
    }
    auto found_bare = find_repository(runner, bare);
    ASSERT_TRUE(found_bare) << found_bare.error().text();
    EXPECT_TRUE(found_bare->bare);
    EXPECT_EQ(found_bare->root, bare);

    testing::write_file(repo.scratch() / "plain.txt", "x");
    fs::create_directories(repo.scratch() / "empty");
    struct Case {
        fs::path path;
        std::string starts; // the text, or how it starts when git's own reason follows
        bool whole;
    };
    const std::vector<Case> cases = {
        {repo.scratch() / "missing", not_repository("The path does not exist."), true},
        {repo.scratch() / "plain.txt", not_repository("The path is a file, not a folder."), true},
        {repo.scratch() / "empty", std::string(kNotRepositorySentence) + " ", false},
        // Its own git folder is a repository without a working tree: no root to commit in.
        {repo.root() / ".git",
         std::string(kNotRepositorySentence) + " fatal: this operation must be run in a work tree",
         true},
    };
    for (const Case& c : cases) {
        auto found = find_repository(runner, c.path);
        ASSERT_FALSE(found) << c.path;
        EXPECT_EQ(found.error().kind, GitErrorKind::NotRepository) << c.path;
        if (c.whole) {
            EXPECT_EQ(found.error().text(), c.starts);
        } else {
            EXPECT_TRUE(found.error().text().starts_with(c.starts)) << found.error().text();
        }
    }
}

// Git's refusal of a repository someone else owns, and a folder that cannot be read, keep their
// texts; a blank at the end of the folder's name stays.
TEST(RepositoryCommands, FindingKeepsTheRefusalTexts) {
    TestRepository repo;
    const auto runner = testing::real_runner();
    auto owned =
        find_repository(*scripted_runner(finished("",
                                                  "fatal: detected dubious ownership in repository "
                                                  "at '/r'\n",
                                                  128),
                                         finished("git version 2.39.5\n", "", 0)),
                        repo.root());
    ASSERT_FALSE(owned);
    EXPECT_EQ(owned.error().kind, GitErrorKind::NotRepository);
    EXPECT_NE(owned.error().text().find("detected dubious ownership"), std::string::npos)
        << owned.error().text();
    // The same from the real git, where the test may hand a repository to another user.
    const fs::path foreign = repo.scratch() / "foreign";
    fs::create_directories(foreign);
    setup_git(foreign, {"init", "-q"});
    const ProcessRunner plain;
    const std::vector<std::string> chown = {"chown", "-R", "65534", foreign.string()};
    if (auto given = plain.run(chown, std::nullopt, std::chrono::seconds(30), NeverCancelled{});
        given && given->exit_code == 0) {
        auto refused = find_repository(*runner, foreign);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, GitErrorKind::NotRepository);
        EXPECT_NE(refused.error().text().find("detected dubious ownership"), std::string::npos)
            << refused.error().text();
    }
    // Git reads nothing of a folder it may not list: the permission is named first.
    const fs::path closed = repo.scratch() / "closed";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::none);
    if (!platform::list_folder_entries(closed)) {
        auto refused = find_repository(*runner, closed);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().text().starts_with(
            not_repository("The folder cannot be read: permission denied.")))
            << refused.error().text();
    }
    fs::permissions(closed, fs::perms::owner_all);
    struct Case {
        std::string output;
        std::optional<std::string> root;
        bool bare = false;
    };
    const std::vector<Case> cases = {
        {".git\nfalse\n/r/x \n", "/r/x "},
        {"/r/x\ny/.git\nfalse\n/r/x\ny\n", "/r/x\ny"},
        {".\ntrue\n", repo.root().string(), true},
        {".git\nfalse\n\n", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = find_repository(*scripted_runner(finished(c.output, "", 0)), repo.root());
        if (c.root) {
            ASSERT_TRUE(found) << c.output;
            EXPECT_EQ(found->root.string(), *c.root);
            EXPECT_EQ(found->bare, c.bare);
        } else {
            ASSERT_FALSE(found) << c.output;
            EXPECT_EQ(found.error().text(), std::string(kNotRepositorySentence));
        }
    }
}

// On a disk that ignores letter case, each of two spellings of one name is told the other; a
// path alone in its spelling, and paths that only look alike, are left as they are.
TEST(RepositoryCommands, CaseTwinsOfAListingNameEachOther) {
    std::vector<ListedFile> files{{"classes/Dup.cls", {}},
                                  {"classes/dup.cls", {}},
                                  {"classes/Other.cls", {}},
                                  {"classes/Dup.cls-meta.xml", {}},
                                  {"classes/\xC3\x89t\xC3\xA9.cls", {}},
                                  {"classes/\xC3\xA9t\xC3\xA9.cls", {}}};
    mark_case_twins(files);
    std::vector<std::string> twins;
    for (const auto& file : files) {
        twins.push_back(file.case_twin);
    }
    EXPECT_EQ(twins, (std::vector<std::string>{"classes/dup.cls", "classes/Dup.cls", "", "",
                                               "classes/\xC3\xA9t\xC3\xA9.cls",
                                               "classes/\xC3\x89t\xC3\xA9.cls"}));
}

TEST(RepositoryCommands, MissingGitIsUnusableNotANonRepository) {
    TestRepository repo;
    const auto runner = scripted_runner(start_failure());
    const std::string unusable =
        "Git is not usable on this machine. Run 'git version' in a terminal and install or "
        "repair git until it prints a version. Could not start the git process.";
    auto validated = validate_repository_path(*runner, repo.root());
    ASSERT_FALSE(validated);
    EXPECT_EQ(validated.error(), (GitError{GitErrorKind::GitUnusable, unusable}));
    auto found = find_repository(*runner, repo.root());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, GitErrorKind::GitUnusable);
    EXPECT_FALSE(check_git_usable_at(*runner, repo.scratch().path()));

    EXPECT_EQ(map_git_run_error(make_git_run_error(GitRunErrorKind::TimedOut)),
              (GitError{GitErrorKind::CommandFailed, "The git command timed out."}));
    EXPECT_EQ(map_git_run_error(GitRunError{GitRunErrorKind::StartFailed, "  "}).text(),
              kGitUnusableSentence);
}

TEST(RepositoryCommands, BrokenGitAfterAFailedQueryIsUnusable) {
    // Every run fails with the stub text of missing developer tools; after the version asked
    // before the first repository, the probe after the failure is not even run.
    auto scripted = std::make_shared<ScriptedCommandRunner>(
        finished("", "xcrun: error: invalid active developer path\n", 1));
    const GitRunner runner = new_git_runner(scripted);
    TestRepository repo;
    auto validated = validate_repository_path(runner, repo.root());
    ASSERT_FALSE(validated);
    EXPECT_EQ(validated.error().kind, GitErrorKind::GitUnusable);
    EXPECT_EQ(validated.error().text(),
              std::string(kGitUnusableSentence) + " xcrun: error: invalid active developer path");
    ASSERT_EQ(scripted->commands().size(), 2u);
    EXPECT_EQ(scripted->commands()[0], (std::vector<std::string>{"git", "version"}));
}

// A git older than the floor is named by its version before any repository command runs (its
// first newer option would fail with a text of its own); one new enough is asked once per runner.
// A user who installs a newer git meanwhile is not told the old text again.
TEST(RepositoryCommands, AGitBelowTheFloorIsNamedBeforeAnyRepositoryCommand) {
    TestRepository repo;
    const auto validate_twice = [&](const std::string& version) {
        auto scripted = std::make_shared<ScriptedCommandRunner>(
            finished(".git\n", "", 0), finished("git version " + version + "\n", "", 0));
        const GitRunner runner = new_git_runner(scripted);
        auto first = validate_repository_path(runner, repo.root());
        auto second = validate_repository_path(runner, repo.root());
        std::vector<std::string> commands;
        for (const Args& command : scripted->commands()) {
            commands.push_back(command.at(1) == "version" ? "version" : command.at(4));
        }
        return std::tuple(first, second, commands);
    };
    const std::string too_old = "The git on PATH is version 2.25.1, and this needs git 2.30 or "
                                "later. Install a newer git, make it the first on PATH, and try "
                                "again.";
    const auto [old_first, old_second, old_commands] = validate_twice("2.25.1");
    EXPECT_EQ(old_first, std::unexpected(GitError{GitErrorKind::GitUnusable, too_old}));
    EXPECT_EQ(old_second, old_first);
    EXPECT_EQ(old_commands, (std::vector<std::string>{"version", "version"}));
    for (const std::string version : {"2.30.2", "2.39.5", "2.45.1.windows.1", "3.0"}) {
        SCOPED_TRACE(version);
        const auto [first, second, commands] = validate_twice(version);
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_EQ(commands, (std::vector<std::string>{"version", "rev-parse", "rev-parse"}));
    }
}

// Git ends its answer with one line feed; everything before it is the folder's name, blanks at
// its end included, or the repository chosen at "selectSource" could not be read afterwards.
TEST(RepositoryCommands, TopLevelKeepsTheBlanksOfTheFolderName) {
    for (const std::string name : {"repo ", " repo", "repo\t"}) {
        platform::ScratchFolder scratch;
        const fs::path folder = scratch.path() / name;
        fs::create_directories(folder / "sub");
        setup_git(folder, {"init", "-q"});
        auto top = find_repository(*testing::real_runner(), folder / "sub");
        ASSERT_TRUE(top) << top.error().text();
        EXPECT_EQ(top->root.filename().string(), name);
        EXPECT_TRUE(fs::equivalent(top->root, folder));
    }
}

TEST(RepositoryCommands, BranchLines) {
    const std::string output = "refs/heads/main\n"
                               "refs/heads/feature/x\r\n"
                               "refs/heads/\n"
                               "refs/heads/a\n"
                               "  refs/heads/padded  \n"
                               "refs/remotes/origin/HEAD\n"
                               "refs/remotes/origin/main\n"
                               "refs/remotes/origin/team/topic/y\n"
                               "refs/remotes/origin\n"
                               "refs/remotes//x\n"
                               "refs/remotes/up/\n"
                               "refs/tags/v1.0.0\n"
                               "short\n";
    const std::vector<GitBranch> expected = {
        {"main", std::nullopt, true},     {"feature/x", std::nullopt, false},
        {"a", std::nullopt, false},       {"padded", std::nullopt, false},
        {"origin/main", "origin", false}, {"origin/team/topic/y", "origin", false},
    };
    EXPECT_EQ(parse_branch_lines(output, "main"), expected);
    EXPECT_FALSE(parse_branch_lines(output, std::nullopt)[0].current);
    // A remote branch never counts as the current one, even with an equal name.
    EXPECT_FALSE(parse_branch_lines("refs/remotes/origin/main\n", "origin/main")[0].current);
}

// The one reader of an "ls-files --stage" entry, tagged ("-t", "-v") or not: the head's three
// fields are checked, and the path is everything after the first tab, tabs and blanks included.
TEST(RepositoryCommands, IndexListingLines) {
    const std::string sha1(40, 'a');
    const std::string sha256 = std::string(63, '0') + "f";
    struct Case {
        std::string line;
        bool tagged;
        std::optional<std::tuple<char, std::string, std::string, int, std::string>> expected;
    };
    const std::vector<Case> cases = {
        {"100644 " + sha1 + " 0\tforce-app/A.cls", false,
         std::tuple{'\0', "100644", sha1, 0, "force-app/A.cls"}},
        {"H 100755 " + sha256 + " 0\tbin/run", true,
         std::tuple{'H', "100755", sha256, 0, "bin/run"}},
        {"S 160000 " + sha1 + " 0\tsub", true, std::tuple{'S', "160000", sha1, 0, "sub"}},
        {"h 100644 " + sha1 + " 2\ta b\tc", true, std::tuple{'h', "100644", sha1, 2, "a b\tc"}},
        {"C 100644 " + sha1 + " 0\tx", true, std::tuple{'C', "100644", sha1, 0, "x"}},
        {"? untracked.cls", true, std::nullopt},
        {"H 100644 " + sha1 + " 0\tx", false, std::nullopt},          // a tag where none is asked
        {"100644 " + sha1 + " 0\tx", true, std::nullopt},             // no tag where one is asked
        {"H 100644 " + sha1 + " 0 x", true, std::nullopt},            // no tab
        {"H 100644 " + sha1 + " 0\t", true, std::nullopt},            // no path
        {"H 10064 " + sha1 + " 0\tx", true, std::nullopt},            // short mode
        {"H 100648 " + sha1 + " 0\tx", true, std::nullopt},           // not octal
        {"H 100644 " + sha1.substr(1) + " 0\tx", true, std::nullopt}, // short id
        {"H 100644 " + std::string(40, 'A') + " 0\tx", true, std::nullopt},
        {"H 100644 " + sha1 + " 4\tx", true, std::nullopt}, // no such stage
        {"H 100644 " + sha1 + "\tx", true, std::nullopt},   // no stage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_index_listing_line(c.line, c.tagged);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(std::tuple(parsed->tag, std::string(parsed->mode),
                                 std::string(parsed->object), parsed->stage,
                                 std::string(parsed->path)),
                      *c.expected);
        }
    }
}

TEST(RepositoryCommands, InspectionOfARepository) {
    TestRepository repo;
    const auto runner = testing::real_runner();
    {
        // A fresh repository: the branch exists only as HEAD's target.
        auto fresh = inspect_repository(runner, repo.root());
        ASSERT_TRUE(fresh) << fresh.error().text();
        EXPECT_EQ(fresh->current_branch, "main");
        EXPECT_TRUE(fresh->branches.empty());
        EXPECT_FALSE(fresh->has_project_file);
    }
    repo.write("sfdx-project.json", "{}");
    repo.commit_all();
    repo.git({"branch", "feature/one"});
    repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});

    auto inspected = inspect_repository(runner, repo.root());
    ASSERT_TRUE(inspected) << inspected.error().text();
    EXPECT_EQ(inspected->current_branch, "main");
    EXPECT_TRUE(inspected->has_project_file);
    const std::vector<GitBranch> expected = {
        {"feature/one", std::nullopt, false},
        {"main", std::nullopt, true},
        {"origin/main", "origin", false},
    };
    EXPECT_EQ(inspected->branches, expected);

    // Detached: no current branch, and the project file is read from the commit, so a file
    // that exists only on disk does not count.
    repo.git({"rm", "-q", "sfdx-project.json"});
    repo.commit_all("drop project");
    repo.write("sfdx-project.json", "{}");
    repo.git({"checkout", "-q", "--detach"});
    auto detached = inspect_repository(runner, repo.root());
    ASSERT_TRUE(detached) << detached.error().text();
    EXPECT_EQ(detached->current_branch, std::nullopt);
    EXPECT_FALSE(detached->has_project_file);
    for (const auto& branch : detached->branches) {
        EXPECT_FALSE(branch.current) << branch.name;
    }

    auto missing = inspect_repository(runner, repo.scratch() / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, GitErrorKind::NotRepository);
}

TEST(RepositoryCommands, BranchNames) {
    TestRepository repo;
    LoggedRunner logged;
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"feature/new", true}, {"main", true},       {"bad..name", false}, {"-leading", false},
        {"ends.lock", false},  {"has space", false}, {"   ", false},       {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_branch_name(*logged.runner, repo.root(), c.name), c.valid) << c.name;
    }
    // Blank names and names git would read as options never reach git.
    EXPECT_EQ(logged.cli_records().size(), cases.size() - 3);
}

TEST(RepositoryCommands, WhereARepositoryMayBeCreated) {
    TestRepository repo;
    const fs::path scratch = repo.scratch().path();
    fs::create_directories(repo.root() / "inside");
    fs::create_directories(scratch / "free" / "nested");
    const fs::path bare = scratch / "bare";
    fs::create_directories(bare / "objects");
    fs::create_directories(bare / "refs");
    write_file(bare / "HEAD", "ref: refs/heads/main\n");
    fs::create_directories(bare / "below");
    write_file(scratch / "gitfile" / ".git", "gitdir: elsewhere\n");
    write_file(scratch / "a-file", "x");
    fs::create_directory_symlink(repo.root() / "inside", scratch / "link-into-repo");

    struct Case {
        fs::path path;
        bool outside;
    };
    const std::vector<Case> cases = {
        {scratch / "free", true},
        {scratch / "free" / "nested", true},
        {repo.root(), false},
        {repo.root() / "inside", false},
        {bare / "below", false},
        {scratch / "gitfile", false},
        {scratch / "missing", false},
        {scratch / "a-file", false},
        {scratch / "link-into-repo", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_outside_any_repository(c.path), c.outside) << c.path;
        if (!c.outside) {
            auto refused = init_repository(*testing::real_runner(), c.path);
            ASSERT_FALSE(refused) << c.path;
            EXPECT_EQ(refused.error(), (GitError{GitErrorKind::CannotInitialize,
                                                 std::string(kCannotInitializeText)}));
        }
    }
    EXPECT_TRUE(check_git_usable_at(*testing::real_runner(), scratch / "free"));
    EXPECT_FALSE(check_git_usable_at(*testing::real_runner(), repo.root()));

    ASSERT_TRUE(init_repository(*testing::real_runner(), scratch / "free" / "nested"));
    EXPECT_TRUE(fs::is_directory(scratch / "free" / "nested" / ".git"));
    EXPECT_FALSE(is_outside_any_repository(scratch / "free" / "nested"));
}

TEST(RepositoryCommands, InitialisationThatGitRefusesOrFakes) {
    TestRepository repo;
    const fs::path target = repo.scratch() / "target";
    fs::create_directories(target);
    // git claims success without creating anything.
    auto faked = init_repository(*scripted_runner(finished("Initialized", "", 0)), target);
    ASSERT_FALSE(faked);
    EXPECT_EQ(faked.error(),
              (GitError{GitErrorKind::CannotInitialize,
                        "git reported success but did not create a repository at this "
                        "location."}));
    // git fails and then does not even start for the probe.
    auto broken = init_repository(*scripted_runner(start_failure()), target);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, GitErrorKind::GitUnusable);
    // git fails but works: its own message is the whole message, never empty.
    auto refused = init_repository(
        *scripted_runner(finished("", "", 1), finished("git version 2.39.5\n", "", 0)), target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (GitError{GitErrorKind::CommandFailed, "git exited with code 1."}));
}

TEST(RepositoryCommands, WorkingTreeListingKeepsOnlyFilesOnDisk) {
    TestRepository repo;
    repo.write("force-app/main/default/classes/A.cls", "a");
    repo.write("force-app/main/default/classes/Gone.cls", "g");
    repo.write("force-app/main/default/classes/Conflict.cls", "base\n");
    repo.write("force-app/main/default/classes/*.cls", "literal star");
    repo.write("docs/readme.md", "r");
    repo.write(".gitignore", "*.log\n");
    fs::create_symlink("A.cls", repo.root() / "force-app/main/default/classes/Link.cls");
    repo.commit_all();
    // A conflicted file is listed once per stage by the index.
    repo.git({"checkout", "-q", "-b", "other"});
    repo.write("force-app/main/default/classes/Conflict.cls", "other\n");
    repo.commit_all();
    repo.git({"checkout", "-q", "main"});
    repo.write("force-app/main/default/classes/Conflict.cls", "mine\n");
    repo.commit_all();
    setup_git(repo.root(), {"merge", "-q", "other"}, true); // conflicts on purpose
    fs::remove(repo.root() / "force-app/main/default/classes/Gone.cls");
    repo.write("force-app/main/default/classes/New.cls", "untracked");
    repo.write("force-app/main/default/classes/debug.log", "ignored");

    const RepositorySource disk =
        new_repository_source(repo.root().string(), {}, testing::real_runner());
    auto files = list_repository_files(disk, "force-app/main/default/classes");
    ASSERT_TRUE(files) << files.error().text();
    std::sort(files->begin(), files->end());
    EXPECT_EQ(*files,
              (Args{"force-app/main/default/classes/*.cls", "force-app/main/default/classes/A.cls",
                    "force-app/main/default/classes/Conflict.cls",
                    "force-app/main/default/classes/New.cls"}));
    // The pathspec is literal: "*" matches only the file of that name.
    auto star = list_repository_files(disk, "force-app/main/default/classes/*.cls");
    ASSERT_TRUE(star);
    EXPECT_EQ(*star, (Args{"force-app/main/default/classes/*.cls"}));
    auto all = list_repository_files(disk, "");
    ASSERT_TRUE(all);
    EXPECT_NE(std::find(all->begin(), all->end(), "docs/readme.md"), all->end());

    // From a ref: every file git has, nothing from disk; a stored link is no file there either.
    const RepositorySource head =
        new_repository_source(repo.root().string(), "HEAD", testing::real_runner());
    auto tree = list_repository_files(head, "force-app/main/default/classes");
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree,
              (Args{"force-app/main/default/classes/*.cls", "force-app/main/default/classes/A.cls",
                    "force-app/main/default/classes/Conflict.cls",
                    "force-app/main/default/classes/Gone.cls"}));
    auto unknown = list_repository_files(
        new_repository_source(repo.root().string(), "no-such-branch", testing::real_runner()), "");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, GitErrorKind::CommandFailed);
    EXPECT_FALSE(unknown.error().text().empty());
}

// A repository inside the project that was never added is one untracked folder to git, printed
// with a trailing "/": passed over, as git passes over its files. A committed submodule stays
// passed over too, in the working tree and at a ref.
TEST(RepositoryCommands, NestedRepositoriesAreNoFilesOfTheListing) {
    TestRepository repo;
    repo.write("force-app/main/default/classes/A.cls", "a");
    const fs::path module = repo.root() / "force-app/main/default/classes/module";
    write_file(module / "Inner.cls", "inner");
    setup_git(module, {"init", "-q", "-b", "main"});
    setup_git(module, {"add", "-A"});
    setup_git(module, {"commit", "-q", "--no-gpg-sign", "-m", "inner"});
    std::string module_commit = setup_git(module, {"rev-parse", "HEAD"});
    module_commit.pop_back();
    repo.git({"add", "force-app/main/default/classes/A.cls"});
    repo.git({"update-index", "--add", "--cacheinfo",
              "160000," + module_commit + ",force-app/main/default/classes/module"});
    repo.git({"commit", "-q", "--no-gpg-sign", "-m", "with a submodule"});
    const fs::path vendored = repo.root() / "force-app/main/default/classes/lib";
    write_file(vendored / "Vendored.cls", "vendored");
    setup_git(vendored, {"init", "-q", "-b", "main"});
    repo.write("force-app/main/default/classes/New.cls", "untracked");

    const auto disk = new_repository_source(repo.root().string(), {}, testing::real_runner());
    auto listed = list_repository_files(disk, "force-app");
    ASSERT_TRUE(listed) << listed.error().text();
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (Args{"force-app/main/default/classes/A.cls",
                             "force-app/main/default/classes/New.cls"}));
    auto at_ref = list_repository_files(
        new_repository_source(repo.root().string(), "main", testing::real_runner()), "force-app");
    ASSERT_TRUE(at_ref) << at_ref.error().text();
    EXPECT_EQ(*at_ref, (Args{"force-app/main/default/classes/A.cls"}));
}

// The working tree's files are looked up below the repository's folder a name at a time: a file
// whose path, with the root's in front, is longer than the system takes in one piece is listed
// and read like any other. A file the index names that cannot be looked at stops the listing
// with a text naming it, never left out without a word.
TEST(RepositoryCommands, WorkingTreeFilesAreLookedUpBelowTheRootWhateverTheLengthOfItsPath) {
    TestRepository repo;
    const std::string deep = testing::deep_folder("force-app/main/default/classes/", 4060);
    repo.commit_through_index({{deep + "LongPath.cls", "long"}, {"force-app/Short.cls", "short"}});
    const auto whole = platform::status_no_follow(repo.root() / (deep + "LongPath.cls"));
    ASSERT_FALSE(whole) << "the test needs a path the system refuses in one piece";

    const auto disk = new_repository_source(repo.root().string(), {}, testing::real_runner());
    auto listed = list_repository_files(disk, "force-app");
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, (Args{"force-app/Short.cls", deep + "LongPath.cls"}));
    EXPECT_EQ(read_repository_file(disk, deep + "LongPath.cls"), "long");

    // No file system holds a name of 300 bytes: the index names a file that cannot be looked at.
    const std::string unchecked = "force-app/" + std::string(300, 'n') + ".cls";
    write_file(repo.scratch() / "empty", "");
    std::string blob = repo.git({"hash-object", "-w", (repo.scratch() / "empty").string()});
    blob.pop_back();
    repo.git({"update-index", "--add", "--cacheinfo", "100644," + blob + "," + unchecked});
    auto stopped = list_repository_files(disk, "force-app");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), (GitError{GitErrorKind::Io, "Could not check the repository file " +
                                                               unchecked + ": invalid filename"}));
}

// A sparse checkout of patterns may keep the project file off the disk: the working tree reads it
// from the index, as the branch holds it. Deleted by the user, it is missing.
TEST(RepositoryCommands, AProjectFileASparseCheckoutKeepsOffTheDiskIsReadFromTheIndex) {
    TestRepository repo;
    repo.write("sfdx-project.json", "the project");
    repo.write("kept/in.txt", "in");
    repo.commit_all();
    repo.git({"config", "core.sparseCheckout", "true"});
    testing::write_file(repo.root() / ".git/info/sparse-checkout", "/kept/\n");
    repo.git({"read-tree", "-mu", "HEAD"});
    ASSERT_FALSE(fs::exists(repo.root() / "sfdx-project.json"));

    const auto disk = new_repository_source(repo.root().string(), {}, testing::real_runner());
    EXPECT_EQ(read_repository_file(disk, "sfdx-project.json"), "the project");
    EXPECT_EQ(read_repository_file(disk, "kept/in.txt"), "in");
    // Without the flag the file is one the user deleted.
    repo.git({"update-index", "--no-skip-worktree", "--", "sfdx-project.json"});
    const GitError missing{GitErrorKind::FileMissing, std::string(kFileMissingText)};
    EXPECT_EQ(read_repository_file(disk, "sfdx-project.json"), std::unexpected(missing));
}

TEST(RepositoryCommands, ReadingFiles) {
    TestRepository repo;
    repo.write("sfdx-project.json", "committed");
    repo.write("dir/file.txt", "x");
    repo.commit_all();
    repo.write("sfdx-project.json", "on disk");
    fs::create_symlink("sfdx-project.json", repo.root() / "link.json");

    const auto runner = testing::real_runner();
    const auto disk = new_repository_source(repo.root().string(), {}, runner);
    const auto head = new_repository_source(repo.root().string(), "main", runner);
    EXPECT_EQ(read_repository_file(disk, "sfdx-project.json"), "on disk");
    EXPECT_EQ(read_repository_file(head, "sfdx-project.json"), "committed");

    const GitError missing{GitErrorKind::FileMissing, std::string(kFileMissingText)};
    EXPECT_EQ(read_repository_file(disk, "nope.json").error(), missing);
    EXPECT_EQ(read_repository_file(head, "nope.json").error(), missing);
    EXPECT_EQ(read_repository_file(disk, "link.json").error(),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this metadata path is not a regular file: "
                        "link.json"}));
    EXPECT_EQ(read_repository_file(disk, "dir").error().kind, GitErrorKind::UnsafePath);
    // A file that is no metadata (the project file, a .forceignore) is not called a metadata path.
    EXPECT_EQ(read_repository_file(disk, "link.json", RepositoryFileRole::Other).error(),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this path is not a regular file: link.json"}));

    // At a ref, a folder is no file (not the text of its tree listing), and a stored link is not
    // read as a file whose text is where it points.
    repo.git({"add", "link.json"});
    repo.git({"commit", "-q", "--no-gpg-sign", "-m", "link"});
    EXPECT_EQ(read_repository_file(head, "dir").error(), missing);
    EXPECT_EQ(read_repository_file(head, "dir/file.txt"), "x");
    EXPECT_EQ(read_repository_file(head, "link.json").error(),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this metadata path is not a regular file: "
                        "link.json"}));

    // A FIFO where the index has a file is no file to read, and never holds the read.
    fs::remove(repo.root() / "dir/file.txt");
    ASSERT_TRUE(ProcessRunner().run(
        std::vector<std::string>{"mkfifo", (repo.root() / "dir/file.txt").string()}, std::nullopt,
        std::chrono::seconds(10), NeverCancelled{}));
    EXPECT_EQ(read_repository_file(disk, "dir/file.txt").error(),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this metadata path is not a regular file: "
                        "dir/file.txt"}));

    // A ref that git would take as an option never reaches git.
    LoggedRunner logged;
    const fs::path written = repo.scratch() / "written";
    const auto hostile =
        new_repository_source(repo.root().string(), "--output=" + written.string(), logged.runner);
    EXPECT_EQ(read_repository_file(hostile, "sfdx-project.json").error(),
              (GitError{GitErrorKind::CommandFailed,
                        "The selected branch is not a valid git reference."}));
    EXPECT_FALSE(list_repository_files(hostile, ""));
    // Nor does a NUL byte, which no command line holds: it is an invalid branch, not a git that
    // does not work.
    const auto with_nul =
        new_repository_source(repo.root().string(), std::string("main\0x", 6), logged.runner);
    EXPECT_EQ(read_repository_file(with_nul, "sfdx-project.json").error().text(),
              "The selected branch is not a valid git reference.");
    EXPECT_EQ(list_repository_files(with_nul, "").error().text(),
              "The selected branch is not a valid git reference.");
    EXPECT_EQ(check_branch_name(*logged.runner, repo.root(), std::string("new\0x", 5)), false);
    EXPECT_TRUE(logged.cli_records().empty());
    EXPECT_FALSE(fs::exists(written));
}

TEST(RepositoryCommands, BinaryContentAndNamesComeBackByteForByte) {
    TestRepository repo;
    const std::string binary("\x89PNG\r\n\x1a\n\x00\xff\xfe\x80", 12);
    const std::string odd_name = "static/\xe9t\xe9.bin"; // Latin-1, not UTF-8
    repo.write(odd_name, binary);
    repo.commit_all();

    const auto runner = testing::real_runner();
    for (const auto& source : {new_repository_source(repo.root().string(), "HEAD", runner),
                               new_repository_source(repo.root().string(), {}, runner)}) {
        auto listed = list_repository_files(source, "static");
        ASSERT_TRUE(listed) << listed.error().text();
        EXPECT_EQ(*listed, (Args{odd_name}));
        auto content = read_repository_file(source, odd_name);
        ASSERT_TRUE(content) << content.error().text();
        EXPECT_EQ(*content, binary);
    }
}

// A file too large to keep is the command's failure, from a ref and from the working tree alike;
// it never reads as git being unusable, nor as a missing file.
TEST(RepositoryCommands, FilesBeyondTheCaptureLimitFailTheCommand) {
    TestRepository repo;
    repo.write("small.txt", "x");
    repo.commit_all();
    { std::ofstream grow(repo.root() / "big.bin", std::ios::binary); }
    fs::resize_file(repo.root() / "big.bin", kRepositoryFileLimit + 1); // sparse: no disk used
    const GitError too_large{GitErrorKind::CommandFailed,
                             "The repository file is larger than 67108864 bytes and was not "
                             "read: big.bin"};

    const auto disk = new_repository_source(repo.root().string(), {}, testing::real_runner());
    EXPECT_EQ(read_repository_file(disk, "big.bin").error(), too_large);

    const auto overflowing = scripted_runner(testing::capture_overflow());
    const auto ref = new_repository_source("/r", "main", overflowing);
    EXPECT_EQ(read_listed_blob(ref, "big.bin").error(), too_large);
    EXPECT_TRUE(is_unreadable_file_error(too_large));
    auto listed = list_repository_files(ref, "");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, GitErrorKind::CommandFailed);
    EXPECT_FALSE(listed.error().text().starts_with(kGitUnusableSentence)) << listed.error().text();
}

// A link committed to the repository stands for its own text in a ref and for nothing on disk:
// neither a link to a file nor a link standing for a folder on the way lets a read, or a
// listing, show what lies outside the repository.
TEST(RepositoryCommands, TrackedLinksNeverShowOutsideContent) {
    TestRepository repo;
    const fs::path outside = repo.scratch() / "outside";
    write_file(outside / "secret.cls", "SECRET");
    fs::create_directories(repo.root() / "force-app");
    fs::create_directory_symlink(outside, repo.root() / "force-app" / "classes");
    fs::create_symlink(outside / "secret.cls", repo.root() / "force-app" / "Link.cls");
    repo.write("force-app/Own.cls", "own");
    repo.commit_all();

    const auto runner = testing::real_runner();
    const auto disk = new_repository_source(repo.root().string(), {}, runner);
    const auto head = new_repository_source(repo.root().string(), "HEAD", runner);
    for (const std::string path : {"force-app/classes/secret.cls", "force-app/Link.cls"}) {
        auto read = read_repository_file(disk, path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().kind, GitErrorKind::UnsafePath) << path;
        auto from_ref = read_repository_file(head, path);
        if (from_ref) {
            EXPECT_EQ(from_ref->find("SECRET"), std::string::npos) << path;
        }
    }
    auto listed = list_repository_files(disk, "force-app");
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(*listed, (Args{"force-app/Own.cls"}));
    EXPECT_EQ(read_repository_file(disk, "force-app/Own.cls"), "own");
}

// A listed file is executable as git would commit it: at a ref by its entry's mode; in the
// working tree by the execute bit on disk where core.fileMode holds (an untracked file's too),
// else by its index entry's mode, an untracked file never.
TEST(RepositoryCommands, TheListingTellsTheFilesGitCommitsExecutable) {
    TestRepository repo;
    repo.write("app/Tool.cls", "tool");
    repo.write("app/Plain.cls", "plain");
    repo.write("app/Kept.cls", "kept");
    repo.git({"add", "-A"});
    repo.git({"update-index", "--chmod=+x", "app/Tool.cls", "app/Kept.cls"});
    repo.git({"commit", "-q", "--no-gpg-sign", "-m", "modes"});
    const auto set_executable = [&](const std::string& path, bool executable) {
        fs::permissions(repo.root() / path, fs::perms::owner_exec | fs::perms::group_exec,
                        executable ? fs::perm_options::add : fs::perm_options::remove);
    };
    set_executable("app/Tool.cls", true);
    set_executable("app/Kept.cls", false); // as a checkout on a disk without the bit leaves it
    set_executable("app/Plain.cls", true);
    repo.write("app/NewTool.cls", "new tool");
    set_executable("app/NewTool.cls", true);
    repo.write("app/New.cls", "new");
    const auto executables = [&](std::optional<std::string> ref) {
        const RepositorySource source{repo.root(), std::move(ref), testing::real_runner()};
        auto listed = list_repository_entries(source, "app");
        EXPECT_TRUE(listed) << listed.error().text();
        Args names;
        for (const ListedFile& file : listed.value_or(std::vector<ListedFile>{})) {
            if (file.executable) {
                names.push_back(file.path);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(executables("HEAD"), (Args{"app/Kept.cls", "app/Tool.cls"}));
    EXPECT_EQ(executables(std::nullopt),
              (Args{"app/NewTool.cls", "app/Plain.cls", "app/Tool.cls"}));
    repo.git({"config", "core.fileMode", "false"});
    EXPECT_EQ(executables(std::nullopt), (Args{"app/Kept.cls", "app/Tool.cls"}));
}

} // namespace
} // namespace wrenfold::git

namespace wrenfold::git {
namespace {

// A file a sparse checkout keeps off the disk is the branch's all the same: the working tree's
// listing names it with its index blob, and the reader reads it from there.
TEST(RepositoryCommands, AFileOutsideASparseCheckoutIsListedAndReadFromTheIndex) {
    TestRepository repo;
    repo.write("in/A.cls", "a");
    repo.write("out/card/card.js", "card");
    repo.commit_all();
    repo.git({"sparse-checkout", "set", "in"});
    ASSERT_FALSE(fs::exists(repo.root() / "out"));
    fs::remove(repo.root() / "in/A.cls"); // gone, not sparse: left out
    const RepositorySource tree{repo.root(), std::nullopt, testing::real_runner()};
    auto listed = list_repository_entries(tree, "");
    ASSERT_TRUE(listed) << listed.error().text();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().path, "out/card/card.js");
    EXPECT_EQ(listed->front().object_id,
              repo.git({"rev-parse", ":out/card/card.js"}).substr(0, 40));
    ListedFileReader reader(tree);
    auto read = reader.read(listed->front());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, "card");
}

} // namespace
} // namespace wrenfold::git
