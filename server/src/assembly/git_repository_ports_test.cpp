/*
 * Checks the git-backed repository ports against real repositories built on disk by
 * TestRepository, with git run through a LoggedRunner. Each test builds a repository, makes a port
 * from the runner, calls it, and checks the answer. Many tests also check the git argument lists
 * read back from the runner's log. That lets them pin down how many git runs a call makes and
 * which ones. Tests that count runs first save the record count and then look only at the records
 * made after it. The helpers build endpoints, pull argv lists from the log, reduce a listing to
 * its names, wait for a folder to empty, and hold executor jobs so the timing of a worktree
 * removal can be seen.
 */
#include "assembly/git_repository_ports.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "assembly/repository_documents.h"
#include "platform/file_status.h"
#include "support/git_repository.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using git::testing::LoggedRunner;
using git::testing::setup_git;
using git::testing::TestRepository;

// Fills only the path and the branch fields of an endpoint, so every other field keeps its
// default. By default the branch is local and its remote is "origin", which the remote-branch
// cases rely on.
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
    // Records come back in run order, so an index taken before a call marks where that call's runs
    // begin in the returned vector.
    for (const auto& record : logged.cli_records()) {
        runs.push_back(record["argv"].get<std::vector<std::string>>());
    }
    return runs;
}

// At LogLevel::Standard the version probe must add exactly one line to the sink. That line must
// carry the command as a JSON "command" field with the text "git version".
TEST(GitRepositoryPorts, TheSharedRunnerRunsGitAndWritesToTheServersLog) {
    auto sink = std::make_shared<MemoryLogSink>();
    const auto runner = make_shared_git_runner(new_session_logger(sink, LogLevel::Standard));
    EXPECT_EQ(runner->program(), "git");
    EXPECT_TRUE(git::probe_git_version(*runner));
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_NE(sink->lines()[0].find("\"command\":\"git version\""), std::string::npos);
}

TEST(GitRepositoryPorts, FolderPrefixOfANewBranch) {
    struct Case {
        std::string name;
        BranchKind kind;
        std::string remote;
        std::string expected;
    };
    // For a remote branch, only a leading "<remote>/" is stripped: "origin/team/x" gives "team/x".
    // "originfeature" and "origin" have no separator and are kept whole, and "origin/" leaves an
    // empty name. Another remote's prefix, or any local branch, is kept as written.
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
        // The case name is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(strip_folder_prefix(branch), c.expected) << c.name;
    }
}

TEST(GitRepositoryPorts, InspectionFindsTheRootOfAWorkingTreeOrTakesABareFolderAsIs) {
    TestRepository repo;
    repo.write("sfdx-project.json", "{}");
    repo.write("force-app/main/default/x.txt", "x");
    repo.commit_all();
    const fs::path bare = repo.scratch() / "bare.git";
    fs::create_directories(bare);
    // The bare clone lives under scratch, outside the working tree, so inspecting it cannot climb
    // into the test repository.
    setup_git(bare, {"clone", "-q", "--bare", repo.root().string(), bare.string()});

    LoggedRunner logged(LogLevel::Detailed);
    const auto inspect = make_git_repository_inspection_port(logged.runner);
    // The only branch is main, committed once, so the listing holds exactly one entry and it is
    // the current one.
    auto inside = inspect((repo.root() / "force-app" / "main").string());
    ASSERT_TRUE(inside) << app_error_text(inside.error());
    EXPECT_TRUE(inside->sfdx_project);
    EXPECT_EQ(inside->current_branch, "main");
    ASSERT_EQ(inside->branches.size(), 1u);
    EXPECT_EQ(inside->branches[0].name, "main");
    EXPECT_TRUE(inside->branches[0].is_current);

    // Run count before the bare inspection, so the loop below sees only the runs that inspection
    // made.
    const std::size_t earlier_runs = git_runs(logged).size();
    auto of_bare = inspect(bare.string());
    ASSERT_TRUE(of_bare) << app_error_text(of_bare.error());
    EXPECT_EQ(of_bare->current_branch, "main");
    // No top-level query for a bare repository: its folder is the root.
    const auto runs = git_runs(logged);
    // At least one run must have happened, otherwise the loop below would pass without checking
    // anything.
    ASSERT_GT(runs.size(), earlier_runs);
    for (const auto& run : std::span(runs).subspan(earlier_runs)) {
        EXPECT_NE(run, (std::vector<std::string>{"rev-parse", "--show-toplevel"}));
    }

    // A path that does not exist is an Operation error. Its text joins the general refusal with
    // the reason.
    auto missing = inspect((repo.scratch() / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              make_app_error(ErrorKind::Operation, "The selected path is not a git repository. The "
                                                   "path does not exist."));
}

// The probe answers true only for an existing folder that is not yet a repository: the fresh
// folder is true, while the repository root and a missing path are false.
TEST(GitRepositoryPorts, InitialisationCreatesThenDescribesTheRepository) {
    TestRepository repo;
    const fs::path fresh = repo.scratch() / "fresh";
    fs::create_directories(fresh);
    LoggedRunner logged;
    const auto probe = make_git_repository_probe_port(logged.runner);
    EXPECT_TRUE(probe(fresh.string()));
    EXPECT_FALSE(probe(repo.root().string()));
    EXPECT_FALSE(probe((repo.scratch() / "missing").string()));

    const auto init = make_git_repository_init_port(logged.runner);
    // Nothing is committed yet, so no branch is listed, yet a current branch name is reported. No
    // project file was written, so sfdx_project is false.
    auto created = init(fresh.string());
    ASSERT_TRUE(created) << app_error_text(created.error());
    EXPECT_TRUE(created->branches.empty());
    EXPECT_TRUE(created->current_branch.has_value());
    EXPECT_FALSE(created->sfdx_project);

    // A second init on the same folder is refused with a fixed text. The probe now answers false
    // because the folder has become a repository.
    auto again = init(fresh.string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(),
              make_app_error(ErrorKind::Operation,
                             "This location cannot be initialized as a git repository."));
    EXPECT_FALSE(probe(fresh.string()));
}

// The branch port answers with no text when the target is usable, or with one of the fixed texts
// when it is not. It returns an error only when the path cannot be used at all.
TEST(GitRepositoryPorts, BranchCheckOfADeploymentTarget) {
    TestRepository repo;
    repo.write("a.txt", "a");
    repo.commit_all();
    const fs::path bare = repo.scratch() / "bare.git";
    fs::create_directories(bare);
    setup_git(bare, {"init", "-q", "--bare"});
    // "sub" is a plain folder inside the working tree. The check must accept a target there and
    // treat it as the repository it sits in.
    fs::create_directories(repo.root() / "sub");

    LoggedRunner logged(LogLevel::Detailed);
    const auto check = make_git_branch_port(logged.runner);
    struct Case {
        RepositoryEndpoint endpoint;
        std::optional<std::string> answer;
    };
    // A name made only of spaces fails the same format check as "bad..name". A bare repository is
    // refused before its name is looked at, so both bare cases give the bare text.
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
    // The last case in the table is the remote branch "origin/feature". Its final run checks
    // "feature", the name strip_folder_prefix gives for it.
    EXPECT_EQ(runs.back(), (std::vector<std::string>{"check-ref-format", "--branch", "feature"}));

    // A target path that does not exist is an Operation error rather than one of the texts.
    auto missing = check(target(repo.scratch() / "missing", "main", true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Operation);
}

TEST(GitRepositoryPorts, AnOrgSideIsRefusedBeforeAnyGitRun) {
    // Each role has its own wording, and all of them are Validation errors. No runner is passed to
    // require_git_side, so it cannot run git.
    const std::pair<GitSideRole, std::string> cases[] = {
        {GitSideRole::Source, "The selected source is not a git repository."},
        {GitSideRole::Side, "The selected side is not a git repository."},
        {GitSideRole::Target, "The selected target is not a git repository."},
    };
    for (const auto& [role, text] : cases) {
        auto refused = require_git_side(WorkflowEndpoint::org("dev"), role);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), make_app_error(ErrorKind::Validation, text));
    }
    // "/r" need not exist: the git endpoint is handed back unchanged and nothing reads the path.
    const RepositoryEndpoint repo = target("/r", "main", false);
    EXPECT_EQ(require_git_side(WorkflowEndpoint::git(repo), GitSideRole::Target).value(), repo);
}

TEST(GitRepositoryPorts, TheRefOfEachKindOfBranch) {
    // The rules, checked one by one: a current local branch means the working tree (no ref), and
    // another local branch is its own name. A remote branch is its full remote name even when
    // marked current. A branch to create starts from its base, or from "HEAD" when no base is set.
    BranchSelection current;
    current.name = "main";
    current.is_current = true;
    EXPECT_EQ(repository_ref_for_branch(current), std::nullopt); // the working tree
    BranchSelection other;
    other.name = "feature";
    EXPECT_EQ(repository_ref_for_branch(other), "feature");
    // Copied from current, so is_current stays true. The remote kind still yields a ref, so the
    // kind wins over is_current.
    BranchSelection remote = current;
    remote.kind = BranchKind::Remote;
    remote.name = "origin/main";
    EXPECT_EQ(repository_ref_for_branch(remote), "origin/main");
    // Also still marked current, yet create gives "HEAD", so create wins over is_current as well.
    BranchSelection created = current;
    created.name = "new";
    created.create = true;
    EXPECT_EQ(repository_ref_for_branch(created), "HEAD");
    created.base = "release";
    EXPECT_EQ(repository_ref_for_branch(created), "release");
}

// A project with two package directories: the first that holds a file wins.
TestRepository& two_root_project(TestRepository& repo) {
    repo.write("sfdx-project.json",
               R"({"packageDirectories":[{"path":"first"},{"path":"second","default":true}]})");
    repo.write("first/main/default/classes/A.cls", "class A {}");
    repo.write("first/main/default/classes/A.cls-meta.xml", "<ApexClass/>");
    repo.write("second/main/default/classes/A.cls-meta.xml", "<ApexClass>second</ApexClass>");
    repo.write("second/main/default/classes/B.cls", "class B {}");
    repo.write("second/main/default/classes/B.cls-meta.xml", "<ApexClass/>");
    repo.write("first/main/default/permissionsets/ns__Sales.permissionset-meta.xml", "<first/>");
    repo.write("second/main/default/permissionsets/ns__Sales.permissionset-meta.xml", "<second/>");
    repo.write("second/main/default/profiles/Admin.profile-meta.xml", "<PermissionsOnly/>");
    repo.commit_all();
    return repo;
}

TEST(GitRepositoryPorts, OpeningASideReadsItsProjectOrSaysItHasNone) {
    TestRepository repo;
    two_root_project(repo);
    LoggedRunner logged;
    BranchSelection current;
    current.name = "main";
    current.is_current = true;
    // Opening a side gives an error, an empty answer (no project), or the opened project. The two
    // checks below unwrap both layers.
    auto opened = open_repository_endpoint(logged.runner, repo.root().string(), current,
                                           git::ProjectSide::Source);
    ASSERT_TRUE(opened) << app_error_text(opened.error());
    ASSERT_TRUE(*opened);
    EXPECT_EQ((*opened)->directories.accepted, (std::vector<std::string>{"first", "second"}));
    // "Missing" has no file and "../x" leaves the project. Both are dropped without an error, and
    // A's meta text is taken from "first", not from "second".
    auto texts = read_repository_component_documents(**opened, {"A", "B", "Missing", "../x"},
                                                     MetadataType::ApexClass);
    ASSERT_TRUE(texts) << app_error_text(texts.error());
    EXPECT_EQ(*texts, (ComponentTexts{{"A", "<ApexClass/>"}, {"B", "<ApexClass/>"}}));

    TestRepository plain;
    plain.write("README", "x");
    plain.commit_all();
    // Without a project file a target opens as empty, while a source is an Operation error.
    auto none = open_repository_endpoint(logged.runner, plain.root().string(), current,
                                         git::ProjectSide::Target);
    ASSERT_TRUE(none) << app_error_text(none.error());
    EXPECT_FALSE(*none);
    auto refused = open_repository_endpoint(logged.runner, plain.root().string(), current,
                                            git::ProjectSide::Source);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              make_app_error(ErrorKind::Operation, "The source repository is not an SFDX project "
                                                   "(missing sfdx-project.json)."));
    // A project file that cannot be used is named as the side's own, whichever the side.
    plain.write("sfdx-project.json", "{}");
    // The same "{}" file must be reported with the side's own name for both sides, not the
    // source's name alone.
    for (const auto& [side, name] : {std::pair(git::ProjectSide::Source, "source"),
                                     std::pair(git::ProjectSide::Target, "target")}) {
        auto unusable =
            open_repository_endpoint(logged.runner, plain.root().string(), current, side);
        ASSERT_FALSE(unusable) << name;
        EXPECT_EQ(app_error_text(unusable.error()),
                  fmt::format("The {} repository's sfdx-project.json lists no package directories.",
                              name));
    }
}

// The object retrieval reads a git side's layouts where the side keeps them: in a sub-folder of
// "layouts", or in a folder of no type.
TEST(GitRepositoryPorts, ComponentDocumentsAreReadWhereTheSideKeepsThem) {
    // The project lists only "force-app". One layout sits in an object sub-folder of "layouts",
    // the other in "ui", a folder named for no type.
    TestRepository repo;
    repo.write("sfdx-project.json", R"({"packageDirectories":[{"path":"force-app"}]})");
    repo.write("force-app/main/default/layouts/Account/Account-Main.layout-meta.xml", "<main/>");
    repo.write("force-app/ui/Case-Case Layout.layout-meta.xml", "<case/>");
    repo.commit_all();
    LoggedRunner logged;
    BranchSelection current;
    current.name = "main";
    current.is_current = true;
    auto opened = open_repository_endpoint(logged.runner, repo.root().string(), current,
                                           git::ProjectSide::Source);
    ASSERT_TRUE(opened && *opened);
    // "Lead-Missing" has no file and is dropped without an error, as the earlier missing class
    // was.
    auto texts = read_repository_component_documents(
        **opened, {"Account-Main", "Case-Case Layout", "Lead-Missing"}, MetadataType::Layout);
    ASSERT_TRUE(texts) << app_error_text(texts.error());
    EXPECT_EQ(*texts,
              (ComponentTexts{{"Account-Main", "<main/>"}, {"Case-Case Layout", "<case/>"}}));
}

TEST(GitRepositoryPorts, ListingExportAndPermissionFilesOfARepositorySide) {
    TestRepository repo;
    two_root_project(repo);
    LoggedRunner logged;
    auto progress = new_progress_reporter();
    RepositoryEndpoint side = target(repo.root(), "main", false);

    // Listing both package directories gives A once, even though A's meta file exists twice, and B
    // from "second". Names come back in that order with no warnings.
    auto listed = make_git_component_listing_port(progress, logged.runner)(
        side, MetadataType::ApexClass, NeverCancelled{});
    ASSERT_TRUE(listed) << app_error_text(listed.error());
    ASSERT_EQ(listed->components.size(), 2u);
    EXPECT_EQ(listed->components[0].api_name, "A");
    EXPECT_EQ(listed->components[1].api_name, "B");
    EXPECT_TRUE(listed->warnings.empty());

    // ns__Sales exists in both directories but appears once. The Admin profile comes from
    // "second".
    auto containers = make_repository_container_listing_port(logged.runner)(side);
    ASSERT_TRUE(containers) << app_error_text(containers.error());
    EXPECT_EQ(*containers,
              (PermissionContainers{{PermissionContainerKind::PermissionSet, "ns__Sales"},
                                    {PermissionContainerKind::Profile, "Admin"}}));
    // For a container that exists twice, the file port returns the copy from "first", the first
    // listed directory.
    auto file = make_repository_container_file_port(logged.runner)(
        side, ContainerChoice{PermissionContainerKind::PermissionSet, "ns__Sales"});
    ASSERT_TRUE(file) << app_error_text(file.error());
    EXPECT_EQ(*file, "<first/>");

    const fs::path out = repo.scratch() / "out";
    // Only B is exported, and both its source and meta file must land under the output folder's
    // "classes".
    auto written = make_git_document_writer_port(progress, logged.runner)(
        side, {{MetadataType::ApexClass, {"B"}}}, out, RetrieveSide::Source, NeverCancelled{});
    ASSERT_TRUE(written) << app_error_text(written.error());
    EXPECT_TRUE(fs::exists(out / "classes/B.cls"));
    EXPECT_TRUE(fs::exists(out / "classes/B.cls-meta.xml"));

    // A cancelled operation starts no git run for the side.
    struct Cancelled final : CancelCheck {
        // Always cancelled, so each port must stop before its first git run.
        bool is_cancelled() const override { return true; }
    };
    // Taken before the cancelled calls, so the equality below proves they made no runs.
    const std::size_t runs = logged.cli_records().size();
    EXPECT_FALSE(make_git_document_writer_port(progress, logged.runner)(
        side, {{MetadataType::ApexClass, {"B"}}}, repo.scratch() / "out2", RetrieveSide::Source,
        Cancelled{}));
    EXPECT_FALSE(make_git_component_listing_port(progress, logged.runner)(
        side, MetadataType::ApexClass, Cancelled{}));
    EXPECT_EQ(logged.cli_records().size(), runs);

    // Without sfdx-project.json: the listing fails, the container ports and a target's export
    // have nothing to give.
    TestRepository plain;
    plain.write("README", "x");
    plain.commit_all();
    // A side with no project file, read at its committed branch.
    const RepositoryEndpoint bare_side = target(plain.root(), "main", false);
    auto failed = make_git_component_listing_port(progress, logged.runner)(
        bare_side, MetadataType::ApexClass, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()),
              "The source repository is not an SFDX project (missing sfdx-project.json).");
    // With no project there are no containers. The file port then gives an empty text even for a
    // default-built ContainerChoice.
    EXPECT_TRUE(make_repository_container_listing_port(logged.runner)(bare_side)->empty());
    EXPECT_EQ(
        make_repository_container_file_port(logged.runner)(bare_side, ContainerChoice{}).value(),
        "");
    // A target's export has nothing to write and succeeds, while a source's export fails the same
    // way the listing did.
    EXPECT_TRUE(make_git_document_writer_port(progress, logged.runner)(
        bare_side, {{MetadataType::ApexClass, {"B"}}}, out, RetrieveSide::Target,
        NeverCancelled{}));
    EXPECT_FALSE(make_git_document_writer_port(progress, logged.runner)(
        bare_side, {{MetadataType::ApexClass, {"B"}}}, out, RetrieveSide::Source,
        NeverCancelled{}));
}

// Gives no names when the listing failed, so a failed call shows up as a mismatch in the names
// rather than as a crash.
std::vector<std::string> listed_names(const AppResult<ComponentListing>& listed) {
    std::vector<std::string> names;
    if (listed) {
        for (const ComponentSummary& component : listed->components) {
            names.push_back(component.api_name);
        }
    }
    return names;
}

// A side read at a ref reads one commit: a further type lists from what the first listing read,
// asking git only where the branch is now; a branch that moved is read again, and the working
// tree is read afresh each time.
TEST(GitRepositoryPorts, AFurtherTypeOfARefSideAsksGitOnlyWhereTheBranchIs) {
    TestRepository repo;
    two_root_project(repo);
    // The trigger and the page are committed together with the classes, so all three types can be
    // read at the same commit.
    repo.write("second/main/default/triggers/T.trigger", "trigger T on Account (before insert) {}");
    repo.write("second/main/default/triggers/T.trigger-meta.xml", "<ApexTrigger/>");
    repo.write("first/main/default/pages/P.page", "<apex:page/>");
    repo.write("first/main/default/pages/P.page-meta.xml", "<ApexPage/>");
    repo.commit_all();
    LoggedRunner logged(LogLevel::Detailed);
    const auto list = make_git_component_listing_port(new_progress_reporter(), logged.runner);
    const RepositoryEndpoint at_ref = target(repo.root(), "main", false);
    // Lists one type and returns the names with the argv lists of the runs made during this call
    // alone. The slice starts at the record count taken just before the call.
    const auto runs_of = [&](const RepositoryEndpoint& side, MetadataType type) {
        const std::size_t before = logged.cli_records().size();
        auto listed = list(side, type, NeverCancelled{});
        EXPECT_TRUE(listed) << app_error_text(listed.error());
        const auto runs = git_runs(logged);
        return std::pair(listed_names(listed),
                         std::vector<std::vector<std::string>>(
                             runs.begin() + static_cast<std::ptrdiff_t>(before), runs.end()));
    };

    // The first listing at the ref must do the full read, which takes more than two git runs.
    auto [classes, first_runs] = runs_of(at_ref, MetadataType::ApexClass);
    EXPECT_EQ(classes, (std::vector<std::string>{"A", "B"}));
    EXPECT_GT(first_runs.size(), 2u);
    // Later types at the same ref reuse what the first listing read. Each costs exactly one run, a
    // rev-parse that resolves where the branch now points.
    for (const MetadataType type : {MetadataType::ApexTrigger, MetadataType::ApexPage}) {
        auto [names, runs] = runs_of(at_ref, type);
        EXPECT_EQ(names, (std::vector<std::string>{type == MetadataType::ApexPage ? "P" : "T"}));
        ASSERT_EQ(runs.size(), 1u) << type.descriptor().api_type_name;
        EXPECT_EQ(runs[0].front(), "rev-parse");
    }

    // A commit on the branch between two types: the next listing sees it.
    repo.write("first/main/default/classes/C.cls", "class C {}");
    repo.write("first/main/default/classes/C.cls-meta.xml", "<ApexClass/>");
    repo.commit_all();
    EXPECT_EQ(runs_of(at_ref, MetadataType::ApexClass).first,
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(runs_of(at_ref, MetadataType::ApexTrigger).second.size(), 1u);

    // The working tree is read afresh each time: a file written between two listings is listed.
    RepositoryEndpoint working_tree = at_ref;
    working_tree.branch.is_current = true;
    EXPECT_EQ(runs_of(working_tree, MetadataType::ApexClass).first,
              (std::vector<std::string>{"A", "B", "C"}));
    // D is written but not committed. It appears only because the working tree is read on each
    // listing.
    repo.write("first/main/default/classes/D.cls", "class D {}");
    auto [fresh, fresh_runs] = runs_of(working_tree, MetadataType::ApexClass);
    EXPECT_EQ(fresh, (std::vector<std::string>{"A", "B", "C", "D"}));
    // Found and listed again; what its ".forceignore" answered is kept.
    ASSERT_EQ(fresh_runs.size(), 2u);
    EXPECT_EQ(fresh_runs[1].front(), "ls-files");

    // Two sides are kept (a comparison's source and target): the ref side is still kept.
    EXPECT_EQ(runs_of(at_ref, MetadataType::ApexPage).second.size(), 1u);

    // A branch that is gone is told as git tells it, not listed from what was kept.
    const RepositoryEndpoint other = target(repo.root(), "other", false);
    // "other" is made at the current commit, so it lists the same classes as main.
    repo.git({"branch", "other"});
    EXPECT_EQ(runs_of(other, MetadataType::ApexClass).first,
              (std::vector<std::string>{"A", "B", "C"}));
    // A third side takes the place of the one used least recently (the working tree): the ref
    // side is still kept, and the side that gave way is read afresh, as is the one it displaced.
    EXPECT_EQ(runs_of(at_ref, MetadataType::ApexTrigger).second.size(), 1u);
    // The working tree gave way and must be read again, so this call makes more than one run.
    EXPECT_GT(runs_of(working_tree, MetadataType::ApexTrigger).second.size(), 1u);
    // "other" was pushed out by the working tree's return, so this listing does the full read
    // again.
    EXPECT_GT(runs_of(other, MetadataType::ApexPage).second.size(), 2u);
    // With the branch deleted, the listing must fail rather than answer from what was read before.
    repo.git({"branch", "-D", "other"});
    EXPECT_FALSE(list(other, MetadataType::ApexClass, NeverCancelled{}));
}

// Package directories written "./x" are the directories x; a directory that is no safe path is
// named in a note of every listing of the side.
TEST(GitRepositoryPorts, TheListingNamesEachPackageDirectoryItDoesNotRead) {
    TestRepository repo;
    // "./pkg2/" is read as pkg2. "./force-app" repeats force-app and gives A only once. "./a/../b"
    // is refused even though b exists and holds Hidden. "/abs" is refused as absolute.
    repo.write("sfdx-project.json",
               R"({"packageDirectories":[{"path":"force-app"},{"path":"./pkg2/"},)"
               R"({"path":"./force-app"},{"path":"./a/../b"},{"path":"/abs"}]})");
    repo.write("force-app/main/default/classes/A.cls", "class A {}");
    repo.write("pkg2/main/default/classes/B.cls", "class B {}");
    repo.write("b/main/default/classes/Hidden.cls", "class Hidden {}");
    repo.commit_all();
    LoggedRunner logged;
    const auto list = make_git_component_listing_port(new_progress_reporter(), logged.runner);
    // Both the committed branch and the working tree must give the same names and the same two
    // notes.
    for (const bool current : {false, true}) {
        RepositoryEndpoint side = target(repo.root(), "main", false);
        side.branch.is_current = current;
        auto listed = list(side, MetadataType::ApexClass, NeverCancelled{});
        ASSERT_TRUE(listed) << app_error_text(listed.error());
        EXPECT_EQ(listed_names(listed), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(listed->warnings,
                  (std::vector<std::string>{
                      "The package directory ./a/../b of sfdx-project.json is not read: it is not "
                      "a safe relative path.",
                      "The package directory /abs of sfdx-project.json is not read: it is not a "
                      "safe relative path."}));
    }
}

// Whether the folder is empty within a generous bound: what is removed after an answer.
bool becomes_empty(const fs::path& folder) {
    // Deadline of 30 seconds, polled every 10 ms. fs::is_empty throws if the folder does not
    // exist, so the folder must exist when this is called.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::is_empty(folder)) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Keeps the jobs it is given until the test runs them, or refuses them all.
class HeldJobs final : public TaskExecutor {
public:
    explicit HeldJobs(bool refuse) : refuse_(refuse) {}
    // Returning the job hands it back as refused. Returning nullopt means it was taken and stored
    // in jobs.
    std::optional<Job> execute(Job job) override {
        if (refuse_) {
            return job;
        }
        jobs.push_back(std::move(job));
        return std::nullopt;
    }
    // Public so the test can count the held jobs and run them when it chooses.
    std::vector<Job> jobs;

private:
    bool refuse_;
};

TEST(GitRepositoryPorts, TheGitDeployCommitsTheRowsAndPermissionsFromAPrivateWorkFolder) {
    TestRepository repo;
    // A commit needs an author identity, so one is set in the repository's own config.
    repo.git({"config", "user.name", "Deployer"});
    repo.git({"config", "user.email", "deployer@example.invalid"});
    repo.write("sfdx-project.json", R"({"packageDirectories": [{"path": "force-app"}]})");
    repo.write("docs/readme.txt", "a folder inside the repository");
    repo.commit_all();
    LoggedRunner logged;
    const fs::path workspace = repo.scratch() / "ws";
    // The workspace folder is not created here; the port makes its work folder under it.
    const GitDeployPort port =
        make_git_deploy_port(new_progress_reporter(), logged.runner, workspace.string());

    ComponentDocument tab;
    tab.name = "Thing__c";
    tab.metadata_type = *metadata_type_from_api_type_name("CustomTab");
    tab.text = "<CustomTab/>\n";
    ComparisonRow row;
    row.component = tab;
    row.change = RowChange::Add;
    // The target is the "docs" sub-folder, with a new branch "feature". The files still land under
    // force-app at the repository root, which shows the root was found from the sub-folder. "dev"
    // is the name the commit message gives as the source.
    GitDeployRequest request{
        target(repo.root() / "docs", "feature", true),
        {row},
        {{ContainerChoice{PermissionContainerKind::PermissionSet, "Set"}, "<PermissionSet/>\n"}},
        "dev",
        {},
        false};
    auto deployed = port(request, NeverCancelled{});
    ASSERT_TRUE(deployed) << app_error_text(deployed.error());
    // rev-parse prints the hash with a trailing newline, hence the appended "\n".
    EXPECT_EQ(deployed->commit + "\n", repo.git({"rev-parse", "feature"}));
    ASSERT_EQ(deployed->outcomes.size(), 1u);
    EXPECT_EQ(deployed->outcomes[0],
              (ComponentOutcomeRow{"Thing__c", tab.metadata_type, "", OutcomeOperation::Add,
                                   OutcomeStatus::Succeeded}));
    // One commit whose subject names one component from "dev", holding both the permission set
    // file and the tab file, listed in path order.
    EXPECT_EQ(repo.git({"show", "--name-only", "--format=%s", "feature"}),
              "Tarnwick: 1 component(s) from dev\n\n"
              "force-app/main/default/permissionsets/Set.permissionset-meta.xml\n"
              "force-app/main/default/tabs/Thing__c.tab-meta.xml\n");
    // Masking with 0777 keeps only the permission bits. The work folder must be 0700, open to its
    // owner alone.
    EXPECT_EQ(platform::status_no_follow(workspace / "tarnwick")->permissions & 0777, 0700u);
    // The temporary worktree goes on the port's own thread once the answer is out.
    EXPECT_TRUE(becomes_empty(workspace / "tarnwick"));

    // Failures of the deployment become operation errors with its text.
    auto existing = port(request, NeverCancelled{});
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().kind, ErrorKind::Operation);
    // git's own text, which its versions word a little differently.
    EXPECT_NE(app_error_text(existing.error()).find("branch named 'feature' already exists"),
              std::string::npos)
        << app_error_text(existing.error());

    // A work folder others can write is refused before anything is written.
    fs::permissions(workspace / "tarnwick", fs::perms::group_write, fs::perm_options::add);
    request.target.branch.name = "other";
    auto refused = port(request, NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(app_error_text(refused.error()),
              "Plugin temp parent " + (workspace / "tarnwick").string() +
                  " is insecure: plugin temp parent must be writable only by its owner");
    // An empty list shows the refusal came before any branch was made.
    EXPECT_EQ(repo.git({"branch", "--list", "other"}), "");
}

// The review's check of what the target's .forceignore refuses decides on the reading the
// comparison's export made of the target, without opening it again: no git run (the
// .forceignore's matcher runs in-process), and a branch that moved since is not read (the
// deployment reads it as it then is). A side the export did not read is opened for the check; one
// without sfdx-project.json is written below "force-app", governed by the .forceignore above it.
TEST(GitRepositoryPorts, TheAdditionsCheckDecidesOnTheSideTheExportRead) {
    TestRepository repo;
    repo.write("sfdx-project.json", R"({"packageDirectories": [{"path": "force-app"}]})");
    // The first .forceignore leaves out classes starting with "Left". It is later replaced by one
    // that leaves out "Kept".
    repo.write(".forceignore", "**/classes/Left*\n");
    repo.write("force-app/main/default/classes/Old.cls", "class Old {}");
    repo.write("force-app/main/default/classes/Old.cls-meta.xml", "<ApexClass/>");
    repo.commit_all();
    LoggedRunner logged(LogLevel::Detailed);
    auto progress = new_progress_reporter();
    // One cache shared by the export and the check, so the check can reuse the export's reading of
    // the target.
    const auto sides = new_repository_side_cache();
    const RepositoryEndpoint side = target(repo.root(), "main", false);
    // A custom label: the labels file it joins alone.
    AddedComponentFiles label;
    // A label's own file is the shared labels file, and it is flagged as a member of that
    // container.
    label.own_files = {"labels/CustomLabels.labels-meta.xml"};
    label.container_member = true;
    std::vector<AddedComponentFiles> added(3);
    added[0].own_files = {"classes/Left.cls-meta.xml", "classes/Left.cls"};
    added[1].own_files = {"classes/Kept.cls-meta.xml", "classes/Kept.cls"};
    added[2] = label;
    const std::string refused =
        "The project's .forceignore leaves out force-app/main/default/classes/Left.cls: "
        "the Salesforce CLI never reads a file there, so a deployment into the branch would not "
        "write it.";
    // At the commit the export read, only Left is refused. Kept and the label pass.
    const std::vector<AdditionVerdict> expected = {{refused}, {}, {}};

    // Exporting the target side fills the shared cache with the branch as it stood before the next
    // commit.
    auto exported = make_git_document_writer_port(progress, logged.runner, sides)(
        side, {{MetadataType::ApexClass, {"Old"}}}, repo.scratch() / "out", RetrieveSide::Target,
        NeverCancelled{});
    ASSERT_TRUE(exported) << app_error_text(exported.error());
    // The branch moves on after the comparison: its new .forceignore is the deployment's affair.
    repo.write(".forceignore", "**/classes/Kept*\n");
    repo.commit_all();
    // Run count before the check. The equality below must show the check made no git runs.
    const std::size_t before = logged.cli_records().size();
    const auto check = make_git_left_out_additions_port(logged.runner, sides);
    auto refusals = check(side, added, NeverCancelled{});
    ASSERT_TRUE(refusals) << app_error_text(refusals.error());
    EXPECT_EQ(*refusals, expected);
    EXPECT_EQ(git_runs(logged).size(), before);

    // Not read by an export: the check opens the side, at the branch as it is now.
    auto fresh = make_git_left_out_additions_port(logged.runner)(side, added, NeverCancelled{});
    ASSERT_TRUE(fresh) << app_error_text(fresh.error());
    EXPECT_EQ(*fresh, (std::vector<AdditionVerdict>{
                          {},
                          {"The project's .forceignore leaves out "
                           "force-app/main/default/classes/Kept.cls: the Salesforce CLI "
                           "never reads a file there, so a deployment into the branch would not "
                           "write it."},
                          {}}));

    // No project file: the default package directory, and the labels file left out there too.
    TestRepository plain;
    // No project file, so additions go under "force-app". The pattern leaves out every labels
    // path, which catches the label but neither class.
    plain.write(".forceignore", "**/labels/**\n");
    plain.write("README", "x");
    plain.commit_all();
    auto unlisted = make_git_left_out_additions_port(logged.runner)(
        target(plain.root(), "main", false), added, NeverCancelled{});
    ASSERT_TRUE(unlisted) << app_error_text(unlisted.error());
    ASSERT_EQ(unlisted->size(), 3u);
    EXPECT_EQ((*unlisted)[0], AdditionVerdict{});
    EXPECT_EQ((*unlisted)[2].refusal,
              "The project's .forceignore leaves out "
              "force-app/main/default/labels/CustomLabels.labels-meta.xml: the Salesforce CLI "
              "never reads a file there, so a deployment into the branch would not write it.");
}

// The answer of a commit into a new branch does not wait for the files of its temporary worktree
// to be deleted: git no longer knows the worktree when the answer comes, so the branch checks out
// in the user's tree, and the deletion is queued. A deletion the queue refuses runs before the
// answer.
TEST(GitRepositoryPorts, TheGitDeployAnswersBeforeItsWorktreeIsRemoved) {
    TestRepository repo;
    repo.git({"config", "user.name", "Deployer"});
    repo.git({"config", "user.email", "deployer@example.invalid"});
    repo.write("sfdx-project.json", R"({"packageDirectories": [{"path": "force-app"}]})");
    repo.commit_all();
    LoggedRunner logged;
    const fs::path workspace = repo.scratch() / "ws";
    ComponentDocument tab;
    tab.name = "Thing__c";
    tab.metadata_type = *metadata_type_from_api_type_name("CustomTab");
    tab.text = "<CustomTab/>\n";
    ComparisonRow row;
    row.component = tab;
    row.change = RowChange::Add;
    // Runs once with an executor that holds the removal and once with one that refuses it, each on
    // its own branch.
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "queued");
        const std::string branch = refuse ? "refused" : "queued";
        const auto removals = std::make_shared<HeldJobs>(refuse);
        // The HeldJobs executor is given as the context's removal executor, in place of a port's
        // own thread.
        const GitDeployContext context{new_progress_reporter(), logged.runner, workspace.string(),
                                       removals};
        const GitDeployRequest request{
            target(repo.root(), branch, true), {row}, {}, "dev", {}, false};
        auto deployed = commit_to_repository_branch(context, request, NeverCancelled{});
        ASSERT_TRUE(deployed) << app_error_text(deployed.error());
        EXPECT_EQ(deployed->commit + "\n", repo.git({"rev-parse", branch}));
        // Git must no longer list the temporary worktree once the answer is back, in both passes.
        EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find("tarnwick"),
                  std::string::npos);
        // A refused removal runs before the answer, so the work folder is already empty.
        if (refuse) {
            EXPECT_TRUE(fs::is_empty(workspace / "tarnwick"));
            continue;
        }
        // One removal job is held, and the worktree's files are still on disk when the answer
        // arrives.
        ASSERT_EQ(removals->jobs.size(), 1u);
        EXPECT_FALSE(fs::is_empty(workspace / "tarnwick"));
        // Checking out the new branch in the user's tree succeeds, which shows git no longer
        // counts it as checked out elsewhere.
        repo.git({"checkout", "-q", branch});
        repo.git({"checkout", "-q", "main"});
        // Running the held job is what empties the work folder.
        removals->jobs.front()();
        EXPECT_TRUE(fs::is_empty(workspace / "tarnwick"));
    }
    EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find("tarnwick"), std::string::npos);
}

} // namespace
} // namespace wrenfold
