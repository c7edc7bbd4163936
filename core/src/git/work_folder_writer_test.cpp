#include "git/work_folder_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "git/branch_deployment.h"
#include "platform/folder_handle.h"
#include "support/fake_sf.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// The kept listing answers from what it read, and reads the folder again for a name it lacks:
// a file written after the listing was read is still found, a spelling the folder lacks is not.
TEST(KeptFolderListings, ReadsAFolderAgainOnlyForANameItLacks) {
    wrenfold::testing::TempFolder tree;
    const fs::path folder = tree.path() / "classes";
    fs::create_directories(folder);
    touch(folder / "A.cls");
    auto handle = platform::FolderHandle::open(folder);
    ASSERT_TRUE(handle);
    const KeptFolderListings listings;
    EXPECT_EQ(listings.lists_name(*handle, folder, "A.cls"), true);
    touch(folder / "B.cls");
    EXPECT_EQ(listings.lists_name(*handle, folder, "B.cls"), true);
    EXPECT_EQ(listings.lists_name(*handle, folder, "a.cls"), false);
    EXPECT_EQ(listings.lists_name(*handle, folder, "A.cls"), true);
    // Each folder has a listing of its own.
    const fs::path other = tree.path() / "pages";
    fs::create_directories(other);
    auto other_handle = platform::FolderHandle::open(other);
    ASSERT_TRUE(other_handle);
    EXPECT_EQ(listings.lists_name(*other_handle, other, "A.cls"), false);
}

constexpr std::string_view kClasses = "force-app/main/default/classes/";

std::string sidecar_text(std::string_view marker) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ApexClass "
           "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n    <apiVersion>65.0</apiVersion>"
           "<!--" +
           std::string(marker) + "-->\n</ApexClass>\n";
}

ComponentDocument deployed_class(const std::string& name, const std::string& body) {
    ComponentDocument document;
    document.name = name;
    document.metadata_type = MetadataType::ApexClass;
    document.text = sidecar_text("deployed");
    document.code_file = CodeFile{"classes/" + name + ".cls", 1, body};
    return document;
}

Names lines(const std::string& text) {
    Names found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            found.push_back(line);
        }
    }
    return found;
}

// A repository on "main" with an identity and a project file, and the folder of the temporary
// worktrees; deploys into it through real git.
class WriterDeployment {
public:
    WriterDeployment() {
        repo.git({"config", "user.name", "Deployer"});
        repo.git({"config", "user.email", "deployer@example.invalid"});
        repo.write("sfdx-project.json",
                   R"({"packageDirectories": [{"path": "force-app", "default": true}]})");
        fs::create_directories(repo.scratch().path() / "ws" / "tarnwick");
    }

    GitResult<RepositoryCommit> deploy(const BranchSelection& branch,
                                       const std::vector<ComponentDocument>& documents) const {
        std::vector<DeployDocument> to_deploy;
        for (const ComponentDocument& document : documents) {
            to_deploy.push_back(DeployDocument{&document, OutcomeOperation::Update});
        }
        return deploy_to_repository(new_repository_handle(repo.scratch().path() / "ws" / "tarnwick",
                                                          testing::real_runner()),
                                    repo.root(), branch, to_deploy, {}, {}, "dev", NeverCancelled{},
                                    false);
    }

    // The names of the classes folder in the tree of `commit`.
    Names classes_at(const std::string& commit) const {
        Names names;
        for (const std::string& path : lines(
                 repo.git({"ls-tree", "-r", "--name-only", commit, "--", std::string(kClasses)}))) {
            names.push_back(path.substr(kClasses.size()));
        }
        return names;
    }

    // The names the classes folder holds on disk, sorted.
    Names classes_on_disk() const {
        Names names;
        for (const auto& entry : fs::directory_iterator(repo.root() / kClasses)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string show(const std::string& commit, std::string_view name) const {
        return repo.git({"show", commit + ":" + std::string(kClasses) + std::string(name)});
    }

    testing::TestRepository repo;
};

BranchSelection checked_out_main() {
    BranchSelection branch;
    branch.name = "main";
    branch.is_current = true;
    return branch;
}

BranchSelection branch_to_create(std::string name) {
    BranchSelection branch;
    branch.name = std::move(name);
    branch.create = true;
    return branch;
}

// The body and the sidecar a comparison reads are each found on their own, an exact spelling
// first, else another letter case; the deploy writes both at the deployed spelling beside the
// body found and removes what it found, so the branch keeps one body and one sidecar of the
// class. A pair the comparison left out (the export names it as kept twice) stays as it was.
// Into a new branch and into the checked-out one alike; the tree is clean afterwards.
TEST(WorkFolderPlan, TheBodyAndTheSidecarTheComparisonReadAreBothReplaced) {
    struct Case {
        std::string title;
        Names kept;  // in the classes folder; content "old {name}"
        Names after; // the classes folder of the commit
        Names untouched;
    };
    const Case cases[] = {
        {"body spelt otherwise, sidecar exactly",
         {"fooService.cls", "FooService.cls-meta.xml"},
         {"FooService.cls", "FooService.cls-meta.xml"},
         {}},
        {"body and sidecar spelt in two other ways",
         {"fooService.cls", "FOOSERVICE.cls-meta.xml"},
         {"FooService.cls", "FooService.cls-meta.xml"},
         {}},
        {"body exactly, sidecar spelt otherwise",
         {"FooService.cls", "fooService.cls-meta.xml"},
         {"FooService.cls", "FooService.cls-meta.xml"},
         {}},
        {"two other spellings: the pair used is replaced, the one left out stays",
         {"fooService.cls", "fooService.cls-meta.xml", "FOOSERVICE.cls", "FOOSERVICE.cls-meta.xml"},
         {"FooService.cls", "FooService.cls-meta.xml", "fooService.cls", "fooService.cls-meta.xml"},
         {"fooService.cls", "fooService.cls-meta.xml"}},
    };
    const std::vector<ComponentDocument> documents = {deployed_class("FooService", "new body")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriterDeployment target;
        const auto old_text = [](const std::string& name) {
            return name.ends_with(".xml") ? sidecar_text("old " + name) : "old " + name;
        };
        for (const std::string& name : c.kept) {
            target.repo.write(std::string(kClasses) + name, old_text(name));
        }
        target.repo.commit_all("kept");
        for (const BranchSelection& branch : {branch_to_create("fresh"), checked_out_main()}) {
            SCOPED_TRACE(branch.name);
            auto committed = target.deploy(branch, documents);
            ASSERT_TRUE(committed) << committed.error().text();
            EXPECT_EQ(target.classes_at(committed->commit), c.after);
            EXPECT_EQ(target.show(committed->commit, "FooService.cls"), "new body");
            EXPECT_EQ(target.show(committed->commit, "FooService.cls-meta.xml"),
                      sidecar_text("deployed"));
            for (const std::string& name : c.untouched) {
                EXPECT_EQ(target.show(committed->commit, name), old_text(name));
            }
        }
        EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
        EXPECT_EQ(target.classes_on_disk(), c.after);
    }
}

// In the user's own tree the files are found as git tracks them: an old spelling the user
// deleted but did not commit (staged or not) is an uncommitted change like an edit, and the
// deploy is refused naming it, before anything is written.
TEST(WorkFolderPlan, AnOldSpellingDeletedButNotCommittedRefusesTheDeploy) {
    const std::string old_body = std::string(kClasses) + "fooService.cls";
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "on disk only");
        WriterDeployment target;
        target.repo.write(old_body, "old");
        target.repo.write(old_body + "-meta.xml", sidecar_text("old"));
        target.repo.commit_all("kept");
        if (staged) {
            target.repo.git({"rm", "-q", old_body});
        } else {
            fs::remove(target.repo.root() / old_body);
        }
        const std::string status = target.repo.git({"status", "--porcelain"});
        auto refused =
            target.deploy(checked_out_main(), {deployed_class("FooService", "new body")});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  "The file " + old_body +
                      " has uncommitted changes in the repository; commit or discard them first.");
        EXPECT_EQ(target.repo.git({"status", "--porcelain"}), status);
        EXPECT_EQ(target.classes_on_disk(), Names{"fooService.cls-meta.xml"});
    }
}

// A link or a folder at a destination or on the way to it is seen before anything is written:
// the whole deploy is refused with the writer's text, and a class the branch keeps elsewhere is
// not written either.
TEST(WorkFolderPlan, ALinkOrFolderInTheWayRefusesTheDeployBeforeAnyWrite) {
    WriterDeployment target;
    target.repo.write("force-app/elsewhere/classes/A.cls", "old a");
    target.repo.write("force-app/elsewhere/classes/A.cls-meta.xml", sidecar_text("a"));
    fs::create_directories(target.repo.root() / "force-app/main/default");
    fs::create_symlink("../../elsewhere/classes",
                       target.repo.root() / "force-app/main/default/classes");
    target.repo.write("force-app/main/default/pages/B.page", "old b");
    fs::create_directories(target.repo.root() / "force-app/main/default/pages/C.page");
    target.repo.write("force-app/main/default/pages/C.page/README", "a folder");
    target.repo.commit_all("a linked classes folder");
    const std::string head = target.repo.git({"rev-parse", "HEAD"});

    ComponentDocument page;
    page.name = "C";
    page.metadata_type = MetadataType::ApexPage;
    page.text = "<ApexPage/>";
    page.code_file = CodeFile{"pages/C.page", 1, "<apex:page/>"};
    struct Case {
        std::string title;
        std::vector<ComponentDocument> documents;
        std::string refusal;
    };
    const std::string not_regular =
        "The repository entry at this metadata path is not a regular file: ";
    const Case cases[] = {
        {"a linked folder on the way",
         {deployed_class("A", "new a"), deployed_class("B", "new b")},
         not_regular + "B.cls"},
        {"a folder at the destination",
         {deployed_class("A", "new a"), page},
         not_regular + "C.page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const BranchSelection& branch : {checked_out_main(), branch_to_create("refused")}) {
            SCOPED_TRACE(branch.name);
            auto refused = target.deploy(branch, c.documents);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().text(), c.refusal);
            EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
            EXPECT_EQ(target.repo.git({"rev-parse", "HEAD"}), head);
            EXPECT_EQ(target.repo.git({"branch", "--list", "refused"}), "");
        }
    }
}

// A failed removal names what was removed: a file the deployed spelling replaces with its own
// text, a stale bundle file with the bundle's.
TEST(WorkFolderPlan, AFailedRemovalIsToldByWhatTheFileWas) {
    wrenfold::testing::TempFolder tree;
    // A folder where a file is expected cannot be removed as a file.
    fs::create_directories(tree.path() / "classes" / "fooService.cls");
    touch(tree.path() / "classes" / "fooService.cls" / "inside");
    fs::create_directories(tree.path() / "lwc" / "card" / "old.js");
    touch(tree.path() / "lwc" / "card" / "old.js" / "inside");

    WorkFolderPlan replaced;
    replaced.deletions = {"classes/fooService.cls"};
    replaced.replaced = {"classes/fooService.cls"};
    auto spelling = apply_work_folder_plan(tree.path(), replaced);
    ASSERT_FALSE(spelling);
    EXPECT_EQ(spelling.error().kind, GitErrorKind::Io);
    EXPECT_TRUE(spelling.error().text().starts_with(
        "Could not remove the file classes/fooService.cls that the deployed spelling replaces: "))
        << spelling.error().text();

    WorkFolderPlan stale;
    stale.deletions = {"lwc/card/old.js"};
    auto bundle = apply_work_folder_plan(tree.path(), stale);
    ASSERT_FALSE(bundle);
    EXPECT_TRUE(bundle.error().text().starts_with("Could not remove the stale bundle file: "))
        << bundle.error().text();
    // The failure's kind follows the sentence, the same words in both.
    EXPECT_EQ(spelling.error().text().substr(spelling.error().text().rfind(": ")),
              bundle.error().text().substr(bundle.error().text().rfind(": ")));

    // A file already gone is removed.
    WorkFolderPlan gone;
    gone.deletions = {"classes/Gone.cls"};
    gone.replaced = {"classes/Gone.cls"};
    EXPECT_TRUE(apply_work_folder_plan(tree.path(), gone));
}

} // namespace
} // namespace wrenfold::git
