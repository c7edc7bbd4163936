/*
 * Exercises the git repository ports against real repositories that TestRepository makes in
 * scratch folders, running git through a LoggedRunner whose detailed log lets a test read back
 * each git run's arguments. The `target` helper builds endpoints for the branch-check cases, and
 * `git_runs` turns the log records into argument lists so tests can assert which git commands ran
 * or did not. The cases cover the shared runner's logging, the local-name stripping of remote
 * branch names, inspection of working trees and bare repositories, creation of a repository, and
 * the branch check of deployment targets.
 */
#include "assembly/git_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "git/git_test_support.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using git::testing::LoggedRunner;
using git::testing::setup_git;
using git::testing::TestRepository;

// Defaults to a local branch on remote "origin", so most cases give only a path, a name and
// whether the branch is to be created.
RepositoryEndpoint target(const fs::path& path, std::string name, bool create,
                          BranchKind kind = BranchKind::Local, std::string remote = "origin") {
    RepositoryEndpoint endpoint;
    endpoint.path = path.string();
    endpoint.branch.name = std::move(name);
    endpoint.branch.kind = kind;
    endpoint.branch.remote = std::move(remote);
    endpoint.branch.create = create;
    return endpoint;
}

// The arguments of every git run after the fixed prefix, read back from the detailed log.
std::vector<std::vector<std::string>> git_runs(const LoggedRunner& logged) {
    std::vector<std::vector<std::string>> runs;
    for (const auto& record : logged.cli_records()) {
        runs.push_back(record["argv"].get<std::vector<std::string>>());
    }
    return runs;
}

TEST(GitPorts, TheSharedRunnerRunsGitAndWritesToTheServersLog) {
    auto sink = std::make_shared<MemoryLogSink>();
    // The runner logs at Standard level into a memory sink, so the test can count the records a
    // single git run leaves.
    const auto runner = make_shared_git_runner(new_session_logger(sink, LogLevel::Standard));
    EXPECT_EQ(runner->program(), "git");
    EXPECT_TRUE(git::probe_git_version(*runner));
    // One version probe must leave exactly one record, and its command field must read "git
    // version".
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_NE(sink->lines()[0].find("\"command\":\"git version\""), std::string::npos);
}

TEST(GitPorts, FolderPrefixOfANewBranch) {
    struct Case {
        std::string name;
        BranchKind kind;
        std::string remote;
        std::string expected;
    };
    // Only a remote branch whose name starts with its remote and a slash is stripped:
    // "origin/team/x" keeps "team/x", while "origin" and "originfeature" lack the slash and stay
    // whole. "origin/" becomes empty, and a different remote or a local kind leaves the name as it
    // is.
    const std::vector<Case> cases = {
        {"origin/feature", BranchKind::Remote, "origin", "feature"},
        {"origin/team/x", BranchKind::Remote, "origin", "team/x"},
        {"origin", BranchKind::Remote, "origin", "origin"},
        {"originfeature", BranchKind::Remote, "origin", "originfeature"},
        {"origin/", BranchKind::Remote, "origin", ""},
        {"upstream/feature", BranchKind::Remote, "origin", "upstream/feature"},
        {"origin/feature", BranchKind::Local, "origin", "origin/feature"},
    };
    for (const auto& c : cases) {
        BranchSelection branch;
        branch.name = c.name;
        branch.kind = c.kind;
        branch.remote = c.remote;
        EXPECT_EQ(strip_folder_prefix(branch), c.expected) << c.name;
    }
}

TEST(GitPorts, InspectionFindsTheRootOfAWorkingTreeOrTakesABareFolderAsIs) {
    TestRepository repo;
    // The project file at the root is what makes the inspection below report sfdx_project as true.
    repo.write("sfdx-project.json", "{}");
    repo.write("force-app/main/default/x.txt", "x");
    repo.commit_all();
    const fs::path bare = repo.scratch() / "bare.git";
    fs::create_directories(bare);
    // A bare clone of the working repository carries its "main" branch, so the bare inspection can
    // expect "main" as current.
    setup_git(bare, {"clone", "-q", "--bare", repo.root().string(), bare.string()});

    LoggedRunner logged(LogLevel::Detailed);
    const auto inspect = make_git_repository_inspection_port(logged.runner);
    // Inspecting from a folder two levels below the root checks that the root is found upward
    // rather than taken from the given folder.
    auto inside = inspect((repo.root() / "force-app" / "main").string());
    ASSERT_TRUE(inside) << app_error_text(inside.error());
    EXPECT_TRUE(inside->sfdx_project);
    EXPECT_EQ(inside->current_branch, "main");
    ASSERT_EQ(inside->branches.size(), 1u);
    EXPECT_EQ(inside->branches[0].name, "main");
    EXPECT_TRUE(inside->branches[0].is_current);

    // Counting the runs first lets the loop below look only at the runs the bare inspection
    // caused.
    const std::size_t earlier_runs = git_runs(logged).size();
    auto of_bare = inspect(bare.string());
    ASSERT_TRUE(of_bare) << app_error_text(of_bare.error());
    EXPECT_EQ(of_bare->current_branch, "main");
    // No top-level query for a bare repository: its folder is the root.
    const auto runs = git_runs(logged);
    ASSERT_GT(runs.size(), earlier_runs);
    for (const auto& run : std::span(runs).subspan(earlier_runs)) {
        EXPECT_NE(run, (std::vector<std::string>{"rev-parse", "--show-toplevel"}));
    }

    // A path that does not exist fails with an Operation error whose text joins the
    // not-a-repository message and the path's absence.
    auto missing = inspect((repo.scratch() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              make_app_error(ErrorKind::Operation, "The selected path is not a git repository. The "
                                                   "path does not exist."));
}

TEST(GitPorts, InitialisationCreatesThenDescribesTheRepository) {
    TestRepository repo;
    const fs::path fresh = repo.scratch() / "fresh";
    fs::create_directories(fresh);
    LoggedRunner logged;
    const auto probe = make_git_repository_probe_port(logged.runner);
    // The probe accepts the empty folder but refuses one that is already a repository and one that
    // does not exist.
    EXPECT_TRUE(probe(fresh.string()));
    EXPECT_FALSE(probe(repo.root().string()));
    EXPECT_FALSE(probe((repo.scratch() / "missing").string()));

    const auto init = make_git_repository_init_port(logged.runner);
    auto created = init(fresh.string());
    ASSERT_TRUE(created) << app_error_text(created.error());
    // A repository without commits lists no branches, yet a current branch name is still reported;
    // with no project file, sfdx_project is false.
    EXPECT_TRUE(created->branches.empty());
    EXPECT_TRUE(created->current_branch.has_value());
    EXPECT_FALSE(created->sfdx_project);

    // A second initialisation of the same folder fails, and the probe then refuses the folder as
    // well.
    auto again = init(fresh.string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              make_app_error(ErrorKind::Operation,
                             "This location cannot be initialized as a git repository."));
    EXPECT_FALSE(probe(fresh.string()));
}

TEST(GitPorts, BranchCheckOfADeploymentTarget) {
    TestRepository repo;
    repo.write("a.txt", "a");
    repo.commit_all();
    const fs::path bare = repo.scratch() / "bare.git";
    fs::create_directories(bare);
    // An empty bare repository: every endpoint on it gets the bare-target text, whatever its
    // branch name or create flag.
    setup_git(bare, {"init", "-q", "--bare"});
    // The nested folder lets one case check that a target inside the working tree resolves to its
    // repository.
    fs::create_directories(repo.root() / "sub");

    LoggedRunner logged(LogLevel::Detailed);
    const auto check = make_git_branch_port(logged.runner);
    struct Case {
        RepositoryEndpoint endpoint;
        std::optional<std::string> answer;
    };
    // Each case expects nullopt when the branch can be used, or else the problem text. "bad..name"
    // and a blank name are refused only as names to create.
    const std::vector<Case> cases = {
        {target(repo.root(), "main", false), std::nullopt},
        {target(repo.root() / "sub", "new/feature", true), std::nullopt},
        {target(repo.root(), "bad..name", true), std::string(kInvalidNewBranchName)},
        {target(repo.root(), "   ", true), std::string(kInvalidNewBranchName)},
        // The name is not checked unless the branch is to be created.
        {target(repo.root(), "bad..name", false), std::nullopt},
        {target(bare, "main", false), std::string(kBareDeploymentTarget)},
        {target(bare, "bad..name", true), std::string(kBareDeploymentTarget)},
        {target(repo.root(), "origin/feature", true, BranchKind::Remote), std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = check(c.endpoint);
        ASSERT_TRUE(answer) << app_error_text(answer.error());
        EXPECT_EQ(*answer, c.answer) << c.endpoint.branch.name;
    }
    // A remote branch to create is checked under its local name.
    const auto runs = git_runs(logged);
    // The last case is the remote "origin/feature" to create, so the last git run must be the name
    // check of "feature".
    EXPECT_EQ(runs.back(), (std::vector<std::string>{"check-ref-format", "--branch", "feature"}));

    // A missing folder yields an Operation error rather than an answer, because the repository
    // lookup itself fails.
    auto missing = check(target(repo.scratch() / "missing", "main", true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Operation);
}

} // namespace
} // namespace wrenfold
