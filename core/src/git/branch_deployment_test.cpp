#include "git/branch_deployment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "metadata/merging/container_child_reader.h"
#include "support/git_repository.h"
#include "support/sample_repository.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::LoggedRunner;
using testing::TestRepository;
using Paths = std::vector<std::string>;

const MetadataType kCustomLabel = *metadata_type_from_api_type_name("CustomLabel");
const MetadataType kCriteriaRule = *metadata_type_from_api_type_name("SharingCriteriaRule");
const MetadataType kCustomTab = *metadata_type_from_api_type_name("CustomTab");

constexpr std::string_view kProject =
    R"({"packageDirectories": [{"path": "force-app", "default": true}]})";
constexpr std::string_view kSource = "force-app/main/default/";

std::string class_sidecar() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ApexClass "
           "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    "
           "<apiVersion>65.0</apiVersion>\n</ApexClass>\n";
}

ComponentDocument apex_class(const std::string& name, const std::string& body) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = MetadataType::ApexClass;
    document.text = class_sidecar();
    document.code_file = CodeFile{"classes/" + name + ".cls", 1, body};
    return document;
}

ComponentDocument single_file(MetadataType type, const std::string& name, std::string text) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = type;
    document.text = std::move(text);
    return document;
}

std::string label_element(const std::string& name, const std::string& value) {
    return "<labels>\n        <fullName>" + name + "</fullName>\n        <value>" + value +
           "</value>\n    </labels>";
}

// A container child as the readers give it: a container document holding only that child.
ComponentDocument container_member(MetadataType type, const std::string& name,
                                   std::string_view root, const std::string& element) {
    const std::string_view child = element;
    return single_file(type, name, merging::write_container_document(root, std::span(&child, 1)));
}

ComponentDocument bundle(MetadataType type, const std::string& name,
                         std::map<std::string, std::string> files) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = type;
    document.bundle_files = std::move(files);
    return document;
}

std::vector<DeployDocument> deployed(const std::vector<ComponentDocument>& documents,
                                     OutcomeOperation change = OutcomeOperation::Update) {
    std::vector<DeployDocument> out;
    for (const ComponentDocument& document : documents) {
        out.push_back(DeployDocument{&document, change});
    }
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Paths lines_of(const std::string& text) {
    Paths lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

BranchSelection local_branch(std::string name, bool current = false) {
    BranchSelection branch;
    branch.name = std::move(name);
    branch.is_current = current;
    return branch;
}

BranchSelection new_branch(std::string name, std::optional<std::string> base = std::nullopt) {
    BranchSelection branch = local_branch(std::move(name));
    branch.create = true;
    branch.base = std::move(base);
    return branch;
}

// The real git with a test's hand in it: a step run before each command (a user who commits
// while the deploy stages), a time limit for the commit's run alone (the one that runs the
// pre-commit and post-commit hooks), and variables added to every run.
class SteeredRunner final : public CommandRunner {
public:
    std::function<void(std::span<const std::string>)> before;
    std::optional<std::chrono::nanoseconds> commit_limit;
    std::vector<EnvironmentPair> environment;
    // Whether git is made to fail this command (given an option it does not know).
    std::function<bool(std::span<const std::string>)> fails;

    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<fs::path>& folder,
                                       std::chrono::nanoseconds timeout, const CancelCheck& cancel,
                                       std::span<const EnvironmentPair> extra) const override {
        if (before) {
            before(command);
        }
        if (fails && fails(command)) {
            std::vector<std::string> failing(command.begin(), command.end());
            const auto sub = std::ranges::find(failing, std::string(sub_command(command)));
            failing.insert(sub + 1, "--no-such-option");
            return inner_->run_with_environment(failing, folder, timeout, cancel, extra);
        }
        if (commit_limit && sub_command(command) == "commit") {
            timeout = *commit_limit;
        }
        std::vector<EnvironmentPair> all(extra.begin(), extra.end());
        all.insert(all.end(), environment.begin(), environment.end());
        return inner_->run_with_environment(command, folder, timeout, cancel, all);
    }

    // The git sub-command of a "git -C <folder> [--literal-pathspecs] ..." command line.
    static std::string_view sub_command(std::span<const std::string> command) {
        std::size_t at = 3;
        if (at < command.size() && command[at] == "--literal-pathspecs") {
            ++at;
        }
        return at < command.size() ? std::string_view(command[at]) : std::string_view{};
    }

private:
    std::shared_ptr<const CommandRunner> inner_ = testing::byte_runner();
};

class FlippingCancel final : public CancelCheck {
public:
    explicit FlippingCancel(int answers_before_cancel) : left_(answers_before_cancel) {}
    bool is_cancelled() const override { return left_.fetch_sub(1) <= 0; }

private:
    mutable std::atomic<int> left_;
};

// A repository on "main" with an identity for the deployment's own commits, a project file and
// one class, plus the owner-only folder that keeps the temporary worktrees.
class BranchDeployment : public ::testing::Test {
protected:
    BranchDeployment() : logged_(LogLevel::Standard, testing::byte_runner()) {
        configure(repo_.root());
        repo_.write("sfdx-project.json", kProject);
        repo_.write(std::string(kSource) + "classes/Old.cls", "old");
        repo_.write(std::string(kSource) + "classes/Old.cls-meta.xml", class_sidecar());
        repo_.commit_all("initial");
        fs::create_directories(repo_.scratch() / "ws" / "tarnwick");
        handle_ = new_repository_handle(repo_.scratch() / "ws" / "tarnwick", logged_.runner);
    }

    static void configure(const fs::path& root) {
        testing::setup_git(root, {"config", "user.name", "Deployer"});
        testing::setup_git(root, {"config", "user.email", "deployer@example.invalid"});
    }

    GitResult<RepositoryCommit> deploy(const BranchSelection& branch,
                                       const std::vector<ComponentDocument>& documents,
                                       const PermissionDocumentTexts& permissions = {},
                                       const CancelCheck& cancel = NeverCancelled{}) {
        return deploy_at(repo_.root(), branch, documents, permissions, cancel);
    }

    GitResult<RepositoryCommit> deploy_at(const fs::path& root, const BranchSelection& branch,
                                          const std::vector<ComponentDocument>& documents,
                                          const PermissionDocumentTexts& permissions = {},
                                          const CancelCheck& cancel = NeverCancelled{},
                                          const std::set<ContainerChoice>& created = {}) {
        const auto documents_to_deploy = deployed(documents);
        return deploy_to_repository(handle_, root, branch, documents_to_deploy, permissions,
                                    created, "dev", cancel, false);
    }

    // The paths the commit changed, in git's order.
    Paths committed_paths(const std::string& commit, const fs::path& root) const {
        return lines_of(
            testing::setup_git(root, {"show", "--name-only", "--format=", "--no-renames", commit}));
    }
    Paths committed_paths(const std::string& commit) const {
        return committed_paths(commit, repo_.root());
    }

    std::string head() const {
        return std::string(trim_white_space(repo_.git({"rev-parse", "HEAD"})));
    }
    std::string status() const { return repo_.git({"status", "--porcelain"}); }
    Paths worktrees() const {
        Paths listed;
        for (const std::string& line : lines_of(repo_.git({"worktree", "list", "--porcelain"}))) {
            if (line.starts_with("worktree ")) {
                listed.push_back(line);
            }
        }
        return listed;
    }
    bool tarnwick_is_empty() const { return fs::is_empty(repo_.scratch() / "ws" / "tarnwick"); }

    // Deploys into a new branch of that name, then into the checked-out "main" in place; each
    // commit changes exactly `expected`.
    void expect_commits_in_new_branch_and_in_place(const std::string& name,
                                                   const std::vector<ComponentDocument>& documents,
                                                   const Paths& expected) {
        for (const BranchSelection& branch : {new_branch(name), local_branch("main", true)}) {
            SCOPED_TRACE(branch.name);
            auto committed = deploy(branch, documents);
            ASSERT_TRUE(committed) << committed.error().text();
            EXPECT_EQ(committed_paths(committed->commit), expected);
        }
    }

    // A deployment through a steered runner.
    GitResult<RepositoryCommit>
    deploy_steered(const std::shared_ptr<SteeredRunner>& steered, const BranchSelection& branch,
                   const std::vector<ComponentDocument>& documents,
                   std::optional<std::chrono::seconds> git_timeout = std::nullopt) {
        const auto runner = std::make_shared<const GitRunner>(
            git_timeout ? with_git_timeout(new_git_runner(steered), *git_timeout)
                        : new_git_runner(steered));
        const auto documents_to_deploy = deployed(documents);
        return deploy_to_repository(new_repository_handle(handle_.folder, runner), repo_.root(),
                                    branch, documents_to_deploy, {}, {}, "dev", NeverCancelled{},
                                    false);
    }

    void install_hook(const std::string& name, const std::string& script) const {
        const fs::path hook = repo_.root() / ".git/hooks" / name;
        testing::write_file(hook, "#!/bin/sh\n" + script);
        fs::permissions(hook, fs::perms::owner_all);
    }

    TestRepository repo_;
    LoggedRunner logged_;
    RepositoryHandle handle_;
};

TEST_F(BranchDeployment, TheCheckedOutBranchIsCommittedInPlaceWithExactlyTheWrittenPaths) {
    repo_.write("unrelated.txt", "the user's own work in progress");
    const std::vector<ComponentDocument> documents = {
        apex_class("Old", "changed"),
        apex_class("Fresh", "new"),
        single_file(kCustomTab, "Thing__c", "<CustomTab/>\n"),
    };
    auto committed = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(committed) << committed.error().text();

    EXPECT_EQ(committed->commit, head());
    EXPECT_EQ(repo_.git({"log", "-1", "--format=%s"}), "Tarnwick: 3 component(s) from dev\n");
    EXPECT_EQ(committed_paths("HEAD"), (Paths{
                                           "force-app/main/default/classes/Fresh.cls",
                                           "force-app/main/default/classes/Fresh.cls-meta.xml",
                                           "force-app/main/default/classes/Old.cls",
                                           "force-app/main/default/tabs/Thing__c.tab-meta.xml",
                                       }));
    ASSERT_EQ(committed->outcomes.size(), 3u);
    EXPECT_EQ(committed->outcomes[0],
              (ComponentOutcomeRow{"Old", MetadataType::ApexClass, "", OutcomeOperation::Update,
                                   OutcomeStatus::Succeeded}));
    EXPECT_EQ(committed->outcomes[2].name, "Thing__c");
    EXPECT_EQ(read_text(repo_.root() / kSource / "classes/Old.cls"), "changed");
    EXPECT_EQ(status(), "?? unrelated.txt\n");
    EXPECT_EQ(worktrees().size(), 1u);
}

TEST_F(BranchDeployment, OtherBranchesAreCommittedInATemporaryWorktreeThatIsRemovedAfterwards) {
    const std::string initial = head();
    repo_.write("other.txt", "x");
    repo_.commit_all("second");
    const std::string second = head();
    repo_.git({"branch", "existing", initial});

    // A remote with a branch "feature", fetched as origin/feature.
    const fs::path remote = repo_.scratch() / "remote.git";
    testing::setup_git(repo_.scratch().path(),
                       {"clone", "-q", "--bare", repo_.root().native(), remote.native()});
    testing::setup_git(remote, {"branch", "feature", initial});
    repo_.git({"remote", "add", "origin", remote.native()});
    repo_.git({"fetch", "-q", "origin"});

    repo_.write("staged.txt", "staged by the user");
    repo_.git({"add", "staged.txt"});
    repo_.write(std::string(kSource) + "classes/Old.cls", "edited by the user");
    const std::string user_status = status();

    BranchSelection remote_feature = local_branch("origin/feature");
    remote_feature.kind = BranchKind::Remote;
    struct Case {
        std::string label;
        BranchSelection branch;
        std::string branch_name;
        std::string parent;
    };
    const std::vector<Case> cases = {
        {"new branch at HEAD", new_branch("fresh"), "fresh", second},
        {"new branch at a base", new_branch("based", initial), "based", initial},
        {"existing local branch", local_branch("existing"), "existing", initial},
        {"remote branch", remote_feature, "feature", initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<ComponentDocument> documents = {apex_class("Old", c.label)};
        auto committed = deploy(c.branch, documents);
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(trim_white_space(repo_.git({"rev-parse", "refs/heads/" + c.branch_name})),
                  committed->commit);
        EXPECT_EQ(committed->branch, c.branch_name); // the branch that moved, never origin/...
        EXPECT_EQ(trim_white_space(repo_.git({"rev-parse", committed->commit + "^"})), c.parent);
        EXPECT_EQ(
            repo_.git({"show", committed->commit + ":" + std::string(kSource) + "classes/Old.cls"}),
            c.label);
        EXPECT_EQ(committed_paths(committed->commit),
                  (Paths{"force-app/main/default/classes/Old.cls"}));

        EXPECT_EQ(head(), second);
        EXPECT_EQ(trim_white_space(repo_.git({"symbolic-ref", "--short", "HEAD"})), "main");
        EXPECT_EQ(status(), user_status);
        EXPECT_EQ(read_text(repo_.root() / kSource / "classes/Old.cls"), "edited by the user");
        EXPECT_EQ(worktrees().size(), 1u);
        EXPECT_TRUE(tarnwick_is_empty());
    }
    // The session log names the temporary worktree by its last name only.
    const std::string scratch = repo_.scratch().path().string();
    for (const auto& record : logged_.cli_records()) {
        EXPECT_EQ(record["command"].get<std::string>().find(scratch), std::string::npos)
            << record.dump();
    }
}

// A repository without a commit: a new branch gets its root commit in a worktree of its own,
// leaving the user's unborn branch, index and tree as they were (the base plays no part), and the
// checked-out unborn branch gets its first commit in place.
TEST_F(BranchDeployment, ARepositoryWithoutCommitsGetsTheBranchsRootCommit) {
    TestRepository fresh;
    configure(fresh.root());
    fresh.write("notes.txt", "untracked and kept out");
    const std::vector<ComponentDocument> documents = {apex_class("A", "a")};
    const Paths deployed_paths = {"force-app/main/default/classes/A.cls",
                                  "force-app/main/default/classes/A.cls-meta.xml",
                                  "sfdx-project.json"};
    auto branched = deploy_at(fresh.root(), new_branch("develop", "no-such-base"), documents);
    ASSERT_TRUE(branched) << branched.error().text();
    EXPECT_EQ(fresh.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_EQ(trim_white_space(fresh.git({"rev-parse", "develop"})), branched->commit);
    EXPECT_EQ(fresh.git({"rev-list", "--count", "develop"}), "1\n");
    EXPECT_EQ(committed_paths(branched->commit, fresh.root()), deployed_paths);
    EXPECT_EQ(fresh.git({"status", "--porcelain", "--untracked-files=all"}), "?? notes.txt\n");
    EXPECT_EQ(fresh.git({"ls-files"}), "");
    EXPECT_EQ(fresh.git({"worktree", "list", "--porcelain"}).find("tarnwick"), std::string::npos);

    auto in_place = deploy_at(fresh.root(), local_branch("main", true), documents);
    ASSERT_TRUE(in_place) << in_place.error().text();
    EXPECT_EQ(fresh.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_EQ(trim_white_space(fresh.git({"rev-parse", "HEAD"})), in_place->commit);
    EXPECT_EQ(committed_paths(in_place->commit, fresh.root()), deployed_paths);
    EXPECT_EQ(fresh.git({"status", "--porcelain"}), "?? notes.txt\n");
}

TEST_F(BranchDeployment, AFileTheUserStagedStaysStagedAndOutOfTheCommit) {
    repo_.write("staged.txt", "staged");
    repo_.git({"add", "staged.txt"});
    const std::vector<ComponentDocument> documents = {apex_class("B", "b")};
    auto committed = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths("HEAD"), (Paths{"force-app/main/default/classes/B.cls",
                                              "force-app/main/default/classes/B.cls-meta.xml"}));
    EXPECT_EQ(status(), "A  staged.txt\n");
}

TEST_F(BranchDeployment, AWorkFolderWithoutProjectFileGetsTheDefaultOneCommittedWithTheFiles) {
    repo_.git({"rm", "-q", "sfdx-project.json"});
    repo_.git({"commit", "-q", "-m", "no project"});
    const std::vector<ComponentDocument> documents = {apex_class("C", "c")};
    auto committed = deploy(new_branch("with-project"), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths(committed->commit),
              (Paths{"force-app/main/default/classes/C.cls",
                     "force-app/main/default/classes/C.cls-meta.xml", "sfdx-project.json"}));
    EXPECT_EQ(repo_.git({"show", committed->commit + ":sfdx-project.json"}),
              "{\n"
              "  \"packageDirectories\": [\n"
              "    { \"path\": \"force-app\", \"default\": true }\n"
              "  ],\n"
              "  \"sourceApiVersion\": \"65.0\"\n"
              "}\n");
}

TEST_F(BranchDeployment, AnUnparsableProjectFileStopsBeforeAnyFileIsWritten) {
    const std::string before = head();
    struct Case {
        std::string project;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"{", "The repository's sfdx-project.json could not be parsed."},
        {R"({"packageDirectories": [{"path": "../out", "default": true}]})",
         "The repository's sfdx-project.json could not be parsed. Refused package directories: "
         "../out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.project);
        repo_.write("sfdx-project.json", c.project);
        repo_.commit_all("broken project");
        const std::vector<ComponentDocument> documents = {apex_class("D", "d")};
        auto committed = deploy(local_branch("main", true), documents);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().kind, GitErrorKind::ProjectFile);
        EXPECT_EQ(committed.error().text(), c.text);
        EXPECT_EQ(status(), "");
        EXPECT_FALSE(fs::exists(repo_.root() / kSource / "classes/D.cls"));
    }
    EXPECT_NE(head(), before);
}

TEST_F(BranchDeployment, ContainerMembersMergeIntoTheBranchDocumentAndProfilesAreNeverCreated) {
    const std::string labels_path = std::string(kSource) + "labels/CustomLabels.labels-meta.xml";
    const std::string existing_labels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    " +
        label_element("Alpha", "a") +
        "\n"
        "    " +
        label_element("Gamma", "old") +
        "\n"
        "</CustomLabels>\n";
    repo_.write(labels_path, existing_labels);
    repo_.write(std::string(kSource) + "profiles/Admin.profile-meta.xml", "<Profile/>\n");
    repo_.commit_all("labels and a profile");

    const std::vector<ComponentDocument> documents = {
        container_member(kCustomLabel, "Gamma", "CustomLabels", label_element("Gamma", "new")),
        container_member(kCustomLabel, "Beta", "CustomLabels", label_element("Beta", "b")),
        container_member(kCriteriaRule, "Account.Share_All", "SharingRules",
                         "<sharingCriteriaRules>\n        <fullName>Share_All</fullName>\n    "
                         "</sharingCriteriaRules>"),
        apex_class("E", "e"),
    };
    PermissionDocumentTexts permissions = {
        {ContainerChoice{PermissionContainerKind::Profile, "Admin"}, "<Profile>merged</Profile>\n"},
        {ContainerChoice{PermissionContainerKind::Profile, "Missing"}, "<Profile/>\n"},
        {ContainerChoice{PermissionContainerKind::PermissionSet, "NewSet"}, "<PermissionSet/>\n"},
    };
    auto committed = deploy(local_branch("main", true), documents, permissions);
    ASSERT_TRUE(committed) << committed.error().text();

    EXPECT_EQ(committed_paths("HEAD"),
              (Paths{"force-app/main/default/classes/E.cls",
                     "force-app/main/default/classes/E.cls-meta.xml",
                     "force-app/main/default/labels/CustomLabels.labels-meta.xml",
                     "force-app/main/default/permissionsets/NewSet.permissionset-meta.xml",
                     "force-app/main/default/profiles/Admin.profile-meta.xml",
                     "force-app/main/default/sharingRules/Account.sharingRules-meta.xml"}));
    EXPECT_EQ(read_text(repo_.root() / labels_path),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    " +
                  label_element("Alpha", "a") +
                  "\n"
                  "    " +
                  label_element("Gamma", "new") +
                  "\n"
                  "    " +
                  label_element("Beta", "b") +
                  "\n"
                  "</CustomLabels>\n");
    EXPECT_EQ(read_text(repo_.root() / kSource / "sharingRules/Account.sharingRules-meta.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <sharingCriteriaRules>\n        <fullName>Share_All</fullName>\n    "
              "</sharingCriteriaRules>\n"
              "</SharingRules>\n");
    EXPECT_FALSE(fs::exists(repo_.root() / kSource / "profiles/Missing.profile-meta.xml"));
    // Outcomes: the plain component first, then the containers' members by container path.
    std::vector<std::string> names;
    for (const auto& outcome : committed->outcomes) {
        names.push_back(outcome.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"E", "Gamma", "Beta", "Account.Share_All"}));
    EXPECT_EQ(repo_.git({"log", "-1", "--format=%s"}), "Tarnwick: 4 component(s) from dev\n");
}

// A permission set kept outside main/default is brought up to date where it is; one the merge
// made afresh (the transfer found no document of it) is never written over a file the branch
// has, which keeps its bytes, and fails with a row of its own.
TEST_F(BranchDeployment, PermissionDocumentsGoWhereTheBranchKeepsThemAndANewOneNeverReplacesAFile) {
    const std::string setup = "force-app/main/setup/permissionsets/";
    repo_.write(setup + "Sales.permissionset-meta.xml", "<PermissionSet>sales</PermissionSet>\n");
    repo_.write(setup + "Ops.permissionset-meta.xml", "<PermissionSet>ops</PermissionSet>\n");
    repo_.commit_all("permission sets under setup");
    const ContainerChoice sales{PermissionContainerKind::PermissionSet, "Sales"};
    const ContainerChoice ops{PermissionContainerKind::PermissionSet, "Ops"};
    const PermissionDocumentTexts permissions = {{sales, "<PermissionSet>merged</PermissionSet>\n"},
                                                 {ops, "<PermissionSet>fresh</PermissionSet>\n"}};
    auto committed = deploy_at(repo_.root(), local_branch("main", true), {apex_class("E", "e")},
                               permissions, NeverCancelled{}, {ops});
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(read_text(repo_.root() / (setup + "Sales.permissionset-meta.xml")),
              "<PermissionSet>merged</PermissionSet>\n");
    EXPECT_EQ(read_text(repo_.root() / (setup + "Ops.permissionset-meta.xml")),
              "<PermissionSet>ops</PermissionSet>\n");
    EXPECT_FALSE(fs::exists(repo_.root() / kSource / "permissionsets"));
    ASSERT_EQ(committed->outcomes.size(), 2u);
    const ComponentOutcomeRow& refused = committed->outcomes[1];
    EXPECT_EQ(refused.name, "Ops");
    EXPECT_EQ(refused.metadata_type.descriptor().api_type_name, "PermissionSet");
    EXPECT_EQ(refused.status, OutcomeStatus::Failed);
    EXPECT_EQ(refused.message, "The repository already has " + setup +
                                   "Ops.permissionset-meta.xml: the permission set made from the "
                                   "source was not written over it.");
}

TEST_F(BranchDeployment, AContainerMemberMissingFromItsDocumentOrAnUnreadableBranchDocumentFails) {
    const std::vector<ComponentDocument> unmatched = {
        container_member(kCustomLabel, "Other", "CustomLabels", label_element("Named", "x"))};
    auto missing = deploy(local_branch("main", true), unmatched);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "The source document of a container component has no matching element.");

    repo_.write(std::string(kSource) + "labels/CustomLabels.labels-meta.xml", "<CustomLabels><");
    repo_.commit_all("broken labels");
    const std::vector<ComponentDocument> documents = {
        container_member(kCustomLabel, "Named", "CustomLabels", label_element("Named", "x"))};
    auto broken = deploy(local_branch("main", true), documents);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "The container document CustomLabels.labels-meta.xml in the "
                                     "target branch could not be parsed.");
    EXPECT_EQ(status(), "");
}

// Labels may be kept in labels files of any name, "." included: each label is updated in the file
// that holds it (the first in path order when two do), a label no file holds goes to
// CustomLabels. A file of the labels' name whose root is another element is none of them.
TEST_F(BranchDeployment, LabelsAreUpdatedInTheLabelsFileThatHoldsThem) {
    const auto labels_file = [](std::initializer_list<std::string> elements) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
        for (const std::string& element : elements) {
            text += "    " + element + "\n";
        }
        return text + "</CustomLabels>\n";
    };
    const std::string app = std::string(kSource) + "labels/App.labels-meta.xml";
    const std::string other = "force-app/main/more/Other.labels-meta.xml";
    const std::string dotted = std::string(kSource) + "labels/Odd.Name.labels-meta.xml";
    const std::string other_text =
        labels_file({label_element("Shared", "other"), label_element("Omega", "old")});
    const std::string dotted_text = labels_file({label_element("Fresh", "dotted")});
    repo_.write(app, labels_file({label_element("Alpha", "old"), label_element("Shared", "app")}));
    repo_.write(other, other_text);
    repo_.write(dotted, dotted_text);
    const std::string draft = std::string(kSource) + "labels/Draft.labels-meta.xml";
    const std::string draft_text = "<?xml version=\"1.0\"?>\n<Notes><labels><fullName>Alpha"
                                   "</fullName></labels></Notes>\n";
    repo_.write(draft, draft_text);
    // The container's own file, kept in a sub-folder: the labels it holds and the new ones are
    // written into it together.
    const std::string custom = std::string(kSource) + "labels/sub/CustomLabels.labels-meta.xml";
    repo_.write(custom, labels_file({label_element("Kept", "old")}));
    repo_.commit_all("labels in files of other names");

    const std::vector<ComponentDocument> documents = {
        container_member(kCustomLabel, "Alpha", "CustomLabels", label_element("Alpha", "new")),
        container_member(kCustomLabel, "Shared", "CustomLabels", label_element("Shared", "new")),
        container_member(kCustomLabel, "Omega", "CustomLabels", label_element("Omega", "new")),
        container_member(kCustomLabel, "Fresh", "CustomLabels", label_element("Fresh", "new")),
        container_member(kCustomLabel, "Kept", "CustomLabels", label_element("Kept", "new")),
    };
    auto committed = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths("HEAD"),
              (Paths{"force-app/main/default/labels/App.labels-meta.xml", dotted, custom, other}));
    EXPECT_EQ(read_text(repo_.root() / app),
              labels_file({label_element("Alpha", "new"), label_element("Shared", "new")}));
    EXPECT_EQ(read_text(repo_.root() / other),
              labels_file({label_element("Shared", "other"), label_element("Omega", "new")}));
    EXPECT_EQ(read_text(repo_.root() / custom), labels_file({label_element("Kept", "new")}));
    EXPECT_EQ(read_text(repo_.root() / dotted), labels_file({label_element("Fresh", "new")}));
    EXPECT_FALSE(fs::exists(repo_.root() / kSource / "labels/CustomLabels.labels-meta.xml"));
    EXPECT_EQ(read_text(repo_.root() / draft), draft_text);
    EXPECT_EQ(status(), "");
}

TEST_F(BranchDeployment, ABundleLosesItsStaleTrackedFilesOnly) {
    // An org never holds a bundle's Jest tests, so from an org the branch's stay; a repository
    // source carries them like any other bundle file, so there the branch's bundle becomes the
    // source's, a Jest file it renamed included. A caller that does not name the source kind
    // gets the org's rule.
    struct Case {
        const char* label;
        std::optional<bool> source_is_repository;
        std::map<std::string, std::string> files;
        Paths committed;
    };
    const std::string folder = std::string(kSource) + "lwc/card/";
    const Paths org_commit = {folder + "card.css", folder + "card.js", folder + "nested/helper.js"};
    const std::map<std::string, std::string> org_files = {
        {"card.js", "new js"}, {"card.js-meta.xml", "<LightningComponentBundle/>\n"}};
    std::map<std::string, std::string> git_files = org_files;
    git_files.emplace("__tests__/card.test.js", "jest tests never reach an org");
    git_files.emplace("__tests__/data/b.json", "renamed from a.json");
    const Case cases[] = {
        {"unnamed source", std::nullopt, org_files, org_commit},
        {"org source", false, org_files, org_commit},
        {"repository source",
         true,
         git_files,
         {folder + "__tests__/data/a.json", folder + "__tests__/data/b.json", folder + "card.css",
          folder + "card.js", folder + "nested/helper.js"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string branch =
            std::string("sweep-") + (c.source_is_repository.has_value()
                                         ? (*c.source_is_repository ? "git" : "org")
                                         : "default");
        repo_.git({"checkout", "-q", "-b", branch, "main"});
        repo_.write(folder + "card.js", "old js");
        repo_.write(folder + "card.css", "tracked, gone from the new version");
        repo_.write(folder + "nested/helper.js", "tracked, gone too");
        repo_.write(folder + "__tests__/card.test.js", "jest tests never reach an org");
        repo_.write(folder + "__tests__/data/a.json", "renamed in the source");
        repo_.write(folder + "card.js-meta.xml", "<LightningComponentBundle/>\n");
        repo_.commit_all("bundle");
        repo_.write(folder + "scratch.txt", "untracked");
        fs::create_symlink(repo_.root() / "sfdx-project.json", repo_.root() / folder / "linked.js");

        const std::vector<ComponentDocument> documents = {
            bundle(MetadataType::LightningComponentBundle, "card", c.files)};
        const auto documents_to_deploy = deployed(documents);
        auto committed =
            c.source_is_repository
                ? deploy_to_repository(handle_, repo_.root(), local_branch(branch, true),
                                       documents_to_deploy, {}, {}, "dev", NeverCancelled{},
                                       *c.source_is_repository)
                : deploy_to_repository(handle_, repo_.root(), local_branch(branch, true),
                                       documents_to_deploy, {}, {}, "dev", NeverCancelled{}, false);
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed_paths("HEAD"), c.committed);
        EXPECT_EQ(
            repo_.git({"show", "--format=", "--name-status", "HEAD", "--", folder + "card.css"}),
            "D\t" + folder + "card.css\n");
        // The bundle the branch keeps, file for file.
        Paths expected;
        for (const auto& [relative, text] : c.files) {
            expected.push_back(folder + relative);
            EXPECT_EQ(read_text(repo_.root() / folder / relative), text) << relative;
        }
        if (!c.source_is_repository.value_or(false)) {
            expected.push_back(folder + "__tests__/card.test.js");
            expected.push_back(folder + "__tests__/data/a.json");
            EXPECT_EQ(read_text(repo_.root() / folder / "__tests__/data/a.json"),
                      "renamed in the source");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines_of(repo_.git({"ls-tree", "-r", "--name-only", "HEAD", "--", folder})),
                  expected);
        EXPECT_TRUE(fs::exists(repo_.root() / folder / "scratch.txt"));
        EXPECT_TRUE(fs::is_symlink(repo_.root() / folder / "linked.js"));
        EXPECT_EQ(read_text(repo_.root() / "sfdx-project.json"), kProject);
        fs::remove(repo_.root() / folder / "scratch.txt");
        fs::remove(repo_.root() / folder / "linked.js");
    }
}

TEST_F(BranchDeployment, ABundleFileWhoseNameIsNotUtf8IsNeverStale) {
    // No source index holds such a file, so no deployed bundle can say it is gone: from either
    // kind of source, in the bundle's folder or a sub-folder, it stays byte for byte.
    const std::string folder = std::string(kSource) + "lwc/good/";
    const std::string odd = folder + "b\xff"
                                     "d.js";
    const std::string nested = folder + "sub/n\xfe"
                                        "w.js";
    repo_.write(folder + "good.js", "old js");
    repo_.write(folder + "good.js-meta.xml", "<LightningComponentBundle/>\n");
    repo_.write(odd, "kept bytes");
    repo_.write(nested, "nested bytes");
    repo_.write(folder + "gone.js", "stale");
    repo_.commit_all("bundle with an odd name");
    for (const bool source_is_repository : {false, true}) {
        SCOPED_TRACE(source_is_repository ? "repository source" : "org source");
        const std::vector<ComponentDocument> documents = {
            bundle(MetadataType::LightningComponentBundle, "good",
                   {{"good.js", source_is_repository ? "git js" : "org js"},
                    {"good.js-meta.xml", "<LightningComponentBundle/>\n"}})};
        const auto documents_to_deploy = deployed(documents);
        const std::string branch = source_is_repository ? "odd-git" : "odd-org";
        auto committed =
            deploy_to_repository(handle_, repo_.root(), new_branch(branch), documents_to_deploy, {},
                                 {}, "dev", NeverCancelled{}, source_is_repository);
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed_paths(branch), (Paths{folder + "gone.js", folder + "good.js"}));
        EXPECT_EQ(repo_.git({"cat-file", "blob", branch + ":" + odd}), "kept bytes");
        EXPECT_EQ(repo_.git({"cat-file", "blob", branch + ":" + nested}), "nested bytes");
    }
}

TEST_F(BranchDeployment, AFolderOfABundlesNameThatHoldsNoBundleKeepsItsFiles) {
    // A README alone makes no bundle: the deployed bundle goes into the folder beside it, and
    // nothing of what the folder held is taken for a stale file of the bundle.
    const std::string folder = std::string(kSource) + "lwc/pubsub/";
    repo_.write(folder + "README.md", "notes of the team");
    repo_.write(folder + "docs/usage.md", "more notes");
    repo_.commit_all("notes without a bundle");
    const std::vector<ComponentDocument> documents = {
        bundle(MetadataType::LightningComponentBundle, "pubsub",
               {{"pubsub.js", "js"}, {"pubsub.js-meta.xml", "<LightningComponentBundle/>\n"}})};
    auto committed = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(repo_.git({"show", "--format=", "--name-status", "HEAD"}),
              "A\t" + folder + "pubsub.js\nA\t" + folder + "pubsub.js-meta.xml\n");
    EXPECT_EQ(read_text(repo_.root() / folder / "README.md"), "notes of the team");
}

TEST_F(BranchDeployment, FilesGoWhereTheBranchAlreadyHoldsThem) {
    repo_.write(
        "sfdx-project.json",
        R"({"packageDirectories": [{"path": "force-app", "default": true}, {"path": "extra"}]})");
    repo_.write("extra/main/default/classes/Shared.cls", "in extra");
    repo_.write("extra/main/default/classes/Shared.cls-meta.xml", class_sidecar());
    repo_.write("extra/main/default/lwc/tile/tile.js", "in extra");
    repo_.write("extra/main/default/lwc/tile/tile.js-meta.xml", "<LightningComponentBundle/>\n");
    repo_.write("extra/main/default/tabs/T__c.tab-meta.xml", "<CustomTab/>\n");
    repo_.commit_all("second package directory");
    const std::vector<ComponentDocument> documents = {
        apex_class("Shared", "updated"),
        single_file(kCustomTab, "T__c", "<CustomTab>updated</CustomTab>\n"),
        bundle(MetadataType::LightningComponentBundle, "tile",
               {{"tile.js", "updated"}, {"tile.js-meta.xml", "<LightningComponentBundle/>\n"}}),
        apex_class("Brand_new", "new"),
    };
    auto committed = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths("HEAD"),
              (Paths{"extra/main/default/classes/Shared.cls", "extra/main/default/lwc/tile/tile.js",
                     "extra/main/default/tabs/T__c.tab-meta.xml",
                     "force-app/main/default/classes/Brand_new.cls",
                     "force-app/main/default/classes/Brand_new.cls-meta.xml"}));
    EXPECT_FALSE(fs::exists(repo_.root() / kSource / "classes/Shared.cls"));
}

// The org holds one component for both spellings of a name: a code file or a single file the
// branch keeps only under another letter case is replaced in the same commit, in the folder
// where it is kept. An exact spelling, and every type whose name its folder or document carries
// too (a field here), keep the exact look-up.
TEST_F(BranchDeployment, AFileKeptUnderAnotherLetterCaseIsReplacedByTheDeployedSpelling) {
    const std::string classes = std::string(kSource) + "classes/";
    repo_.write(classes + "svc/fooService.cls", "old foo");
    repo_.write(classes + "svc/fooService.cls-meta.xml", class_sidecar());
    repo_.write(classes + "barHelper.cls-meta.xml", class_sidecar()); // its sidecar alone
    repo_.write(classes + "Exact.cls", "exact");
    repo_.write(classes + "Exact.cls-meta.xml", class_sidecar());
    repo_.write(classes + "exact.cls", "other spelling, left alone");
    repo_.write(std::string(kSource) + "tabs/my_Tab.tab-meta.xml", "<CustomTab/>\n");
    repo_.write(std::string(kSource) + "objects/account/fields/x__c.field-meta.xml", "<f/>\n");
    repo_.commit_all("spellings");
    const std::string base = head();

    const std::vector<ComponentDocument> documents = {
        apex_class("FooService", "new foo"),
        apex_class("BarHelper", "bar"),
        apex_class("Exact", "exact, updated"),
        single_file(kCustomTab, "My_Tab", "<CustomTab>updated</CustomTab>\n"),
        single_file(MetadataType::CustomField, "Account.X__c", "<f>new</f>\n"),
    };
    auto committed = deploy(new_branch("renamed"), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    const std::string f = "force-app/main/default/";
    EXPECT_EQ(
        lines_of(repo_.git({"diff", "--name-status", "--no-renames", base, "renamed"})),
        (Paths{"A\t" + f + "classes/BarHelper.cls", "A\t" + f + "classes/BarHelper.cls-meta.xml",
               "M\t" + f + "classes/Exact.cls", "D\t" + f + "classes/barHelper.cls-meta.xml",
               "A\t" + f + "classes/svc/FooService.cls",
               "A\t" + f + "classes/svc/FooService.cls-meta.xml",
               "D\t" + f + "classes/svc/fooService.cls",
               "D\t" + f + "classes/svc/fooService.cls-meta.xml",
               "A\t" + f + "objects/Account/fields/X__c.field-meta.xml",
               "A\t" + f + "tabs/My_Tab.tab-meta.xml", "D\t" + f + "tabs/my_Tab.tab-meta.xml"}));
    EXPECT_EQ(repo_.git({"show", "renamed:" + f + "classes/svc/FooService.cls"}), "new foo");
    // The index of the branch names the new spelling only.
    EXPECT_EQ(
        lines_of(repo_.git({"ls-tree", "-r", "--name-only", "renamed", "--", f + "classes/svc"})),
        (Paths{f + "classes/svc/FooService.cls", f + "classes/svc/FooService.cls-meta.xml"}));

    // Deployed under both spellings, the branch keeps a file for each.
    const std::vector<ComponentDocument> both = {apex_class("FooService", "upper"),
                                                 apex_class("fooService", "lower")};
    auto twice = deploy(new_branch("both"), both);
    ASSERT_TRUE(twice) << twice.error().text();
    EXPECT_EQ(lines_of(repo_.git({"diff", "--name-status", "--no-renames", base, "both"})),
              (Paths{"A\t" + f + "classes/svc/FooService.cls",
                     "A\t" + f + "classes/svc/FooService.cls-meta.xml",
                     "M\t" + f + "classes/svc/fooService.cls"}));

    // In the user's own tree the replaced file is guarded like a written one.
    repo_.write(classes + "svc/fooService.cls", "the user's edit");
    const std::vector<ComponentDocument> foo = {apex_class("FooService", "new foo")};
    auto refused = deploy(local_branch("main", true), foo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "The file " + f +
                  "classes/svc/fooService.cls has uncommitted changes in the repository; commit "
                  "or discard them first.");
    repo_.git({"checkout", "--", "."});
    auto in_place = deploy(local_branch("main", true), foo);
    ASSERT_TRUE(in_place) << in_place.error().text();
    EXPECT_EQ(lines_of(repo_.git({"show", "--format=", "--name-status", "--no-renames", "HEAD"})),
              (Paths{"A\t" + f + "classes/svc/FooService.cls",
                     "A\t" + f + "classes/svc/FooService.cls-meta.xml",
                     "D\t" + f + "classes/svc/fooService.cls",
                     "D\t" + f + "classes/svc/fooService.cls-meta.xml"}));
    EXPECT_EQ(status(), "");
}

// A rename in letter case commits as the old spelling's deletion and the new one's addition
// whatever core.ignoreCase says (git sets it on every disk that ignores case); the user's hooks
// still run, and in the user's own tree the index and the disk end as the commit has them. With
// the setting on, "git status" would not show a stray spelling: the disk and the index are
// compared with the commit themselves.
TEST_F(BranchDeployment, ARenameInLetterCaseCommitsExactlyItsSpellingsWhateverIgnoreCaseSays) {
    const std::string classes = std::string(kSource) + "classes/";
    const auto names_on_disk = [&](const fs::path& root) {
        Paths names;
        for (const auto& entry : fs::directory_iterator(root / classes)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    };
    // "{mode} {object}\t{path}" of each entry of the index or of a commit's tree ("--format" is
    // newer than git 2.30).
    const auto entries = [](std::string listing, std::string_view drop, std::string_view put) {
        for (std::size_t at = listing.find(drop); at != std::string::npos;
             at = listing.find(drop, at + put.size())) {
            listing.replace(at, drop.size(), put);
        }
        return listing;
    };
    struct Case {
        std::string label;
        bool both_kept; // the branch keeps FooService.cls beside fooService.cls
        Paths changes;
        Paths on_disk;
    };
    const Paths renamed = {
        "A\t" + classes + "FooService.cls", "A\t" + classes + "FooService.cls-meta.xml",
        "D\t" + classes + "fooService.cls", "D\t" + classes + "fooService.cls-meta.xml"};
    const std::vector<Case> cases = {
        {"rename", false, renamed, {"FooService.cls", "FooService.cls-meta.xml"}},
        {"both spellings kept",
         true,
         {"M\t" + classes + "FooService.cls"},
         {"FooService.cls", "FooService.cls-meta.xml", "fooService.cls",
          "fooService.cls-meta.xml"}},
    };
    const std::vector<ComponentDocument> documents = {apex_class("FooService", "new foo")};
    for (const Case& c : cases) {
        for (const bool ignore_case : {false, true}) {
            for (const bool in_place : {false, true}) {
                SCOPED_TRACE(c.label + (ignore_case ? " ignoreCase" : "") +
                             (in_place ? " in place" : " new branch"));
                TestRepository repo;
                configure(repo.root());
                repo.write("sfdx-project.json", kProject);
                repo.write(classes + "fooService.cls", "old foo");
                repo.write(classes + "fooService.cls-meta.xml", class_sidecar());
                if (c.both_kept) {
                    repo.write(classes + "FooService.cls", "upper foo");
                    repo.write(classes + "FooService.cls-meta.xml", class_sidecar());
                }
                repo.commit_all("base");
                repo.git({"config", "core.ignoreCase", ignore_case ? "true" : "false"});
                const fs::path mark = repo.scratch() / "hook-ran";
                const fs::path hook = repo.root() / ".git/hooks/pre-commit";
                testing::write_file(hook, "#!/bin/sh\ntouch '" + mark.native() + "'\n");
                fs::permissions(hook, fs::perms::owner_all);

                auto committed = deploy_at(
                    repo.root(), in_place ? local_branch("main", true) : new_branch("renamed"),
                    documents);
                ASSERT_TRUE(committed) << committed.error().text();
                EXPECT_TRUE(fs::exists(mark));
                EXPECT_EQ(lines_of(repo.git({"diff", "--name-status", "--no-renames",
                                             committed->commit + "~", committed->commit})),
                          c.changes);
                EXPECT_EQ(repo.git({"show", committed->commit + ":" + classes + "FooService.cls"}),
                          "new foo");
                if (c.both_kept) {
                    EXPECT_EQ(
                        repo.git({"show", committed->commit + ":" + classes + "fooService.cls"}),
                        "old foo");
                }
                if (in_place) {
                    EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "");
                    EXPECT_EQ(names_on_disk(repo.root()), c.on_disk);
                    EXPECT_EQ(entries(repo.git({"ls-files", "-s"}), " 0\t", "\t"),
                              entries(repo.git({"ls-tree", "-r", "HEAD"}), " blob ", " "));
                    EXPECT_EQ(read_text(repo.root() / classes / "FooService.cls"), "new foo");
                }
                fs::remove(mark);
            }
        }
    }
}

// A file renamed in letter case keeps the mode the branch gave the old spelling, whatever the
// source says (an org says nothing of modes) and whether git reads modes from the disk or not: it
// is staged as a new entry, from a file the deployment wrote.
TEST_F(BranchDeployment, ARenameInLetterCaseKeepsTheExecutableMode) {
    const std::string classes = std::string(kSource) + "classes/";
    const std::vector<ComponentDocument> documents = {apex_class("FooService", "new foo")};
    for (const bool file_mode : {true, false}) {
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(file_mode ? "fileMode" : "no fileMode") +
                         (in_place ? ", in place" : ", new branch"));
            TestRepository repo;
            configure(repo.root());
            repo.write("sfdx-project.json", kProject);
            repo.write(classes + "fooService.cls", "old foo");
            repo.write(classes + "fooService.cls-meta.xml", class_sidecar());
            repo.git({"add", "-A"});
            repo.git({"update-index", "--chmod=+x", "--", classes + "fooService.cls"});
            repo.git({"commit", "-q", "--no-gpg-sign", "-m", "base"});
            repo.git({"checkout", "-q", "--", "."}); // the disk takes the mode too
            repo.git({"config", "core.fileMode", file_mode ? "true" : "false"});

            auto committed =
                deploy_at(repo.root(),
                          in_place ? local_branch("main", true) : new_branch("renamed"), documents);
            ASSERT_TRUE(committed) << committed.error().text();
            const auto mode_of = [&](const std::string& name) {
                const std::string line =
                    repo.git({"ls-tree", committed->commit, "--", classes + name});
                return line.substr(0, line.find(' '));
            };
            EXPECT_EQ(mode_of("FooService.cls"), "100755");
            EXPECT_EQ(mode_of("FooService.cls-meta.xml"), "100644");
            EXPECT_EQ(mode_of("fooService.cls"), "");
            if (in_place) {
                EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "");
                EXPECT_TRUE((fs::status(repo.root() / classes / "FooService.cls").permissions() &
                             fs::perms::owner_exec) != fs::perms::none);
            }
        }
    }
}

TEST_F(BranchDeployment, TheUsersUncommittedWorkIsNeverOverwrittenInTheirOwnTree) {
    const std::string folder = std::string(kSource) + "lwc/card/";
    repo_.write(folder + "card.js", "js");
    repo_.write(folder + "card.css", "css");
    repo_.write(folder + "card.js-meta.xml", "<LightningComponentBundle/>\n");
    repo_.write(std::string(kSource) + "tabs/Ignored__c.tab-meta.xml", "ignored");
    repo_.write(".gitignore", "*.tab-meta.xml\n");
    repo_.commit_all("bundle");
    const std::string before = head();

    struct Case {
        std::string label;
        std::function<void()> change;
        std::string path;
    };
    const std::string old_class = std::string(kSource) + "classes/Old.cls";
    const std::vector<Case> cases = {
        {"unstaged", [&] { repo_.write(old_class, "unsaved edit"); }, old_class},
        {"staged",
         [&] {
             repo_.write(old_class, "staged edit");
             repo_.git({"add", old_class});
         },
         old_class},
        {"untracked", [&] { repo_.write(std::string(kSource) + "classes/New.cls", "mine"); },
         std::string(kSource) + "classes/New.cls"},
        {"ignored", [] {}, std::string(kSource) + "tabs/Ignored__c.tab-meta.xml"},
        {"stale bundle file", [&] { repo_.write(folder + "card.css", "edited css"); },
         folder + "card.css"},
    };
    const std::vector<ComponentDocument> documents = {
        apex_class("Old", "deployed"), apex_class("New", "deployed"),
        single_file(kCustomTab, "Ignored__c", "<CustomTab/>\n"),
        bundle(MetadataType::LightningComponentBundle, "card",
               {{"card.js", "deployed"}, {"card.js-meta.xml", "<LightningComponentBundle/>\n"}})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        repo_.git({"reset", "-q", "--hard", before});
        repo_.git({"clean", "-q", "-fd"});
        c.change();
        const std::string user_status = status();
        auto committed = deploy(local_branch("main", true), documents);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().text(),
                  "The file " + c.path +
                      " has uncommitted changes in the repository; commit or discard them first.");
        EXPECT_EQ(head(), before);
        EXPECT_EQ(status(), user_status);
        EXPECT_EQ(read_text(repo_.root() / folder / "card.js"), "js");
    }
}

TEST_F(BranchDeployment, UnsafeNamesAndDestinationsAreRefusedAndNothingIsCommitted) {
    const std::string before = head();
    struct Case {
        ComponentDocument document;
        std::string text;
    };
    const std::string unsafe = "The repository contains an unsafe metadata path. Offending path: ";
    const std::vector<Case> cases = {
        {apex_class("../Escape", "x"), unsafe + "classes/../Escape.cls"},
        {apex_class("C:Drive", "x"), unsafe + "classes/C:Drive.cls"},
        {apex_class("Back\\slash", "x"), unsafe + "classes/Back\\slash.cls"},
        {apex_class("Ctl\x01", "x"), unsafe + "classes/Ctl .cls"},
        {single_file(kCustomTab, "../../Up", "<CustomTab/>"), unsafe + "../../Up"},
        {single_file(kCustomTab, "Colon:Tab", "<CustomTab/>"), unsafe + "Colon:Tab"},
        {bundle(MetadataType::LightningComponentBundle, "card", {{"../outside.js", "x"}}),
         unsafe + "lwc/card/../outside.js"},
        {container_member(kCustomLabel, "a..b", "CustomLabels", label_element("a..b", "x")),
         "The plugin could not derive a repository path for this component: a..b"},
        {container_member(kCustomLabel, "../up", "CustomLabels", label_element("../up", "x")),
         unsafe + "../up"},
        {single_file(kCustomTab, "", "<CustomTab/>"),
         "The plugin could not derive a repository path for this component: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto committed = deploy(new_branch("unsafe"), {apex_class("Fine", "x"), c.document});
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().text(), c.text);
        EXPECT_EQ(repo_.git({"branch", "--list", "unsafe"}), "");
        EXPECT_TRUE(tarnwick_is_empty());
    }
    EXPECT_EQ(head(), before);

    // Destinations that are a folder or a link in the branch are refused by the writer.
    repo_.write(std::string(kSource) + "classes/Folder.cls/inside.txt", "x");
    fs::create_symlink("../../../../sfdx-project.json",
                       repo_.root() / kSource / "classes/Linked.cls");
    repo_.commit_all("a folder and a link where files would go");
    const std::vector<std::pair<std::string, std::string>> refused = {{"Folder", "Folder.cls"},
                                                                      {"Linked", "Linked.cls"}};
    for (const auto& [name, file] : refused) {
        SCOPED_TRACE(name);
        auto committed = deploy_to_repository(handle_, repo_.root(), new_branch("refused-" + name),
                                              deployed({apex_class(name, "x")}), {}, {}, "dev",
                                              NeverCancelled{}, false);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().text(),
                  "The repository entry at this metadata path is not a regular file: " + file);
    }
    EXPECT_EQ(read_text(repo_.root() / "sfdx-project.json"), kProject);
    EXPECT_EQ(repo_.git({"branch", "--list", "refused-*"}), "");
    EXPECT_TRUE(tarnwick_is_empty());

    // A class the branch keeps below a folder some checkout could not hold: the refusal names
    // where it is.
    const std::vector<std::tuple<std::string, std::string, std::string>> kept_below = {
        {"Quoted", "a\"b", "a\"b"},
        {"Tabbed", "a\tb", "a b"},
        {"Backslashed", "a\\b", "a\\b"},
        {"Bytes", "a\xff\x62", "a\uFFFDb"}};
    for (const auto& [name, folder, shown] : kept_below) {
        repo_.write(std::string(kSource) + "classes/" + folder + "/" + name + ".cls", "old");
    }
    repo_.commit_all("classes below folders no checkout on Windows holds");
    for (const auto& [name, folder, shown] : kept_below) {
        SCOPED_TRACE(name);
        auto committed = deploy(new_branch("refused-" + name), {apex_class(name, "new")});
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().text(),
                  unsafe + std::string(kSource) + "classes/" + shown + "/" + name + ".cls");
    }
    EXPECT_EQ(repo_.git({"branch", "--list", "refused-*"}), "");
    EXPECT_TRUE(tarnwick_is_empty());
}

// Files the branch keeps at paths that, with the worktree's or the repository's own path in
// front, are longer than the system takes in one piece are found and written where they are,
// never as a second copy in "main/default".
TEST_F(BranchDeployment, FilesKeptAtPathsLongerThanTheSystemTakesAreWrittenWhereTheyAre) {
    const std::string deep = testing::deep_folder("force-app/deep/", 4060);
    const std::string admin = deep + "Admin.profile-meta.xml";
    const std::string labels = deep + "CustomLabels.labels-meta.xml";
    const std::string code = deep + "LongPath.cls";
    const std::string sales = deep + "Sales.permissionset-meta.xml";
    repo_.commit_through_index(
        {{code, "old"},
         {code + "-meta.xml", class_sidecar()},
         {labels, merging::write_container_document(
                      "CustomLabels", std::vector<std::string_view>{label_element("Kept", "k")})},
         {sales, "<PermissionSet>old</PermissionSet>\n"},
         {admin, "<Profile>old</Profile>\n"}},
        "kept deep");
    const Paths before = lines_of(repo_.git({"ls-tree", "-r", "--name-only", "HEAD"}));
    const std::vector<ComponentDocument> documents = {
        apex_class("LongPath", "new"),
        container_member(kCustomLabel, "Added", "CustomLabels", label_element("Added", "a"))};
    const PermissionDocumentTexts permissions = {
        {ContainerChoice{PermissionContainerKind::PermissionSet, "Sales"},
         "<PermissionSet>merged</PermissionSet>\n"},
        {ContainerChoice{PermissionContainerKind::Profile, "Admin"}, "<Profile>merged</Profile>\n"},
    };
    for (const BranchSelection& branch : {new_branch("deep"), local_branch("main", true)}) {
        SCOPED_TRACE(branch.name);
        auto committed = deploy(branch, documents, permissions);
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed_paths(committed->commit), (Paths{admin, labels, code, sales}));
        EXPECT_EQ(lines_of(repo_.git({"ls-tree", "-r", "--name-only", committed->commit})), before);
        // "show" would take a path this long for one to look at on disk.
        EXPECT_EQ(repo_.git({"cat-file", "blob", committed->commit + ":" + code}), "new");
        const std::string merged =
            repo_.git({"cat-file", "blob", committed->commit + ":" + labels});
        EXPECT_NE(merged.find("Kept"), std::string::npos);
        EXPECT_NE(merged.find("Added"), std::string::npos);
    }
    EXPECT_EQ(status(), "");
}

TEST_F(BranchDeployment, AFailedCommitRemovesTheWorktreeAndOnlyABranchMadeHere) {
    repo_.git({"branch", "kept"});
    const fs::path hook = repo_.root() / ".git/hooks/pre-commit";
    testing::write_file(hook, "#!/bin/sh\necho refused by hook >&2\nexit 1\n");
    fs::permissions(hook, fs::perms::owner_all);
    const std::vector<ComponentDocument> documents = {apex_class("F", "f")};

    auto made_here = deploy(new_branch("doomed"), documents);
    ASSERT_FALSE(made_here);
    EXPECT_EQ(made_here.error().kind, GitErrorKind::CommandFailed);
    EXPECT_EQ(made_here.error().text(), "refused by hook");
    EXPECT_EQ(repo_.git({"branch", "--list", "doomed"}), "");

    auto existing = deploy(local_branch("kept"), documents);
    ASSERT_FALSE(existing);
    EXPECT_EQ(repo_.git({"branch", "--list", "kept"}), "  kept\n");

    EXPECT_EQ(worktrees().size(), 1u);
    EXPECT_TRUE(tarnwick_is_empty());

    fs::remove(hook);
    const std::vector<ComponentDocument> nothing;
    auto empty = deploy(new_branch("empty"), nothing);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "The deployment produced no files to commit.");
    EXPECT_EQ(worktrees().size(), 1u);
    EXPECT_TRUE(tarnwick_is_empty());
    // A profile the branch lacks writes nothing either.
    auto profile_only = deploy(local_branch("main", true), nothing,
                               {{ContainerChoice{PermissionContainerKind::Profile, "P"}, "<x/>"}});
    ASSERT_FALSE(profile_only);
    EXPECT_EQ(profile_only.error().text(), "The deployment produced no files to commit.");
}

// A caller that takes the removal of the temporary worktree gets it only for a commit that was
// made. By the time the deployment returns, git no longer knows the worktree: its files wait in a
// folder of the handle's (a leftover of an earlier process at that name is replaced), and the
// branch can be checked out in the user's tree and deployed into again at once. Where the files
// could not be set aside (something put in their way), the worktree stays git's until the
// removal, its HEAD off the branch, which is just as free. The removal, run or dropped, leaves
// neither files nor git's record.
TEST_F(BranchDeployment, AWorktreeLeftToTheCallerNoLongerHoldsItsBranch) {
    repo_.git({"branch", "existing"});
    const auto steered = std::make_shared<SteeredRunner>();
    const RepositoryHandle steered_handle = new_repository_handle(
        handle_.folder, std::make_shared<const GitRunner>(new_git_runner(steered)));
    const auto deploy_by_caller = [&](const BranchSelection& branch, const std::string& body) {
        const std::vector<ComponentDocument> documents = {apex_class("Old", body)};
        const auto documents_to_deploy = deployed(documents);
        return deploy_to_repository(steered_handle, repo_.root(), branch, documents_to_deploy, {},
                                    {}, "dev", NeverCancelled{}, false, WorktreeRemoval::ByCaller);
    };
    struct Case {
        BranchSelection branch;
        std::string name;
        bool leftover;    // an earlier process left files where these go
        bool blocked;     // a folder appears there as the deployment detaches the worktree's HEAD
        bool run_removal; // else the last holder drops it
    };
    const std::vector<Case> cases = {
        {new_branch("fresh"), "fresh", false, false, true},
        {local_branch("existing"), "existing", true, false, false},
        {new_branch("blocked"), "blocked", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path worktree = next_worktree_path(handle_);
        const fs::path aside = worktree.parent_path() / (worktree.filename().string() + "-aside");
        if (c.leftover) {
            testing::write_file(aside / "stale/file.txt", "stale");
        }
        steered->before = [&](std::span<const std::string> command) {
            if (c.blocked && SteeredRunner::sub_command(command) == "update-ref") {
                testing::write_file(aside / "blocker.txt", "in the way");
            }
        };
        auto first = deploy_by_caller(c.branch, "first");
        steered->before = nullptr;
        ASSERT_TRUE(first) << first.error().text();
        ASSERT_NE(first->pending_removal, nullptr);
        const fs::path files = first->pending_removal->files();
        EXPECT_TRUE(fs::exists(files / kSource / "classes/Old.cls"));
        if (c.blocked) {
            EXPECT_EQ(first->pending_removal->worktree(), worktree);
            EXPECT_EQ(files, worktree);
            EXPECT_EQ(worktrees().size(), 2u);
            EXPECT_EQ(testing::setup_git(worktree, {"rev-parse", "HEAD"}), first->commit + "\n");
            EXPECT_NE(testing::setup_git(worktree, {"status", "--branch", "--porcelain=2"})
                          .find("# branch.head (detached)"),
                      std::string::npos);
        } else {
            EXPECT_EQ(first->pending_removal->worktree(), std::nullopt);
            EXPECT_EQ(files, aside);
            EXPECT_FALSE(fs::exists(aside / "stale"));
            EXPECT_FALSE(fs::exists(worktree));
            EXPECT_EQ(worktrees().size(), 1u);
            EXPECT_EQ(repo_.git({"worktree", "prune", "--dry-run", "--verbose"}), "");
        }

        // Deployed into again at once, then checked out in the user's tree.
        auto second = deploy(local_branch(c.name), {apex_class("Old", "second")});
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_EQ(trim_white_space(repo_.git({"rev-parse", second->commit + "^"})), first->commit);
        EXPECT_EQ(trim_white_space(repo_.git({"rev-parse", "refs/heads/" + c.name})),
                  second->commit);
        repo_.git({"checkout", "-q", c.name});
        EXPECT_EQ(read_text(repo_.root() / kSource / "classes/Old.cls"), "second");
        repo_.git({"checkout", "-q", "main"});

        if (c.run_removal) {
            first->pending_removal->remove();
            first->pending_removal->remove();
        } else {
            first->pending_removal.reset();
        }
        EXPECT_FALSE(fs::exists(files));
        EXPECT_FALSE(fs::exists(worktree));
        EXPECT_EQ(worktrees().size(), 1u);
        if (c.blocked) {
            EXPECT_TRUE(fs::exists(aside / "blocker.txt")); // not the removal's to delete
            fs::remove_all(aside);
        }
        EXPECT_TRUE(tarnwick_is_empty());
    }

    // No commit, nothing left to the caller: the worktree and the branch made for it are gone.
    install_hook("pre-commit", "exit 1\n");
    auto refused = deploy_by_caller(new_branch("doomed"), "refused");
    ASSERT_FALSE(refused);
    EXPECT_EQ(repo_.git({"branch", "--list", "doomed"}), "");
    EXPECT_EQ(worktrees().size(), 1u);
    EXPECT_TRUE(tarnwick_is_empty());
}

TEST_F(BranchDeployment, TheChecksBeforeWritingUseTheirOwnTexts) {
    const std::vector<ComponentDocument> documents = {apex_class("G", "g")};
    const fs::path bare = repo_.scratch() / "bare.git";
    testing::setup_git(repo_.scratch().path(), {"init", "-q", "--bare", bare.native()});
    auto refused_bare = deploy_at(bare, local_branch("main"), documents);
    ASSERT_FALSE(refused_bare);
    EXPECT_EQ(refused_bare.error().text(), "A bare repository cannot be a deployment target.");

    struct Case {
        BranchSelection branch;
        std::string text;
    };
    const std::vector<Case> cases = {
        {new_branch("bad..name"), "The new branch name is not a valid git branch name."},
        {new_branch("-x"), "The new branch name is not a valid git branch name."},
        {new_branch("ok", "--orphan"), "The base of the new branch is not a valid git reference."},
        {local_branch("--detach"), "The selected branch is not a valid git reference."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto refused = deploy(c.branch, documents);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
    }

    const FlippingCancel cancelled_now(0);
    auto cancelled = deploy(local_branch("main", true), documents, {}, cancelled_now);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "The deployment was cancelled.");
    EXPECT_EQ(status(), "");
}

// A cancel that arrives before the first file is written stops the deployment: no commit, no
// worktree and no branch of its own left behind, the user's tree untouched. In a temporary
// worktree a later cancel still ends git at once; in the user's own tree it no longer stops git.
TEST_F(BranchDeployment, ACancelBeforeTheCommitLeavesNoCommitWorktreeOrBranch) {
    const std::vector<ComponentDocument> documents = {apex_class("G", "g")};
    const std::string before = head();
    repo_.git({"branch", "kept"});
    const std::string kept = repo_.git({"rev-parse", "kept"});
    struct Case {
        BranchSelection branch;
        int answers_before_cancel;
    };
    const std::vector<Case> cases = {
        {new_branch("late"), 1},         {new_branch("later"), 2},        {local_branch("kept"), 1},
        {local_branch("main", true), 1}, {local_branch("main", true), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branch.name + " " + std::to_string(c.answers_before_cancel));
        const FlippingCancel cancel(c.answers_before_cancel);
        auto cancelled = deploy(c.branch, documents, {}, cancel);
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().text(), "The deployment was cancelled.");
        EXPECT_EQ(head(), before);
        EXPECT_EQ(repo_.git({"rev-parse", "kept"}), kept);
        EXPECT_EQ(repo_.git({"branch", "--list", "late*"}), "");
        EXPECT_EQ(status(), "");
        EXPECT_TRUE(worktrees().size() == 1 && tarnwick_is_empty());
    }

    // A hook that hangs inside the commit is ended by the cancel, not waited for. The hook
    // leaves a mark when it starts, and the cancel comes then: inside the commit, however slow
    // the machine is to get there.
    const fs::path hook = repo_.root() / ".git/hooks/pre-commit";
    const fs::path hook_started = repo_.root() / ".git/hook-started";
    const std::string mark = "#!/bin/sh\n: > '" + hook_started.string() + "'\n";
    testing::write_file(hook, mark + "sleep 30\n");
    fs::permissions(hook, fs::perms::owner_all);
    std::atomic<bool> stop{false};
    struct FlagCancel final : CancelCheck {
        explicit FlagCancel(const std::atomic<bool>& flag) : flag_(flag) {}
        bool is_cancelled() const override { return flag_.load(); }
        const std::atomic<bool>& flag_;
    } flag_cancel(stop);
    const auto cancel_once_the_hook_runs = [&] {
        return std::thread([&] {
            // Cancels anyway after a minute, so that a commit that never runs its hook fails
            // the test rather than hanging it.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!fs::exists(hook_started) && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            stop = true;
        });
    };
    std::thread canceller = cancel_once_the_hook_runs();
    const auto started = std::chrono::steady_clock::now();
    auto hung = deploy(new_branch("hung"), documents, {}, flag_cancel);
    canceller.join();
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().text(), "The deployment was cancelled.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(repo_.git({"branch", "--list", "hung"}), "");
    EXPECT_TRUE(worktrees().size() == 1 && tarnwick_is_empty());

    // In the user's own tree the files are written by then: the commit runs to its end, the
    // hook is waited for, and the commit is reported with nothing left staged or modified.
    EXPECT_TRUE(fs::exists(hook_started));
    fs::remove(hook_started);
    testing::write_file(hook, mark + "sleep 3\n");
    stop = false;
    std::thread in_place_canceller = cancel_once_the_hook_runs();
    auto in_place = deploy(local_branch("main", true), documents, {}, flag_cancel);
    in_place_canceller.join();
    ASSERT_TRUE(in_place) << in_place.error().text();
    EXPECT_EQ(in_place->commit, head());
    EXPECT_NE(head(), before);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(fs::exists(repo_.root() / ".git/index.lock"));
}

// A HEAD that moved means the commit was made, whatever ended git while a post-commit hook ran:
// the commit is reported and a branch made for it is kept. A hook that refuses the commit in the
// user's own tree leaves the written files uncommitted and nothing of the deploy staged.
TEST_F(BranchDeployment, ACommitMadeIsReportedWhateverEndsItsHooks) {
    const std::vector<ComponentDocument> documents = {apex_class("P", "p")};
    const fs::path post = repo_.root() / ".git/hooks/post-commit";
    testing::write_file(post, "#!/bin/sh\nsleep 30\n");
    fs::permissions(post, fs::perms::owner_all);
    // Only the commit's run, the one that runs the hook, is cut short: every other git of the
    // deploy keeps its full time on a loaded machine.
    const auto quick = std::make_shared<SteeredRunner>();
    quick->commit_limit = std::chrono::seconds(2);
    auto timed_out = deploy_steered(quick, new_branch("outlived"), documents);
    ASSERT_TRUE(timed_out) << timed_out.error().text();
    EXPECT_EQ(timed_out->commit, trim_white_space(repo_.git({"rev-parse", "outlived"})));
    EXPECT_EQ(committed_paths(timed_out->commit),
              (Paths{std::string(kSource) + "classes/P.cls",
                     std::string(kSource) + "classes/P.cls-meta.xml"}));
    EXPECT_TRUE(worktrees().size() == 1 && tarnwick_is_empty());

    const std::string before = head();
    fs::remove(post);
    const fs::path pre = repo_.root() / ".git/hooks/pre-commit";
    testing::write_file(pre, "#!/bin/sh\necho refused by the hook >&2\nexit 1\n");
    fs::permissions(pre, fs::perms::owner_all);
    auto refused = deploy(local_branch("main", true), documents);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Git made no commit. (refused by the hook) What the deploy wrote stays in the "
              "working tree, unstaged (git status lists it): commit it yourself, or go back to "
              "the branch's files before deploying again: delete the new files "
              "force-app/main/default/classes/P.cls, "
              "force-app/main/default/classes/P.cls-meta.xml.");
    EXPECT_EQ(head(), before);
    EXPECT_EQ(repo_.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(status(), "?? force-app/main/default/classes/P.cls\n"
                        "?? force-app/main/default/classes/P.cls-meta.xml\n");
    EXPECT_TRUE(tarnwick_is_empty());
}

// Every failure after the first write into the user's own tree ends with what stays written and
// how to go back to the branch's files; doing as it says leaves the tree as the branch holds it.
// Through the real git, each failing step made to fail (an option git refuses, a hook, a time-out
// of the commit's run alone).
TEST_F(BranchDeployment, AFailureAfterTheFirstWriteSaysWhatStaysWrittenAndHowToGoBack) {
    const std::string old_class = std::string(kSource) + "classes/Old.cls";
    const std::string new_class = std::string(kSource) + "classes/N.cls";
    const std::string user_file = std::string(kSource) + "classes/U.cls";
    const std::string stays =
        " What the deploy wrote stays in the working tree, unstaged (git status lists it): commit "
        "it yourself, or go back to the branch's files before deploying again: ";
    const std::string restore =
        "run this, which gives back what the branch held: git restore -- " + old_class;
    const std::string note = stays + "delete the new files " + new_class + ", " + new_class +
                             "-meta.xml, then " + restore;
    const fs::path pipe = repo_.scratch() / "never-written";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path monitor = repo_.scratch() / "monitor";
    testing::write_file(monitor, "#!/bin/sh\nread line < '" + pipe.native() + "'\n");
    fs::permissions(monitor, fs::perms::owner_all);
    const auto commit_of_the_user = [&](const std::string& text) {
        repo_.write(user_file, text);
        repo_.git({"add", user_file});
        repo_.git({"commit", "-q", "--no-gpg-sign", "-m", "the user's commit"});
    };
    struct Case {
        std::string name;
        std::function<void(SteeredRunner&)> steer;
        std::string starts; // the text before the note, or how it starts when git's words follow
        bool whole = true;
        bool all_written = true; // else stopped before the files it names were all written
        std::optional<std::chrono::seconds> git_timeout = std::nullopt;
    };
    int runs = 0; // of the steered command, counted by the case that needs it
    bool staged = false;
    const std::vector<Case> cases = {
        {"the writing",
         [&](SteeredRunner& steered) {
             // A folder the user makes where the deploy writes a file, while the deploy checks.
             steered.before = [&](std::span<const std::string> command) {
                 if (SteeredRunner::sub_command(command) == "var") {
                     fs::create_directories(repo_.root() / new_class / "inside");
                 }
             };
         },
         // The user's folder is no file of the deploy's to delete, and the file after it was
         // never written.
         "The repository entry at this metadata path is not a regular file: N.cls", true, false},
        {"the staging",
         [&](SteeredRunner& steered) {
             steered.fails = [](std::span<const std::string> command) {
                 return SteeredRunner::sub_command(command) == "update-index";
             };
         },
         "error: unknown option", false},
        {"the staging again on a moved HEAD",
         [&](SteeredRunner& steered) {
             steered.before = [&](std::span<const std::string> command) {
                 if (SteeredRunner::sub_command(command) == "update-index" && runs++ == 0) {
                     commit_of_the_user("moved");
                 }
             };
             steered.fails = [&](std::span<const std::string> command) {
                 return SteeredRunner::sub_command(command) == "update-index" && runs > 1;
             };
         },
         "error: unknown option", false},
        {"reading the staged entries",
         [&](SteeredRunner& steered) {
             steered.fails = [&](std::span<const std::string> command) {
                 const std::string_view sub = SteeredRunner::sub_command(command);
                 staged = staged || sub == "update-index";
                 return staged && sub == "ls-files";
             };
         },
         "error: unknown option", false},
        {"another commit meanwhile",
         [&](SteeredRunner&) {
             install_hook("pre-commit", "unset GIT_INDEX_FILE\nprintf 'hook' > " + user_file +
                                            "\ngit add " + user_file +
                                            "\ngit commit -q --no-verify --no-gpg-sign -m made\n");
         },
         "Git made no commit: another commit (", false},
        {"the hooks' time-out",
         [&](SteeredRunner&) {
             install_hook("pre-commit", "read line < '" + pipe.native() + "'\n");
         },
         "The commit's hooks ran past git's time-out of 3 seconds and were stopped: nothing "
         "was committed.",
         true, true, std::chrono::seconds(3)},
        {"the commit's time-out",
         [&](SteeredRunner& steered) {
             // The file-system monitor git waits on, named for the commit's run alone.
             steered.before = [&](std::span<const std::string> command) {
                 const bool commit = SteeredRunner::sub_command(command) == "commit";
                 if (commit != staged) {
                     repo_.git(
                         commit ? std::vector<std::string>{"config", "core.fsmonitor",
                                                           monitor.native()}
                                : std::vector<std::string>{"config", "--unset", "core.fsmonitor"});
                     staged = commit;
                 }
             };
         },
         "The commit ran past git's time-out of 3 seconds and was stopped: nothing was "
         "committed.",
         true, true, std::chrono::seconds(3)},
        {"git's refusal",
         [&](SteeredRunner&) {
             install_hook("pre-commit", "echo refused by the hook >&2\nexit 1\n");
         },
         "Git made no commit. (refused by the hook)"},
        {"no commit",
         [&](SteeredRunner&) { install_hook("post-commit", "git update-ref HEAD HEAD~1\n"); },
         "Git made no commit."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs = 0;
        staged = false;
        const auto steered = std::make_shared<SteeredRunner>();
        c.steer(*steered);
        auto failed =
            deploy_steered(steered, local_branch("main", true),
                           {apex_class("Old", "changed"), apex_class("N", "n")}, c.git_timeout);
        for (const char* hook : {"pre-commit", "post-commit"}) {
            fs::remove(repo_.root() / ".git/hooks" / hook);
        }
        ASSERT_FALSE(failed);
        const std::string& text = failed.error().text();
        const std::string& expected = c.all_written ? note : stays + restore;
        EXPECT_TRUE(c.whole ? text == c.starts + expected
                            : text.starts_with(c.starts) && text.ends_with(expected))
            << text;
        // Nothing of the deploy's staged in the user's index, no lock left in the git folder.
        EXPECT_EQ(repo_.git({"diff", "--cached", "--name-only"}), "");
        for (const auto& entry : fs::recursive_directory_iterator(repo_.root() / ".git")) {
            EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
        }
        if (c.all_written) {
            EXPECT_EQ(status(), " M " + old_class + "\n?? " + new_class + "\n?? " + new_class +
                                    "-meta.xml\n");
        }
        fs::remove_all(repo_.root() / new_class);
        fs::remove(repo_.root() / (new_class + "-meta.xml"));
        repo_.git({"restore", "--", old_class});
        EXPECT_EQ(status(), "");
    }
}

// A "worktree add" that fails (a post-checkout hook exiting non-zero) or runs past the time
// limit (a hook that sleeps) leaves neither git's record of the worktree nor the new branch: the
// same branch can be deployed into at once, and the user's branches stay as they were.
TEST_F(BranchDeployment, AFailedWorktreeAddLeavesNoRecordAndNoBranchOfItsOwn) {
    const std::vector<ComponentDocument> documents = {apex_class("W", "w")};
    const fs::path hook = repo_.root() / ".git/hooks/post-checkout";
    repo_.git({"branch", "kept"});
    const std::string kept = repo_.git({"rev-parse", "kept"});
    const auto quick = std::make_shared<const GitRunner>(
        with_git_timeout(*logged_.runner, std::chrono::seconds(2)));
    const RepositoryHandle quick_handle = new_repository_handle(handle_.folder, quick);
    struct Case {
        std::string hook;
        const RepositoryHandle* handle;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"#!/bin/sh\necho checkout refused >&2\nexit 3\n", &handle_, "checkout refused"},
        {"#!/bin/sh\nsleep 30\n", &quick_handle, "The git command timed out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::write_file(hook, c.hook);
        fs::permissions(hook, fs::perms::owner_all);
        for (const BranchSelection& branch : {new_branch("fresh"), local_branch("kept")}) {
            const auto to_deploy = deployed(documents);
            auto failed = deploy_to_repository(*c.handle, repo_.root(), branch, to_deploy, {}, {},
                                               "dev", NeverCancelled{}, false);
            ASSERT_FALSE(failed);
            EXPECT_TRUE(failed.error().text().ends_with(c.text)) << failed.error().text();
            EXPECT_EQ(repo_.git({"branch", "--list", "fresh"}), "");
            EXPECT_EQ(repo_.git({"rev-parse", "kept"}), kept);
            EXPECT_EQ(worktrees().size(), 1u);
            EXPECT_TRUE(tarnwick_is_empty());
            EXPECT_EQ(status(), "");
        }
    }
    fs::remove(hook);
    for (const BranchSelection& branch : {new_branch("fresh"), local_branch("kept")}) {
        auto committed = deploy(branch, documents);
        ASSERT_TRUE(committed) << committed.error().text();
    }
}

// A component the branch keeps outside main/default (coral-cloud's main/setup/classes) is written
// back where it is, not duplicated into main/default.
TEST_F(BranchDeployment, ComponentsKeptOutsideMainDefaultAreWrittenBackWhereTheyAre) {
    repo_.write("force-app/main/setup/classes/Setup.cls", "old");
    repo_.write("force-app/main/setup/classes/Setup.cls-meta.xml", class_sidecar());
    repo_.write("force-app/main/setup/lwc/card/card.js", "old");
    repo_.write("force-app/main/setup/lwc/card/card.js-meta.xml", "<LightningComponentBundle/>");
    // A folder of a bundle type without the file that defines a bundle keeps none.
    repo_.write("force-app/main/setup/lwc/pubsub/README.md", "notes");
    repo_.write("force-app/main/setup/labels/CustomLabels.labels-meta.xml",
                merging::write_container_document(
                    "CustomLabels", std::vector<std::string_view>{label_element("Kept", "k")}));
    repo_.commit_all("setup");
    const std::vector<ComponentDocument> documents = {
        apex_class("Setup", "new"),
        bundle(MetadataType::LightningComponentBundle, "card",
               {{"card.js", "new"}, {"card.js-meta.xml", "<LightningComponentBundle/>"}}),
        bundle(MetadataType::LightningComponentBundle, "pubsub",
               {{"pubsub.js", "new"}, {"pubsub.js-meta.xml", "<LightningComponentBundle/>"}}),
        container_member(kCustomLabel, "Added", "CustomLabels", label_element("Added", "a")),
        apex_class("Fresh", "fresh")};
    expect_commits_in_new_branch_and_in_place(
        "setup", documents,
        Paths{std::string(kSource) + "classes/Fresh.cls",
              std::string(kSource) + "classes/Fresh.cls-meta.xml",
              std::string(kSource) + "lwc/pubsub/pubsub.js",
              std::string(kSource) + "lwc/pubsub/pubsub.js-meta.xml",
              "force-app/main/setup/classes/Setup.cls",
              "force-app/main/setup/labels/CustomLabels.labels-meta.xml",
              "force-app/main/setup/lwc/card/card.js"});
    EXPECT_EQ(read_text(repo_.root() / "force-app/main/setup/classes/Setup.cls"), "new");
}

// A branch laid out as real projects are: each component goes into the file the branch keeps,
// wherever it sits (a code file beside the sidecar found), a class kept twice only where the
// comparison reads it (below main/default), and only a component the branch lacks goes to
// main/default. The committed tree holds no second copy of anything.
TEST_F(BranchDeployment, ComponentsInSubFoldersAreWrittenWhereTheyAreAndNeverTwice) {
    const std::string queue = std::string(kSource) + "classes/Async Apex Recipes/QueueableRecipes";
    const std::string test = "force-app/tests/Async Apex Recipes/AtFutureRecipes_Tests";
    const std::string used = std::string(kSource) + "classes/Shared/Twice";
    const std::string left = "force-app/tests/Twice";
    for (const std::string& path : {queue, test, used, left}) {
        repo_.write(path + ".cls", "old");
        repo_.write(path + ".cls-meta.xml", class_sidecar());
    }
    repo_.write("force-app/tests/Lone.cls-meta.xml", class_sidecar());
    const std::string layout = std::string(kSource) + "layouts/sub/Account-Main.layout-meta.xml";
    const std::string sales =
        std::string(kSource) + "permissionsets/team/Sales.permissionset-meta.xml";
    const std::string admin = std::string(kSource) + "profiles/admins/Admin.profile-meta.xml";
    const std::string labels = "force-app/ui/CustomLabels.labels-meta.xml";
    repo_.write(layout, "<Layout/>\n");
    repo_.write(sales, "<PermissionSet>old</PermissionSet>\n");
    repo_.write(admin, "<Profile>old</Profile>\n");
    repo_.write(labels,
                merging::write_container_document(
                    "CustomLabels", std::vector<std::string_view>{label_element("Kept", "k")}));
    repo_.commit_all("kept as real projects keep them");
    const Paths before = lines_of(repo_.git({"ls-tree", "-r", "--name-only", "HEAD"}));

    const std::vector<ComponentDocument> documents = {
        apex_class("QueueableRecipes", "new"),
        apex_class("AtFutureRecipes_Tests", "new"),
        apex_class("Twice", "new"),
        apex_class("Lone", "new"),
        apex_class("Fresh", "fresh"),
        single_file(MetadataType::Layout, "Account-Main", "<Layout>new</Layout>\n"),
        container_member(kCustomLabel, "Added", "CustomLabels", label_element("Added", "a")),
    };
    const PermissionDocumentTexts permissions = {
        {ContainerChoice{PermissionContainerKind::PermissionSet, "Sales"},
         "<PermissionSet>merged</PermissionSet>\n"},
        {ContainerChoice{PermissionContainerKind::Profile, "Admin"}, "<Profile>merged</Profile>\n"},
    };
    for (const BranchSelection& branch : {new_branch("laid-out"), local_branch("main", true)}) {
        SCOPED_TRACE(branch.name);
        auto committed = deploy(branch, documents, permissions);
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed_paths(committed->commit),
                  (Paths{queue + ".cls", std::string(kSource) + "classes/Fresh.cls",
                         std::string(kSource) + "classes/Fresh.cls-meta.xml", used + ".cls", layout,
                         sales, admin, test + ".cls", "force-app/tests/Lone.cls", labels}));
        // The tree gains the new class and the code file beside the lone sidecar, nothing else.
        Paths after = before;
        for (const std::string& added : {std::string(kSource) + "classes/Fresh.cls",
                                         std::string(kSource) + "classes/Fresh.cls-meta.xml",
                                         std::string("force-app/tests/Lone.cls")}) {
            after.push_back(added);
        }
        std::sort(after.begin(), after.end());
        Paths tree = lines_of(repo_.git({"ls-tree", "-r", "--name-only", committed->commit}));
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(tree, after);
        EXPECT_EQ(repo_.git({"show", committed->commit + ":" + left + ".cls"}), "old");
        EXPECT_NE(repo_.git({"show", committed->commit + ":" + labels}).find("Added"),
                  std::string::npos);
    }
    EXPECT_EQ(read_text(repo_.root() / (used + ".cls")), "new");
    EXPECT_EQ(read_text(repo_.root() / sales), "<PermissionSet>merged</PermissionSet>\n");
}

// Paths the branch's .gitignore matches are committed when the deployment writes them; other
// ignored files of the work folder stay out.
TEST_F(BranchDeployment, WrittenPathsThatTheBranchIgnoresAreCommittedAndNothingElseIgnored) {
    repo_.write(".gitignore", "logs/\ncoverage\n*.log\n");
    repo_.commit_all("ignore");
    const std::vector<ComponentDocument> documents = {
        bundle(MetadataType::LightningComponentBundle, "logs",
               {{"logs.js", "export default 1;"}, {"logs.js-meta.xml", "<x/>"}}),
        apex_class("coverage", "c")};
    repo_.write("stray.log", "keep out");
    expect_commits_in_new_branch_and_in_place(
        "ignored", documents,
        Paths{std::string(kSource) + "classes/coverage.cls",
              std::string(kSource) + "classes/coverage.cls-meta.xml",
              std::string(kSource) + "lwc/logs/logs.js",
              std::string(kSource) + "lwc/logs/logs.js-meta.xml"});
    EXPECT_EQ(repo_.git({"ls-files", "stray.log"}), "");
}

TEST_F(BranchDeployment, ALinkPlantedAtTheWorktreePathIsRemovedNotFollowed) {
    const fs::path victim = repo_.scratch() / "victim";
    testing::write_file(victim / "precious.txt", "keep me");
    fs::create_symlink(victim, next_worktree_path(handle_));
    const std::vector<ComponentDocument> documents = {apex_class("H", "h")};
    auto committed = deploy(new_branch("linked"), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(read_text(victim / "precious.txt"), "keep me");
    EXPECT_TRUE(tarnwick_is_empty());
}

TEST_F(BranchDeployment, AMissingOrHangingGitIsNamedAsSuch) {
    const auto missing = std::make_shared<const GitRunner>(
        "/nonexistent/wrenfold-git", testing::byte_runner(), new_disabled_session_logger());
    const std::vector<ComponentDocument> documents = {apex_class("I", "i")};
    const auto to_deploy = deployed(documents);
    auto unusable = deploy_to_repository(new_repository_handle(handle_.folder, missing),
                                         repo_.root(), local_branch("main", true), to_deploy, {},
                                         {}, "dev", NeverCancelled{}, false);
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().kind, GitErrorKind::GitUnusable);

    // Every check passes, then git hangs until its time limit.
    const auto hanging =
        std::make_shared<testing::ScriptedCommandRunner>(testing::finished("", "", 0, true));
    const auto timed_out = std::make_shared<const GitRunner>(new_git_runner(hanging));
    auto late =
        commit_components_to_worktree(new_repository_handle(handle_.folder, timed_out),
                                      repo_.root(), WorkFolder{repo_.root(), false, std::nullopt},
                                      to_deploy, {}, {}, "dev", NeverCancelled{}, false);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "The git command timed out.");
}

TEST_F(BranchDeployment, TheNumberOfGitRunsDoesNotGrowWithTheComponents) {
    // The runner asks git's version once, before its first repository: not counted here.
    ASSERT_EQ(git_floor_failure(*logged_.runner), std::nullopt);
    for (std::size_t i = 0; i < 500; ++i) {
        const std::string name = "card_" + std::to_string(i);
        repo_.write(std::string(kSource) + "lwc/" + name + "/" + name + ".js", "old");
    }
    repo_.commit_all("bundles");
    const auto runs_for = [&](std::size_t count, const std::string& branch) {
        std::vector<ComponentDocument> documents;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "card_" + std::to_string(i);
            documents.push_back(apex_class("Class_" + std::to_string(i), "body"));
            documents.push_back(
                bundle(MetadataType::LightningComponentBundle, name, {{name + ".js", "new"}}));
        }
        documents.push_back(container_member(kCustomLabel, "L" + std::to_string(count),
                                             "CustomLabels",
                                             label_element("L" + std::to_string(count), "x")));
        const std::size_t before = logged_.cli_records().size();
        auto committed = deploy(new_branch(branch), documents);
        EXPECT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed_paths(committed->commit).size(), 3 * count + 1);
        return logged_.cli_records().size() - before;
    };
    const std::size_t one = runs_for(1, "one");
    EXPECT_EQ(runs_for(500, "many"), one);
    // In the user's own tree the worktree's four runs (name check, branch lookup, add, remove)
    // give way to the checked-out branch's name and the status run that guards the user's work,
    // and the commit's own index takes three (found, put back to HEAD, the user's index brought
    // to the commit), and one checks the written files out as git would.
    std::vector<ComponentDocument> documents = {
        apex_class("Z", "z"),
        bundle(MetadataType::LightningComponentBundle, "card_0", {{"card_0.js", "newer"}})};
    const std::size_t before = logged_.cli_records().size();
    ASSERT_TRUE(deploy(local_branch("main", true), documents));
    EXPECT_EQ(logged_.cli_records().size() - before, one - 2 + 3 + 1);
}

TEST_F(BranchDeployment, APathListTooLongForTheCommandLineGoesToGitInSeveralRuns) {
    std::vector<ComponentDocument> documents;
    const std::string padding(90, 'x');
    for (std::size_t i = 0; i < 600; ++i) {
        documents.push_back(apex_class("Long_" + padding + std::to_string(i), "body"));
    }
    auto committed = deploy(new_branch("long"), documents);
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths(committed->commit).size(), 1200u);
    EXPECT_TRUE(tarnwick_is_empty());
    auto in_place = deploy(local_branch("main", true), documents);
    ASSERT_TRUE(in_place) << in_place.error().text();
    EXPECT_EQ(committed_paths("HEAD").size(), 1200u);
}

// A rebase or a bisect detaches HEAD in its worktree, so the branch it works on looks checked
// out nowhere: a deploy into that branch is refused before anything is written, naming the
// operation, wherever it runs (the user's tree or a linked worktree, a rebase kept in
// rebase-merge/ or rebase-apply/); the repository stays as it was.
TEST_F(BranchDeployment, ABranchBeingRebasedOrBisectedAnywhereIsRefusedBeforeAnyWrite) {
    const std::string old_class = std::string(kSource) + "classes/Old.cls";
    repo_.git({"checkout", "-q", "-b", "old"});
    for (const std::string body : {"old 2", "old 3", "old 4"}) {
        repo_.write(old_class, body);
        repo_.commit_all(body);
    }
    repo_.git({"checkout", "-q", "main"});
    repo_.write(old_class, "main 2");
    repo_.commit_all("main 2");
    const fs::path linked = repo_.scratch() / "linked";
    const auto in_linked = [&](std::vector<std::string> arguments) {
        return testing::setup_git(linked, std::move(arguments));
    };
    const std::string edit_first = "sequence.editor=sed -i 1s/^pick/edit/";
    struct Case {
        std::string title;
        std::function<void()> start;
        std::function<void()> end;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"rebase -i stopped on edit",
         [&] {
             repo_.git({"checkout", "-q", "old"});
             repo_.git({"-c", edit_first, "rebase", "-q", "-i", "HEAD~2"});
         },
         [&] {
             repo_.git({"rebase", "--abort"});
         },
         "A rebase of the branch old"},
        {"rebase --apply stopped on a conflict",
         [&] {
             repo_.git({"checkout", "-q", "old"});
             // Stops on the conflict with main's change of the class.
             testing::setup_git(repo_.root(), {"rebase", "-q", "--apply", "main"}, true);
         },
         [&] {
             repo_.git({"rebase", "--abort"});
         },
         "A rebase of the branch old"},
        {"bisect",
         [&] {
             repo_.git({"checkout", "-q", "old"});
             repo_.git({"bisect", "start", "old", "old~3"});
         },
         [&] {
             repo_.git({"bisect", "reset"});
         },
         "A bisect of the branch old"},
        // Begun without a step: HEAD stays on the branch, the checked-out one.
        {"bisect not yet stepped",
         [&] {
             repo_.git({"checkout", "-q", "old"});
             repo_.git({"bisect", "start"});
         },
         [&] {
             repo_.git({"bisect", "reset"});
         },
         "A bisect of the branch old"},
        {"rebase -i in a linked worktree",
         [&] {
             repo_.git({"worktree", "add", "-q", linked.native(), "old"});
             in_linked({"-c", edit_first, "rebase", "-q", "-i", "HEAD~2"});
         },
         [&] {
             in_linked({"rebase", "--abort"});
             repo_.git({"worktree", "remove", "--force", linked.native()});
         },
         "A rebase of the branch old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.start();
        const std::string before = head();
        const std::string user_status = status();
        const Paths listed = worktrees();
        const std::string old_tip = repo_.git({"rev-parse", "old"});
        auto refused = deploy(local_branch("old"), {apex_class("A", "a")});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().text().starts_with(c.named + " is in progress"))
            << refused.error().text();
        EXPECT_NE(refused.error().text().find("finish it or abort it"), std::string::npos);
        EXPECT_TRUE(refused.error().text().ends_with("Nothing was written."));
        EXPECT_EQ(head(), before);
        EXPECT_EQ(status(), user_status);
        EXPECT_EQ(worktrees(), listed);
        EXPECT_EQ(repo_.git({"rev-parse", "old"}), old_tip);
        EXPECT_TRUE(tarnwick_is_empty());
        c.end();
        repo_.git({"checkout", "-q", "main"});
    }
    // A bisect of another branch holds nothing of this one, whichever road the deploy takes.
    repo_.git({"bisect", "start"});
    auto beside = deploy(local_branch("old"), {apex_class("B", "b")});
    ASSERT_TRUE(beside) << beside.error().text();
    repo_.git({"bisect", "reset"});
    // With nothing in progress the same branch takes the deploy.
    repo_.git({"checkout", "-q", "old"});
    auto committed = deploy(local_branch("old", true), {apex_class("A", "a")});
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed->commit, trim_white_space(repo_.git({"rev-parse", "old"})));
}

// A file the user staged and then edited again ("MM") is no reason to refuse a deploy into the
// checked-out branch: the commit holds the deployed files alone, and the user's file keeps its
// staged text staged and its edited text on disk.
TEST_F(BranchDeployment, AFileStagedAndEditedAgainStaysAsTheUserLeftIt) {
    repo_.write("README.md", "base\n");
    repo_.commit_all("readme");
    repo_.write("README.md", "staged\n");
    repo_.git({"add", "README.md"});
    repo_.write("README.md", "edited\n");
    auto committed = deploy(local_branch("main", true), {apex_class("A", "a")});
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(committed_paths(committed->commit),
              (Paths{std::string(kSource) + "classes/A.cls",
                     std::string(kSource) + "classes/A.cls-meta.xml"}));
    EXPECT_EQ(status(), "MM README.md\n");
    EXPECT_EQ(repo_.git({"show", ":README.md"}), "staged\n");
    EXPECT_EQ(repo_.git({"show", "HEAD:README.md"}), "base\n");
    EXPECT_EQ(read_text(repo_.root() / "README.md"), "edited\n");
}

// What the user's tree holds that a commit without paths would conclude or that git cannot
// commit through (an operation in progress, conflicts left unresolved, no committer identity)
// refuses a deploy into the checked-out branch before anything is written: the status, HEAD and
// git's state files stay as they were. A new branch's own worktree knows nothing of the user's
// operation and commits the deployed files alone on one parent.
TEST_F(BranchDeployment, WhatTheUsersTreeIsInRefusesTheDeployBeforeAnyWrite) {
    const std::string old_file = std::string(kSource) + "classes/Old.cls";
    // "feature" changes Old.cls and adds F.cls; "main" changes Old.cls too, so that picking or
    // reverting stops on a conflict.
    const auto diverge = [&](const std::string& name) {
        repo_.git({"checkout", "-q", "-b", name});
        repo_.write(old_file, "feature");
        repo_.write(std::string(kSource) + "classes/F.cls", "f");
        repo_.commit_all("feature");
        repo_.git({"checkout", "-q", "main"});
    };
    int main_changes = 0;
    const auto conflict_on_main = [&] {
        repo_.write(old_file, "main " + std::to_string(++main_changes));
        repo_.commit_all("main side");
    };
    const auto resolve = [&] {
        repo_.write(old_file, "resolved");
        repo_.git({"add", old_file});
    };
    struct Case {
        std::string title;
        std::function<void()> setup;
        std::function<void()> undo;
        std::string state; // below .git, empty: none
        std::string expected;
        bool new_branch_commits;
    };
    const std::vector<Case> cases = {
        {"merge (clean, staged)",
         [&] {
             diverge("feature");
             repo_.git({"merge", "-q", "--no-ff", "--no-commit", "feature"});
         },
         [&] {
             repo_.git({"merge", "--abort"});
         },
         "MERGE_HEAD",
         "A merge is in progress in the repository: finish it or abort it (git merge --continue "
         "or --abort) before deploying into the checked-out branch. Nothing was written.",
         true},
        {"cherry-pick (conflict resolved, staged)",
         [&] {
             diverge("picked");
             conflict_on_main();
             testing::setup_git(repo_.root(), {"cherry-pick", "picked"}, true);
             resolve();
         },
         [&] {
             repo_.git({"cherry-pick", "--abort"});
         },
         "CHERRY_PICK_HEAD", "A cherry-pick is in progress", false},
        {"git am stopped on a conflict",
         [&] {
             diverge("mailed");
             conflict_on_main();
             const fs::path patch = repo_.scratch() / "mailed.patch";
             testing::write_file(patch, repo_.git({"format-patch", "--stdout", "main..mailed"}));
             testing::setup_git(repo_.root(), {"am", patch.native()}, true);
         },
         [&] {
             repo_.git({"am", "--abort"});
         },
         "rebase-apply", "Applying patches with git am is in progress", false},
        {"conflicts left by stash pop",
         [&] {
             repo_.write(old_file, "stashed");
             repo_.git({"stash", "-q"});
             conflict_on_main();
             testing::setup_git(repo_.root(), {"stash", "pop", "-q"}, true);
         },
         [&] {
             repo_.git({"reset", "-q", "--hard"});
             repo_.git({"stash", "drop", "-q"});
         },
         "", "The repository's index has unresolved conflicts", false},
        {"no committer identity with user.useConfigOnly",
         [&] {
             repo_.git({"config", "--unset", "user.name"});
             repo_.git({"config", "--unset", "user.email"});
             repo_.git({"config", "user.useConfigOnly", "true"});
         },
         [&] {
             repo_.git({"config", "--unset", "user.useConfigOnly"});
             configure(repo_.root());
         },
         "", "Git does not know who commits in this repository", false},
        {"revert (clean, staged)",
         [&] {
             repo_.write(old_file, "to revert");
             repo_.commit_all("to revert");
             repo_.git({"revert", "--no-commit", "HEAD"});
         },
         [&] {
             repo_.git({"revert", "--abort"});
         },
         "REVERT_HEAD", "A revert is in progress", false},
    };
    // Without the machine's own configuration: its identity would answer for the repository's.
    const auto steered = std::make_shared<SteeredRunner>();
    // (HOME too: git before 2.32 reads no GIT_CONFIG_GLOBAL.)
    const fs::path home = repo_.scratch() / "empty-home";
    fs::create_directories(home);
    steered->environment = {{"GIT_CONFIG_GLOBAL", "/dev/null"},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"HOME", home.native()},
                            {"XDG_CONFIG_HOME", (home / "config").native()}};
    const std::vector<ComponentDocument> documents = {apex_class("Deployed", "d")};
    const fs::path deployed_file = repo_.root() / kSource / "classes/Deployed.cls";
    int branches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.setup();
        const std::string before_status = status();
        const std::string before_head = head();
        const std::string before_index = repo_.git({"ls-files", "-s"});
        auto refused = deploy_steered(steered, local_branch("main", true), documents);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().text().starts_with(c.expected)) << refused.error().text();
        EXPECT_EQ(status(), before_status);
        EXPECT_EQ(head(), before_head);
        EXPECT_EQ(repo_.git({"ls-files", "-s"}), before_index);
        EXPECT_FALSE(fs::exists(deployed_file));
        if (!c.state.empty()) {
            EXPECT_TRUE(fs::exists(repo_.root() / ".git" / c.state));
        }
        EXPECT_TRUE(tarnwick_is_empty());
        if (c.new_branch_commits) {
            const std::string name = "side-" + std::to_string(++branches);
            auto side = deploy_steered(steered, new_branch(name), documents);
            ASSERT_TRUE(side) << side.error().text();
            EXPECT_EQ(committed_paths(side->commit),
                      (Paths{std::string(kSource) + "classes/Deployed.cls",
                             std::string(kSource) + "classes/Deployed.cls-meta.xml"}));
            EXPECT_EQ(lines_of(repo_.git({"rev-parse", side->commit + "^@"})).size(), 1u);
            EXPECT_EQ(status(), before_status);
            EXPECT_EQ(repo_.git({"ls-files", "-s"}), before_index);
            EXPECT_TRUE(fs::exists(repo_.root() / ".git" / c.state));
        }
        c.undo();
        EXPECT_EQ(status(), "");
    }
}

// After the commit, each written path must hold what was written (or what the user's hook
// staged instead) and each deleted path be gone: a path the commit does not hold fails its
// component's row, whatever git said, and the other rows stay succeeded.
TEST_F(BranchDeployment, AComponentWhosePathTheCommitDoesNotHoldFails) {
    const std::string a = std::string(kSource) + "classes/A.cls";
    const std::string old = std::string(kSource) + "classes/Old.cls";
    struct Case {
        std::string title;
        std::string hook;
        std::vector<OutcomeStatus> statuses; // of A, Old
        std::string message;                 // of the failed row
    };
    const std::vector<Case> cases = {
        {"the hook takes a new file out",
         "git rm -q --cached " + a + "\n",
         {OutcomeStatus::Failed, OutcomeStatus::Succeeded},
         "The commit does not hold " + a +
             ", which was staged for it: a hook of the repository took it out during the "
             "commit, so this component was not committed."},
        {"the hook puts a changed file back to the parent's",
         "git reset -q HEAD -- " + old + "\n",
         {OutcomeStatus::Succeeded, OutcomeStatus::Failed},
         "A hook of the repository put " + old +
             " back to its text in the parent commit during the commit, so this component's "
             "change was not committed."},
        {"the hook re-formats a file and stages it again",
         "printf 'formatted' > " + a + "\ngit add " + a + "\n",
         {OutcomeStatus::Succeeded, OutcomeStatus::Succeeded},
         ""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        install_hook("pre-commit", c.hook);
        const std::string suffix = std::to_string(++round);
        auto committed = deploy(local_branch("main", true),
                                {apex_class("A", "a" + suffix), apex_class("Old", "old" + suffix)});
        ASSERT_TRUE(committed) << committed.error().text();
        ASSERT_EQ(committed->outcomes.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(committed->outcomes[i].status, c.statuses[i]) << i;
            if (c.statuses[i] == OutcomeStatus::Failed) {
                EXPECT_EQ(committed->outcomes[i].message, c.message);
            }
        }
        EXPECT_TRUE(committed->notes.empty());
        fs::remove(repo_.root() / ".git/hooks/pre-commit");
        repo_.git({"reset", "-q", "--hard"});
        repo_.git({"clean", "-q", "-fd"});
    }
}

// Staging is checked before the commit on the index the commit is made from: an entry that git
// keeps as it was (flagged assume-unchanged after planning, say) fails its component's row with
// what git did, while the other components are committed.
TEST_F(BranchDeployment, AFileStagingLeftOutFailsItsRowWithWhatGitDid) {
    const std::string a = std::string(kSource) + "classes/A.cls";
    repo_.write(a, "old a");
    repo_.commit_all("kept a");
    const auto steered = std::make_shared<SteeredRunner>();
    bool flagged = false;
    steered->before = [&](std::span<const std::string> command) {
        if (!flagged && SteeredRunner::sub_command(command) == "update-index" &&
            std::ranges::find(command, "--add") != command.end()) {
            flagged = true;
            testing::setup_git(fs::path(command[2]),
                               {"update-index", "--assume-unchanged", "--", a});
        }
    };
    auto committed = deploy_steered(steered, new_branch("flagged"),
                                    {apex_class("A", "new a"), apex_class("B", "new b")});
    ASSERT_TRUE(committed) << committed.error().text();
    ASSERT_TRUE(flagged);
    ASSERT_EQ(committed->outcomes.size(), 2u);
    EXPECT_EQ(committed->outcomes[0].status, OutcomeStatus::Failed);
    EXPECT_EQ(committed->outcomes[0].message,
              "Git did not stage " + a +
                  " as written (the index marks it assume-unchanged and kept the version "
                  "before), so this component was not committed.");
    EXPECT_EQ(committed->outcomes[1].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(repo_.git({"show", committed->commit + ":" + a}), "old a");
}

// Whatever converts the user's files between the index and the disk (line-end settings,
// attributes, a clean and smudge filter), the files a deploy into the checked-out branch writes
// end on disk as git checks the commit out, a file it does not change keeps its bytes, and git
// status shows nothing.
TEST_F(BranchDeployment, TheUsersTreeEndsAsGitChecksTheCommitOut) {
    const std::string body = std::string(kSource) + "classes/A.cls";
    const std::string sidecar = body + "-meta.xml";
    struct Case {
        std::string title;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string attributes;
    };
    const std::vector<Case> cases = {
        {"core.autocrlf=true", {{"core.autocrlf", "true"}}, ""},
        {"core.autocrlf=input", {{"core.autocrlf", "input"}}, ""},
        {"text=auto eol=crlf", {}, "* text=auto eol=crlf\n"},
        {"a clean and smudge filter",
         {{"filter.up.clean", "tr a-z A-Z"}, {"filter.up.smudge", "tr A-Z a-z"}},
         "*.cls filter=up\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string suffix = std::to_string(++round);
        for (const auto& [key, value] : c.settings) {
            repo_.git({"config", key, value});
        }
        repo_.write(".gitattributes", c.attributes);
        repo_.write(body, "public class a {\n    // kept " + suffix + "\n}\n");
        repo_.write(sidecar, class_sidecar());
        repo_.commit_all("kept " + suffix);
        // The disk as a checkout leaves it.
        fs::remove(repo_.root() / body);
        fs::remove(repo_.root() / sidecar);
        repo_.git({"checkout", "--", body, sidecar});
        const std::string kept_sidecar = read_text(repo_.root() / sidecar);
        auto committed =
            deploy(local_branch("main", true),
                   {apex_class("A", "public class a {\n    // new " + suffix + "\n}\n")});
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(committed->outcomes.front().status, OutcomeStatus::Succeeded)
            << committed->outcomes.front().message;
        EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
        EXPECT_EQ(read_text(repo_.root() / body),
                  repo_.git({"cat-file", "--filters", "HEAD:" + body}));
        EXPECT_EQ(read_text(repo_.root() / sidecar), kept_sidecar);
        for (const auto& [key, value] : c.settings) {
            repo_.git({"config", "--unset", key});
        }
    }
}

// A commit the user makes in a terminal while the deploy writes and stages its files is the
// parent of the deploy's commit and stays in it: the deploy's commit changes its own paths only.
TEST_F(BranchDeployment, ACommitTheUserMakesMeanwhileIsNeverUndone) {
    const std::string user_file = std::string(kSource) + "classes/U.cls";
    repo_.write(user_file, "base");
    repo_.commit_all("user file");
    bool committed_meanwhile = false;
    const auto steered = std::make_shared<SteeredRunner>();
    steered->before = [&](std::span<const std::string> command) {
        if (committed_meanwhile || SteeredRunner::sub_command(command) != "update-index") {
            return;
        }
        committed_meanwhile = true;
        repo_.write(user_file, "the user's change");
        repo_.git({"add", user_file});
        repo_.git({"commit", "-q", "--no-gpg-sign", "-m", "the user's commit"});
    };
    auto committed =
        deploy_steered(steered, local_branch("main", true), {apex_class("A", "deployed")});
    ASSERT_TRUE(committed) << committed.error().text();
    ASSERT_TRUE(committed_meanwhile);
    EXPECT_EQ(committed->commit, head());
    EXPECT_EQ(repo_.git({"show", "HEAD:" + user_file}), "the user's change");
    EXPECT_EQ(repo_.git({"show", "HEAD:" + std::string(kSource) + "classes/A.cls"}), "deployed");
    EXPECT_EQ(repo_.git({"log", "-1", "--format=%s", "HEAD~1"}), "the user's commit\n");
    EXPECT_EQ(committed_paths(committed->commit),
              (Paths{std::string(kSource) + "classes/A.cls",
                     std::string(kSource) + "classes/A.cls-meta.xml"}));
    EXPECT_EQ(committed->outcomes[0].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(status(), "");

    // A commit the user makes while the deploy's own "git commit" runs its pre-commit hook makes
    // git refuse to move HEAD: the deploy says it made no commit and why, never naming the
    // user's commit as its own.
    install_hook("pre-commit",
                 "unset GIT_INDEX_FILE\n"
                 "printf 'during the hook' > " +
                     user_file +
                     "\n"
                     "git add " +
                     user_file +
                     "\n"
                     "git commit -q --no-verify --no-gpg-sign -m 'made during the hook'\n");
    auto refused = deploy(local_branch("main", true), {apex_class("B", "b")});
    fs::remove(repo_.root() / ".git/hooks/pre-commit");
    ASSERT_FALSE(refused);
    EXPECT_EQ(repo_.git({"log", "-1", "--format=%s"}), "made during the hook\n");
    EXPECT_TRUE(refused.error().text().starts_with(
        "Git made no commit: another commit (" + head().substr(0, 12) + ") was made on the branch"))
        << refused.error().text();
    EXPECT_EQ(
        repo_.git({"ls-tree", "--name-only", "HEAD", "--", std::string(kSource) + "classes/B.cls"}),
        "");
}

// The hooks of the deploy's commit see the user's git: no literal pathspecs, so that a hook's
// own pattern finds the staged files, while the index being committed stays theirs to stage.
// A pre-commit hook that runs past the time-out is named as such, and only a hook.
TEST_F(BranchDeployment, TheCommitsHooksSeeTheUsersGitAndTheirTimeOutIsNamed) {
    const fs::path seen = repo_.scratch() / "hook-environment";
    install_hook("pre-commit", "env > '" + seen.native() +
                                   "'\n"
                                   "for f in $(git diff --cached --name-only -- '*.cls'); do\n"
                                   "  printf 'formatted' > \"$f\"; git add \"$f\"\n"
                                   "done\n");
    for (const BranchSelection& branch : {new_branch("hooked"), local_branch("main", true)}) {
        SCOPED_TRACE(branch.name);
        auto committed = deploy(branch, {apex_class("A", "unformatted")});
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(
            repo_.git({"show", committed->commit + ":" + std::string(kSource) + "classes/A.cls"}),
            "formatted");
        EXPECT_EQ(committed->outcomes[0].status, OutcomeStatus::Succeeded);
        EXPECT_EQ(read_text(seen).find("GIT_LITERAL_PATHSPECS"), std::string::npos);
    }
    EXPECT_EQ(status(), "");

    // A hook that waits on a pipe nobody writes to is stopped at the commit's time limit.
    const fs::path pipe = repo_.scratch() / "never-written";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    install_hook("pre-commit", "read line < '" + pipe.native() + "'\n");
    const auto steered = std::make_shared<SteeredRunner>();
    steered->commit_limit = std::chrono::seconds(2);
    const std::string before = head();
    auto stopped = deploy_steered(steered, new_branch("stopped"), {apex_class("S", "s")});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().text().starts_with("The commit's hooks ran past git's time-out"))
        << stopped.error().text();
    EXPECT_EQ(head(), before);
    EXPECT_EQ(repo_.git({"branch", "--list", "stopped"}), "");

    // Without a hook the time-out is the commit's own: git waiting on the file-system monitor
    // the repository names (set for the commit's run alone) is never laid to a hook.
    fs::remove(repo_.root() / ".git/hooks/pre-commit");
    const fs::path monitor = repo_.scratch() / "monitor";
    testing::write_file(monitor, "#!/bin/sh\nread line < '" + pipe.native() + "'\n");
    fs::permissions(monitor, fs::perms::owner_all);
    const auto slow = std::make_shared<SteeredRunner>();
    slow->commit_limit = std::chrono::seconds(2);
    bool monitored = false;
    slow->before = [&](std::span<const std::string> command) {
        const bool commit = SteeredRunner::sub_command(command) == "commit";
        if (commit != monitored) {
            repo_.git(commit
                          ? std::vector<std::string>{"config", "core.fsmonitor", monitor.native()}
                          : std::vector<std::string>{"config", "--unset", "core.fsmonitor"});
            monitored = commit;
        }
    };
    auto slow_commit = deploy_steered(slow, new_branch("slow"), {apex_class("S", "s")});
    ASSERT_FALSE(monitored);
    ASSERT_FALSE(slow_commit);
    EXPECT_TRUE(slow_commit.error().text().starts_with("The commit ran past git's time-out of "))
        << slow_commit.error().text();
    EXPECT_EQ(head(), before);
    EXPECT_EQ(repo_.git({"branch", "--list", "slow"}), "");
}

TEST(BranchDeploymentNames, TheLocalBranchNameDropsTheRemoteOnly) {
    const auto name = [](std::string text, BranchKind kind) {
        BranchSelection branch;
        branch.name = std::move(text);
        branch.kind = kind;
        return local_branch_name(branch);
    };
    EXPECT_EQ(name("origin/feature", BranchKind::Remote), "feature");
    EXPECT_EQ(name("origin/a/b", BranchKind::Remote), "a/b");
    EXPECT_EQ(name("origin", BranchKind::Remote), "origin");
    EXPECT_EQ(name("originfeature", BranchKind::Remote), "originfeature");
    EXPECT_EQ(name("origin/feature", BranchKind::Local), "origin/feature");
    EXPECT_EQ(deployment_commit_message(3, "dev"), "Tarnwick: 3 component(s) from dev");
}

TEST(BranchDeploymentSample, ADreamhouseClassAndBundleGoIntoANewBranchOfAClone) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    clone.git({"config", "user.name", "Deployer"});
    clone.git({"config", "user.email", "deployer@example.invalid"});
    const std::string head = clone.git({"rev-parse", "HEAD"});
    const std::string folder = "force-app/main/default/lwc/brokerCard/";

    // The bundle as an org returns it: without its Jest tests, and without its template.
    ComponentDocument controller = apex_class("PropertyController", "// deployed\n");
    controller.text =
        clone.git({"show", "HEAD:force-app/main/default/classes/PropertyController.cls-meta.xml"});
    const std::vector<ComponentDocument> documents = {
        controller,
        bundle(MetadataType::LightningComponentBundle, "brokerCard",
               {{"brokerCard.js", "// deployed\n"},
                {"brokerCard.js-meta.xml",
                 clone.git({"show", "HEAD:" + folder + "brokerCard.js-meta.xml"})}}),
    };
    LoggedRunner logged(LogLevel::Standard, testing::byte_runner());
    platform::ScratchFolder work;
    const auto to_deploy = deployed(documents);
    auto committed = deploy_to_repository(new_repository_handle(work / "tarnwick", logged.runner),
                                          clone.root(), new_branch("feature/deploy"), to_deploy, {},
                                          {}, "org-alias", NeverCancelled{}, false);
    ASSERT_TRUE(committed) << committed.error().text();

    EXPECT_EQ(lines_of(clone.git({"show", "--name-status", "--format=", committed->commit})),
              (Paths{"M\tforce-app/main/default/classes/PropertyController.cls",
                     "D\t" + folder + "brokerCard.html", "M\t" + folder + "brokerCard.js"}));
    EXPECT_EQ(clone.git({"log", "-1", "--format=%s", "feature/deploy"}),
              "Tarnwick: 2 component(s) from org-alias\n");
    EXPECT_EQ(clone.git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(clone.git({"status", "--porcelain"}), "");
    EXPECT_EQ(lines_of(clone.git({"worktree", "list"})).size(), 1u);
}

} // namespace
} // namespace wrenfold::git
