#include "git/work_folder_writer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "domain/ascii_text.h"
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

std::string bytes_on_disk(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

    // `executable`: by component name, its files the source keeps executable.
    GitResult<RepositoryCommit>
    deploy(const BranchSelection& branch, const std::vector<ComponentDocument>& documents,
           const std::map<std::string, std::set<std::string>>& executable = {}) const {
        std::vector<DeployDocument> to_deploy;
        for (const ComponentDocument& document : documents) {
            const auto files = executable.find(document.name);
            to_deploy.push_back(DeployDocument{
                &document,
                OutcomeOperation::Update,
                {},
                files != executable.end() ? files->second : std::set<std::string>()});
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

// What the branch's ".forceignore" names is never written: a class kept twice is written where
// the CLI reads it, a class whose destination is left out fails with the text naming the file
// and the ".forceignore" while the others are committed, and a deploy of nothing else is refused.
TEST(WorkFolderPlan, WhatTheForceIgnoreNamesIsNeverWritten) {
    const std::string ignored = "force-app/future_recipes/classes/";
    WriterDeployment target;
    target.repo.write(".forceignore", "**/future_recipes/**\n**/classes/Refused.cls*\n");
    target.repo.write(ignored + "Twice.cls", "ignored copy");
    target.repo.write(ignored + "Twice.cls-meta.xml", sidecar_text("ignored"));
    target.repo.write(std::string(kClasses) + "Twice.cls", "read copy");
    target.repo.write(std::string(kClasses) + "Twice.cls-meta.xml", sidecar_text("read"));
    target.repo.commit_all("kept twice");
    for (const BranchSelection& branch : {branch_to_create("fresh"), checked_out_main()}) {
        SCOPED_TRACE(branch.name);
        auto committed = target.deploy(
            branch, {deployed_class("Twice", "new body"), deployed_class("Refused", "refused")});
        ASSERT_TRUE(committed) << committed.error().text();
        EXPECT_EQ(target.classes_at(committed->commit), (Names{"Twice.cls", "Twice.cls-meta.xml"}));
        EXPECT_EQ(target.show(committed->commit, "Twice.cls"), "new body");
        EXPECT_EQ(target.repo.git({"show", committed->commit + ":" + ignored + "Twice.cls"}),
                  "ignored copy");
        ASSERT_EQ(committed->outcomes.size(), 2u);
        EXPECT_EQ(committed->outcomes[0].status, OutcomeStatus::Succeeded);
        EXPECT_EQ(committed->outcomes[1].status, OutcomeStatus::Failed);
        EXPECT_EQ(committed->outcomes[1].message,
                  "The project's .forceignore leaves out " + std::string(kClasses) +
                      "Refused.cls: the Salesforce CLI never reads a file there, so the "
                      "deployment did not write it.");
    }
    // A profile the branch keeps where the file leaves it out is no document to bring up to date:
    // it fails with its own row, and the class beside it is still planned.
    const std::string profile = "force-app/main/default/profiles/Admin.profile-meta.xml";
    target.repo.write(".forceignore", "**/profiles/**\n");
    target.repo.write(profile, "<Profile>old</Profile>\n");
    target.repo.commit_all("profile");
    const std::vector<ComponentDocument> kept = {deployed_class("Kept", "body")};
    const std::vector<DeployDocument> deployed = {
        DeployDocument{&kept.front(), OutcomeOperation::Add}};
    const PermissionDocumentTexts permissions = {
        {ContainerChoice{PermissionContainerKind::Profile, "Admin"}, "<Profile>new</Profile>\n"}};
    auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(),
                                 deployed, permissions, {}, false);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->touched_paths(),
              (std::set<std::string>{std::string(kClasses) + "Kept.cls",
                                     std::string(kClasses) + "Kept.cls-meta.xml"}));
    ASSERT_EQ(plan->outcomes.size(), 2u);
    EXPECT_EQ(plan->outcomes[1].name, "Admin");
    EXPECT_EQ(plan->outcomes[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(plan->outcomes[1].message,
              "The project's .forceignore leaves out " + profile +
                  ": the Salesforce CLI never reads a file there, so the deployment did not "
                  "write it.");
    target.repo.write(".forceignore", "**/future_recipes/**\n**/classes/Refused.cls*\n");
    target.repo.commit_all("back");

    auto refused = target.deploy(branch_to_create("other"), {deployed_class("Refused", "x")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The project's .forceignore leaves out " +
                                          std::string(kClasses) +
                                          "Refused.cls: the Salesforce CLI never reads a file "
                                          "there, so the deployment did not write it.");
    EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
}

// One rule decides what belongs to a bundle for writing and deleting alike: the branch's
// ".forceignore" that governs a file, else the CLI's default patterns. A file the branch tracks
// that its rule leaves out is never swept as stale (a dot-file the source's listing never holds),
// and a file of the deployed bundle the rule leaves out is not written, its outcome naming it,
// while the rest of the bundle is. A stale file the rule reads is still removed.
TEST(WorkFolderPlan, ABundleFileTheBranchLeavesOutIsNeitherWrittenNorDeleted) {
    const std::string card = "force-app/main/default/lwc/card/";
    const auto unwritten = [&](const std::string& name, std::string_view why) {
        return card + name + " not written: " + std::string(why);
    };
    constexpr std::string_view kByFile = "the project's .forceignore leaves it out";
    constexpr std::string_view kByDefaults =
        "the Salesforce CLI's default .forceignore patterns leave it out";
    struct Case {
        std::string title;
        std::optional<std::string> force_ignore; // the branch's, at its top
        Names deployed;                          // the bundle's files besides its metadata file
        Names touched;                           // below the bundle's folder
        std::string message;
    };
    const Case cases[] = {
        {"no .forceignore",
         std::nullopt,
         {"card.js"},
         {"card.js", "card.js-meta.xml", "old.js"},
         ""},
        {"an empty .forceignore", "", {"card.js"}, {"card.js", "card.js-meta.xml", "old.js"}, ""},
        {"a dot-file the source reads",
         std::nullopt,
         {"card.js", ".eslintrc.json"},
         {"card.js", "card.js-meta.xml", "old.js"},
         unwritten(".eslintrc.json", kByDefaults)},
        {"scripts left out",
         "**/lwc/**/*.js\n",
         {"card.js", "card.html"},
         {"card.html", "card.js-meta.xml"},
         unwritten("card.js", kByFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriterDeployment target;
        if (c.force_ignore) {
            target.repo.write(".forceignore", *c.force_ignore);
        }
        for (const char* name : {"card.js", "card.js-meta.xml", ".hidden.json", "old.js"}) {
            target.repo.write(card + name, std::string("old ") + name);
        }
        target.repo.commit_all("card");
        ComponentDocument bundle;
        bundle.name = "card";
        bundle.metadata_type = MetadataType::LightningComponentBundle;
        bundle.bundle_files = {{"card.js-meta.xml", "<LightningComponentBundle/>\n"}};
        for (const std::string& name : c.deployed) {
            bundle.bundle_files.emplace(name, "new " + name);
        }
        const std::vector<DeployDocument> deployed = {
            DeployDocument{&bundle, OutcomeOperation::Update}};
        auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(),
                                     target.repo.root(), deployed, {}, {}, true);
        ASSERT_TRUE(plan) << plan.error().text();
        std::set<std::string> touched;
        for (const std::string& name : c.touched) {
            touched.insert(card + name);
        }
        EXPECT_EQ(plan->touched_paths(), touched);
        ASSERT_EQ(plan->outcomes.size(), 1u);
        EXPECT_EQ(plan->outcomes[0].status, OutcomeStatus::Succeeded);
        EXPECT_EQ(plan->outcomes[0].message, c.message);
    }
}

// The review names the files of a bundle the branch keeps that the branch's rule leaves out where
// the deployment would write them, as the deployment's outcome will; an added component is
// refused only for its own files.
TEST(LeftOutAddedComponents, NamesTheFilesOfAKeptBundleTheBranchLeavesOut) {
    WriterDeployment target;
    target.repo.write(".forceignore", "**/lwc/**/*.js\n**/classes/Refused.cls\n");
    target.repo.commit_all("ignore");
    const std::string card = "force-app/main/default/lwc/card/";
    const std::vector<AddedComponentFiles> components = {
        {{}, {}, false, {card + "card.js", card + "card.html", card + "utils/util.js"}},
        {{}, {}, false, {card + "card.html", card + "card.css"}},
        {{"classes/Refused.cls-meta.xml", "classes/Refused.cls"}, {}},
        {{"classes/Kept.cls-meta.xml", "classes/Kept.cls"}, {}},
        // A bundle new to the branch: its other files where the writer places it.
        {{"lwc/fresh/fresh.js-meta.xml"},
         {},
         false,
         {},
         {"lwc/fresh/fresh.js", "lwc/fresh/fresh.html"}},
    };
    const RepositorySource source{target.repo.root(), std::nullopt, testing::real_runner()};
    const std::vector<std::string> candidates = {"force-app"};
    auto answered = left_out_added_components(source, "force-app", candidates, nullptr, components);
    ASSERT_TRUE(answered) << answered.error().text();
    const std::string why = " not written: the project's .forceignore leaves it out";
    EXPECT_EQ(*answered,
              (std::vector<AdditionVerdict>{
                  {std::nullopt, card + "card.js" + why + "; " + card + "utils/util.js" + why},
                  {},
                  {"The project's .forceignore leaves out " + std::string(kClasses) +
                       "Refused.cls: the Salesforce CLI never reads a file there, so a "
                       "deployment into the branch would not write it.",
                   std::nullopt},
                  {},
                  {std::nullopt, "force-app/main/default/lwc/fresh/fresh.js" + why}}));
    // Without a .forceignore the CLI's defaults still leave out a dot-file.
    target.repo.git({"rm", "-q", ".forceignore"});
    target.repo.commit_all("no ignore");
    const std::vector<AddedComponentFiles> dotted = {
        {{}, {}, false, {card + ".eslintrc.json", card + "card.js"}}};
    answered = left_out_added_components(source, "force-app", candidates, nullptr, dotted);
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(*answered, (std::vector<AdditionVerdict>{
                             {std::nullopt, card + ".eslintrc.json not written: the Salesforce "
                                                   "CLI's default .forceignore patterns leave it "
                                                   "out"}}));
}

// The review decides as the writer plans, over all of a component's files: a row it refuses
// fails at the deployment with the same file named, a note it gives is the outcome's, and a
// bundle moves whole below its source root only where nothing of it is left out there.
TEST(LeftOutAddedComponents, DecidesAsTheWriterPlansTheSameComponents) {
    struct Case {
        std::string ignore;
        std::string card; // the folder card.js-meta.xml is written in; empty: refused
    };
    const std::string main_card = "force-app/main/default/lwc/card";
    const std::string ui_card = "force-app/ui/lwc/card";
    const std::vector<Case> cases = {
        {"force-app/main/default/lwc/**/*.js\n", ui_card},
        {"force-app/main/default/lwc/**\n**/ui/lwc/**/*.js\n", ""},
        {"**/main\n", ui_card},
        {"**/lwc/**/*.js\n", main_card},
        {"force-app/main/default/lwc/card/card.js-meta.xml\n", ui_card},
        {"**/card.js-meta.xml\n", ""},
        {"**/classes/**\n", main_card},
    };
    ComponentDocument card;
    card.name = "card";
    card.metadata_type = MetadataType::LightningComponentBundle;
    card.bundle_files = {{"card.html", "<template></template>\n"},
                         {"card.js", "export default class Card {}\n"},
                         {"card.js-meta.xml", "<LightningComponentBundle/>\n"}};
    ComponentDocument tile = card;
    tile.name = "tile";
    tile.bundle_files = {{"tile.js", "export default class Tile {}\n"},
                         {"tile.js-meta.xml", "<LightningComponentBundle/>\n"}};
    const ComponentDocument free = deployed_class("Free", "body");
    const std::vector<DeployDocument> deployed = {
        DeployDocument{&card, OutcomeOperation::Add, "force-app/ui"},
        DeployDocument{&tile, OutcomeOperation::Add},
        DeployDocument{&free, OutcomeOperation::Add, "force-app/core"}};
    const std::vector<AddedComponentFiles> added = {
        {{"lwc/card/card.js-meta.xml"},
         "force-app/ui",
         false,
         {},
         {"lwc/card/card.html", "lwc/card/card.js"}},
        {{"lwc/tile/tile.js-meta.xml"}, {}, false, {}, {"lwc/tile/tile.js"}},
        {{"classes/Free.cls-meta.xml", "classes/Free.cls"}, "force-app/core"}};
    const std::vector<std::string> candidates = {"force-app"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignore);
        WriterDeployment target;
        target.repo.write(".forceignore", c.ignore);
        target.repo.commit_all("ignore");
        const RepositorySource source{target.repo.root(), std::nullopt, testing::real_runner()};
        auto verdicts = left_out_added_components(source, "force-app", candidates, nullptr, added);
        ASSERT_TRUE(verdicts) << verdicts.error().text();
        auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(),
                                     target.repo.root(), deployed, {}, {}, true);
        ASSERT_TRUE(plan) << plan.error().text();
        ASSERT_EQ(plan->outcomes.size(), added.size());
        for (std::size_t i = 0; i < added.size(); ++i) {
            const ComponentOutcomeRow& outcome = plan->outcomes[i];
            const AdditionVerdict& verdict = (*verdicts)[i];
            SCOPED_TRACE(outcome.name);
            if (outcome.status == OutcomeStatus::Failed) {
                ASSERT_TRUE(verdict.refusal);
                const std::string tail = "the deployment did not write it.";
                ASSERT_TRUE(outcome.message.ends_with(tail)) << outcome.message;
                EXPECT_EQ(*verdict.refusal,
                          outcome.message.substr(0, outcome.message.size() - tail.size()) +
                              "a deployment into the branch would not write it.");
                continue;
            }
            EXPECT_EQ(outcome.status, OutcomeStatus::Succeeded);
            EXPECT_EQ(verdict,
                      (AdditionVerdict{std::nullopt, outcome.message.empty()
                                                         ? std::nullopt
                                                         : std::optional(outcome.message)}));
        }
        const std::set<std::string> touched = plan->touched_paths();
        EXPECT_EQ(c.card.empty(), (*verdicts)[0].refusal.has_value());
        if (!c.card.empty()) {
            EXPECT_TRUE(touched.contains(c.card + "/card.js-meta.xml"));
        }
    }
}

// A project whose ".forceignore" leaves out every "main" folder keeps its components elsewhere:
// a component new to the branch goes below the source root its repository source keeps it under,
// when that folder lies in a package directory and nothing of the component is left out there.
// Otherwise its row fails as before, and a component the branch tracks stays where it is.
TEST(WorkFolderPlan, ANewComponentTheForceIgnoreLeavesOutGoesBelowItsSourceRoot) {
    WriterDeployment target;
    target.repo.write(".forceignore", "**/main\n**/Sidecar.cls-meta.xml\n");
    target.repo.write(std::string(kClasses) + "Tracked.cls", "kept body");
    target.repo.write(std::string(kClasses) + "Tracked.cls-meta.xml", sidecar_text("kept"));
    target.repo.commit_all("ignored main");
    const auto refusal = [](const std::string& path) {
        return "The project's .forceignore leaves out " + path +
               ": the Salesforce CLI never reads a file there, so the deployment did not write it.";
    };
    struct Case {
        std::string name;
        std::string root;
        OutcomeOperation change;
        Names planned; // empty: refused
    };
    const std::vector<Case> cases = {
        {"N",
         "force-app/core",
         OutcomeOperation::Add,
         {"force-app/core/classes/N.cls", "force-app/core/classes/N.cls-meta.xml"}},
        {"Top",
         "force-app",
         OutcomeOperation::Add,
         {"force-app/classes/Top.cls", "force-app/classes/Top.cls-meta.xml"}},
        {"NoRoot", "", OutcomeOperation::Add, {}},
        {"IgnoredRoot", "force-app/main/other", OutcomeOperation::Add, {}},
        {"Outside", "elsewhere/core", OutcomeOperation::Add, {}},
        {"Prefix", "force-application/core", OutcomeOperation::Add, {}},
        {"Unsafe", "force-app/../core", OutcomeOperation::Add, {}},
        {"Sidecar", "force-app/core", OutcomeOperation::Add, {}},
        {"Changed", "force-app/core", OutcomeOperation::Update, {}},
        {"Tracked", "force-app/core", OutcomeOperation::Add, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ComponentDocument> documents = {deployed_class(c.name, "body")};
        const std::vector<DeployDocument> deployed = {
            DeployDocument{&documents.front(), c.change, c.root}};
        auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(),
                                     target.repo.root(), deployed, {}, {}, true);
        if (c.planned.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().text(), refusal(std::string(kClasses) + c.name + ".cls"));
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().text();
        EXPECT_EQ(plan->touched_paths(), std::set<std::string>(c.planned.begin(), c.planned.end()));
        ASSERT_EQ(plan->outcomes.size(), 1u);
        EXPECT_EQ(plan->outcomes[0].status, OutcomeStatus::Succeeded);
    }
    // Deployed together, the component that has a place is committed and the other fails with
    // its own row; a bundle moves whole.
    const std::vector<ComponentDocument> documents = {deployed_class("N", "new body"),
                                                      deployed_class("NoRoot", "body")};
    ComponentDocument bundle;
    bundle.name = "card";
    bundle.metadata_type = MetadataType::LightningComponentBundle;
    bundle.bundle_files = {{"card.js", "new js"},
                           {"card.js-meta.xml", "<LightningComponentBundle/>\n"}};
    const std::vector<DeployDocument> deployed = {
        DeployDocument{&documents[0], OutcomeOperation::Add, "force-app/core"},
        DeployDocument{&documents[1], OutcomeOperation::Add},
        DeployDocument{&bundle, OutcomeOperation::Add, "force-app/ui"}};
    auto committed =
        deploy_to_repository(new_repository_handle(target.repo.scratch().path() / "ws" / "tarnwick",
                                                   testing::real_runner()),
                             target.repo.root(), branch_to_create("fresh"), deployed, {}, {}, "dev",
                             NeverCancelled{}, true);
    ASSERT_TRUE(committed) << committed.error().text();
    ASSERT_EQ(committed->outcomes.size(), 3u);
    EXPECT_EQ(committed->outcomes[0].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(committed->outcomes[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(committed->outcomes[1].message, refusal(std::string(kClasses) + "NoRoot.cls"));
    EXPECT_EQ(committed->outcomes[2].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(lines(target.repo.git({"diff", "--name-only", "main", committed->commit})),
              (Names{"force-app/core/classes/N.cls", "force-app/core/classes/N.cls-meta.xml",
                     "force-app/ui/lwc/card/card.js", "force-app/ui/lwc/card/card.js-meta.xml"}));
    EXPECT_EQ(target.repo.git({"show", committed->commit + ":force-app/core/classes/N.cls"}),
              "new body");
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
         "The repository folder force-app/main/default/classes is a symbolic link: this plugin "
         "writes nothing through it, so force-app/main/default/classes/B.cls cannot be written."},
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
    replaced.files = {
        PlannedFile{"classes/FooService.cls", "new", nullptr, "classes/fooService.cls"}};
    replaced.deletions = {"classes/fooService.cls"};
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
    gone.files = {PlannedFile{"classes/GONE.cls", "new", nullptr, "classes/Gone.cls"}};
    gone.deletions = {"classes/Gone.cls"};
    EXPECT_TRUE(apply_work_folder_plan(tree.path(), gone));
}

// A disk that ignores letter case, answering a look-up from what it cached: a name is found under
// any spelling the folder held when it was first asked about, even after that file is gone, as a
// FUSE mount answers within its entry time-out. The listing is read from the disk as it is.
class CachingFoldingLookup final : public FolderLookup {
public:
    std::expected<platform::EntryType, platform::OsError>
    entry_type(const platform::FolderHandle& folder, std::string_view name) const override {
        auto listed = folder.list();
        if (!listed) {
            return std::unexpected(listed.error());
        }
        auto& cached = cache_[folder_key(*listed)];
        for (const platform::FolderEntry& entry : *listed) {
            cached.insert(ascii_lower(entry.name));
        }
        if (cached.contains(ascii_lower(name))) {
            return platform::EntryType::Regular;
        }
        return folder.entry_type(name); // not found
    }

private:
    // Folders are not told apart: enough for a deploy that writes into one folder.
    static std::string folder_key(const std::vector<platform::FolderEntry>&) { return "classes"; }
    mutable std::map<std::string, std::set<std::string>> cache_;
};

// A rename in letter case on a disk that still answers the old spelling's look-up after it is
// gone: the plan renames the kept files to the deployed spelling before writing, and the writer
// takes the spelling from the plan, so the deploy writes and commits the new spelling where a
// fresh look-up after a deletion refused it as a collision.
TEST(WorkFolderPlan, ARenameInLetterCaseIsWrittenWhenTheDiskStillAnswersTheOldSpelling) {
    WriterDeployment target;
    target.repo.write(std::string(kClasses) + "fooService.cls", "old body");
    target.repo.write(std::string(kClasses) + "fooService.cls-meta.xml", sidecar_text("old"));
    target.repo.write(std::string(kClasses) + "Other.cls", "other");
    target.repo.commit_all("kept");
    const std::vector<ComponentDocument> documents = {deployed_class("FooService", "new body")};
    std::vector<DeployDocument> deployed = {
        DeployDocument{&documents.front(), OutcomeOperation::Update}};
    const CachingFoldingLookup disk;
    auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(),
                                 deployed, {}, {}, false, std::nullopt, disk);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->deletions, (Names{std::string(kClasses) + "fooService.cls",
                                      std::string(kClasses) + "fooService.cls-meta.xml"}));
    // The disk was asked about the old spelling before the deploy (as git status asks).
    auto classes_folder = platform::FolderHandle::open(target.repo.root() / kClasses);
    ASSERT_TRUE(classes_folder);
    ASSERT_TRUE(disk.entry_type(*classes_folder, "fooService.cls"));
    auto applied = apply_work_folder_plan(target.repo.root(), *plan, disk);
    ASSERT_TRUE(applied) << applied.error().text();
    EXPECT_EQ(target.classes_on_disk(),
              (Names{"FooService.cls", "FooService.cls-meta.xml", "Other.cls"}));
    target.repo.commit_all("renamed");
    EXPECT_EQ(target.classes_at("HEAD"),
              (Names{"FooService.cls", "FooService.cls-meta.xml", "Other.cls"}));
    EXPECT_EQ(target.show("HEAD", "FooService.cls"), "new body");

    // A bundle's file renamed in letter case: the stale old spelling is renamed to the new one
    // rather than deleted, so the disk that still answers the old name (asked about it before
    // the deploy, as git status asks) leads to the renamed file, and the commit holds the
    // deletion and the addition.
    const std::string card = "force-app/main/default/lwc/card/";
    target.repo.write(card + "card.js", "old js");
    target.repo.write(card + "card.js-meta.xml", "<LightningComponentBundle/>\n");
    target.repo.write(card + "utils.js", "old utils");
    target.repo.commit_all("bundle");
    ComponentDocument bundle;
    bundle.name = "card";
    bundle.metadata_type = MetadataType::LightningComponentBundle;
    bundle.bundle_files = {{"Utils.js", "new utils"},
                           {"card.js", "new js"},
                           {"card.js-meta.xml", "<LightningComponentBundle/>\n"}};
    deployed = {DeployDocument{&bundle, OutcomeOperation::Update}};
    const CachingFoldingLookup bundle_disk;
    auto card_folder = platform::FolderHandle::open(target.repo.root() / card);
    ASSERT_TRUE(card_folder);
    ASSERT_TRUE(bundle_disk.entry_type(*card_folder, "utils.js"));
    auto bundle_plan =
        plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(), deployed,
                         {}, {}, false, std::nullopt, bundle_disk);
    ASSERT_TRUE(bundle_plan) << bundle_plan.error().text();
    EXPECT_EQ(bundle_plan->deletions, Names{card + "utils.js"});
    ASSERT_EQ(bundle_plan->files.size(), 3u);
    EXPECT_EQ(bundle_plan->files.front().path, card + "Utils.js");
    EXPECT_EQ(bundle_plan->files.front().replaces, card + "utils.js");
    auto bundle_applied = apply_work_folder_plan(target.repo.root(), *bundle_plan, bundle_disk);
    ASSERT_TRUE(bundle_applied) << bundle_applied.error().text();
    EXPECT_EQ(bytes_on_disk(target.repo.root() / card / "Utils.js"), "new utils");
    EXPECT_FALSE(fs::exists(target.repo.root() / card / "utils.js"));
    target.repo.commit_all("bundle renamed");
    EXPECT_EQ(
        lines(target.repo.git({"diff", "--name-status", "--no-renames", "HEAD~", "HEAD"})),
        (Names{"A\t" + card + "Utils.js", "M\t" + card + "card.js", "D\t" + card + "utils.js"}));

    // A name found under another spelling that the plan does not remove (a file git ignores) is
    // refused while planning, before anything is written.
    target.repo.write(".gitignore", "barHelper.cls\n");
    target.repo.write(std::string(kClasses) + "barHelper.cls", "ignored");
    const std::vector<ComponentDocument> other = {deployed_class("BarHelper", "body")};
    deployed = {DeployDocument{&other.front(), OutcomeOperation::Add}};
    const CachingFoldingLookup fresh;
    auto refused = plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(),
                                    deployed, {}, {}, false, std::nullopt, fresh);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "The repository already contains this file under a different spelling that this "
              "filesystem treats as the same name: BarHelper.cls");
}

// Every refusal the planner can know comes before the first write into the tree, names the file,
// and leaves the repository as it was: HEAD, the status, the bytes on disk (the user's edit that a
// flag hides from git among them).
TEST(WorkFolderPlan, WhatThePlanCanSeeRefusesTheDeployBeforeAnyWrite) {
    const std::string a = std::string(kClasses) + "A.cls";
    struct Case {
        std::string title;
        std::function<void(WriterDeployment&)> arrange; // after the commit of A and its sidecar
        Names deployed;                                 // classes, in this order
        std::string refusal;
        bool new_branch_too = false;
    };
    const auto flagged = [&](std::string flag) {
        return [a, flag](WriterDeployment& target) {
            target.repo.git({"update-index", "--" + flag, a});
            target.repo.write(a, "the user's hidden edit");
        };
    };
    const auto flag_text = [&](std::string_view flag) {
        return fmt::format("The repository's index marks {} {}: git would leave the deployed file "
                           "out of the commit, and a local change to it is hidden from git status. "
                           "Clear the flag (git update-index --no-{} -- {}) and deploy again.",
                           a, flag, flag, a);
    };
    const std::string not_regular =
        "The repository entry at this metadata path is not a regular file: ";
    const Case cases[] = {
        {"a FIFO where a new sidecar goes",
         [](WriterDeployment& target) {
             ASSERT_TRUE(ProcessRunner().run(
                 std::vector<std::string>{
                     "mkfifo", (target.repo.root() / kClasses / "N.cls-meta.xml").string()},
                 std::nullopt, std::chrono::seconds(10), NeverCancelled{}));
         },
         {"A", "N"},
         not_regular + "N.cls-meta.xml"},
        {"a file where a folder goes",
         [](WriterDeployment& target) {
             target.repo.write("force-app/main/default/pages", "a file");
         },
         {"A", "P"},
         not_regular + "P.page"},
        {"assume-unchanged, deployed alone",
         flagged("assume-unchanged"),
         {"A"},
         flag_text("assume-unchanged")},
        {"assume-unchanged, deployed with another",
         flagged("assume-unchanged"),
         {"B", "A"},
         flag_text("assume-unchanged")},
        {"skip-worktree set by hand, deployed alone",
         flagged("skip-worktree"),
         {"A"},
         flag_text("skip-worktree")},
        {"skip-worktree set by hand, deployed with another",
         flagged("skip-worktree"),
         {"B", "A"},
         flag_text("skip-worktree")},
        {"a flagged file the deployed spelling replaces",
         [](WriterDeployment& target) {
             target.repo.write(std::string(kClasses) + "fooService.cls", "old");
             target.repo.commit_all("foo");
             target.repo.git(
                 {"update-index", "--assume-unchanged", std::string(kClasses) + "fooService.cls"});
         },
         {"FooService"},
         "The repository's index marks " + std::string(kClasses) +
             "fooService.cls assume-unchanged: git would leave the deployed file out of the "
             "commit, and a local change to it is hidden from git status. Clear the flag (git "
             "update-index --no-assume-unchanged -- " +
             std::string(kClasses) + "fooService.cls) and deploy again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        WriterDeployment target;
        target.repo.write(a, "old a");
        target.repo.write(a + "-meta.xml", sidecar_text("a"));
        target.repo.commit_all("kept");
        c.arrange(target);
        const std::string head = target.repo.git({"rev-parse", "HEAD"});
        const std::string status = target.repo.git({"status", "--porcelain"});
        const std::string a_text = bytes_on_disk(target.repo.root() / a);
        std::vector<ComponentDocument> documents;
        for (const std::string& name : c.deployed) {
            if (name == "P") {
                ComponentDocument page;
                page.name = "P";
                page.metadata_type = MetadataType::ApexPage;
                page.text = "<ApexPage/>";
                page.code_file = CodeFile{"pages/P.page", 1, "<apex:page/>"};
                documents.push_back(std::move(page));
            } else {
                documents.push_back(deployed_class(name, "new " + name));
            }
        }
        auto refused = target.deploy(checked_out_main(), documents);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.refusal);
        EXPECT_EQ(target.repo.git({"rev-parse", "HEAD"}), head);
        EXPECT_EQ(target.repo.git({"status", "--porcelain"}), status);
        EXPECT_EQ(bytes_on_disk(target.repo.root() / a), a_text);
        EXPECT_FALSE(fs::exists(target.repo.root() / kClasses / "B.cls"));
    }
}

// A package directory that is a submodule: the deploy would write into another repository and
// drop the gitlink from the branch. Refused while planning into a new branch and into the
// checked-out one; every branch keeps the gitlink and the submodule's tree stays untouched.
TEST(WorkFolderPlan, APackageDirectoryThatIsASubmoduleIsNeverWrittenInto) {
    WriterDeployment target;
    testing::TestRepository inner;
    inner.git({"config", "user.name", "Deployer"});
    inner.git({"config", "user.email", "deployer@example.invalid"});
    inner.write("main/default/classes/Kept.cls", "kept");
    inner.commit_all("inner");
    target.repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                     inner.root().native(), "pkg"});
    target.repo.write("sfdx-project.json",
                      R"({"packageDirectories": [{"path": "pkg", "default": true}]})");
    target.repo.commit_all("a submodule as package directory");
    const std::string head = target.repo.git({"rev-parse", "HEAD"});
    for (const BranchSelection& branch : {branch_to_create("fresh"), checked_out_main()}) {
        SCOPED_TRACE(branch.name);
        for (const std::string& name : {std::string("N"), std::string("Kept")}) {
            auto refused = target.deploy(branch, {deployed_class(name, "new")});
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().text(),
                      "The metadata path pkg/main/default/classes/" + name +
                          ".cls lies in the submodule pkg: a deployment never writes into a "
                          "submodule nor replaces it. Deploy into the submodule's own repository "
                          "instead.");
        }
    }
    EXPECT_EQ(target.repo.git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(target.repo.git({"branch", "--list", "fresh"}), "");
    EXPECT_EQ(target.repo.git({"ls-tree", "main", "pkg"}).substr(0, 6), "160000");
    EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(target.repo.git({"-C", "pkg", "status", "--porcelain"}), "");
}

// A real sparse checkout flags the files it leaves off the disk skip-worktree: a class deployed
// into such a folder, kept or new, is committed without reaching the disk and stays flagged, as
// a merge of the commit leaves it; the user's tree shows nothing changed.
TEST(WorkFolderPlan, ARealSparseCheckoutStillCommits) {
    WriterDeployment target;
    target.repo.write("force-app/main/default/classes/A.cls", "old a");
    target.repo.write("force-app/main/default/pages/P.page", "old p");
    const std::string card = "force-app/main/default/lwc/card/";
    target.repo.write(card + "card.js", "old card");
    target.repo.write(card + "card.js-meta.xml", "<LightningComponentBundle/>");
    target.repo.write(card + "gone.js", "gone");
    target.repo.commit_all("kept");
    target.repo.git({"sparse-checkout", "init", "--cone"}); // git 2.30's "set" alone makes no cone
    target.repo.git({"sparse-checkout", "set", "force-app/main/default/pages"});
    ASSERT_FALSE(fs::exists(target.repo.root() / kClasses / "A.cls"));
    ComponentDocument bundle;
    bundle.name = "card";
    bundle.metadata_type = MetadataType::LightningComponentBundle;
    bundle.bundle_files = {{"card.js", "new card"},
                           {"card.js-meta.xml", "<LightningComponentBundle/>"}};
    auto committed = target.deploy(
        checked_out_main(), {deployed_class("A", "new a"), deployed_class("B", "new b"), bundle});
    ASSERT_TRUE(committed) << committed.error().text();
    for (const ComponentOutcomeRow& row : committed->outcomes) {
        EXPECT_EQ(row.status, OutcomeStatus::Succeeded) << row.name << ": " << row.message;
    }
    EXPECT_EQ(target.show(committed->commit, "A.cls"), "new a");
    EXPECT_EQ(target.show(committed->commit, "B.cls"), "new b");
    // The bundle kept in the index alone loses the file the deployed one lacks.
    EXPECT_EQ(target.repo.git({"ls-tree", "-r", "--name-only", "HEAD", "--", card}),
              card + "card.js\n" + card + "card.js-meta.xml\n");
    EXPECT_EQ(target.repo.git({"show", "HEAD:" + card + "card.js"}), "new card");
    EXPECT_EQ(target.repo.git({"ls-files", "-v", "--", card}),
              "S " + card + "card.js\nS " + card + "card.js-meta.xml\n");
    EXPECT_FALSE(fs::exists(target.repo.root() / "force-app/main/default/lwc"));
    EXPECT_FALSE(fs::exists(target.repo.root() / kClasses));
    EXPECT_EQ(target.repo.git({"ls-files", "-v", "--", std::string(kClasses)}),
              "S " + std::string(kClasses) + "A.cls\nS " + std::string(kClasses) +
                  "A.cls-meta.xml\nS " + std::string(kClasses) + "B.cls\nS " +
                  std::string(kClasses) + "B.cls-meta.xml\n");
    EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
}

// A sparse checkout of patterns may keep the project file and the .forceignore off the disk, as
// in a new branch's temporary worktree that git made sparse with the user's patterns: read from
// the index, they place the class in the branch's own package directory and leave out what the
// branch leaves out. The user's own tree needs its project file on the disk: the plan would take
// the default for it, and is refused with the advice to add both files back.
TEST(WorkFolderPlan, AProjectFileASparseCheckoutKeepsOffTheDiskIsReadFromTheIndexWhereAsked) {
    WriterDeployment target;
    target.repo.write("sfdx-project.json",
                      R"({"packageDirectories":[{"path":"src","default":true}]})");
    target.repo.write(".forceignore", "**/classes/Left*\n");
    target.repo.write("src/main/default/classes/Kept.cls", "old kept");
    target.repo.write("src/main/default/classes/Kept.cls-meta.xml", sidecar_text("old"));
    target.repo.commit_all("kept");
    target.repo.git({"config", "core.sparseCheckout", "true"});
    testing::write_file(target.repo.root() / ".git/info/sparse-checkout", "/src/\n");
    target.repo.git({"read-tree", "-mu", "HEAD"});
    ASSERT_FALSE(fs::exists(target.repo.root() / "sfdx-project.json"));
    const std::vector<ComponentDocument> documents = {deployed_class("Kept", "new kept"),
                                                      deployed_class("Left", "left")};
    const std::vector<DeployDocument> deployed = {
        DeployDocument{&documents[0], OutcomeOperation::Update},
        DeployDocument{&documents[1], OutcomeOperation::Add}};
    auto plan = plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(),
                                 deployed, {}, {}, false, std::nullopt, KeptFolderListings(), true);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->touched_paths(),
              (std::set<std::string>{"src/main/default/classes/Kept.cls",
                                     "src/main/default/classes/Kept.cls-meta.xml"}));
    ASSERT_EQ(plan->outcomes.size(), 2u);
    EXPECT_EQ(plan->outcomes[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(plan->outcomes[1].message,
              "The project's .forceignore leaves out src/main/default/classes/Left.cls: the "
              "Salesforce CLI never reads a file there, so the deployment did not write it.");

    auto refused = plan_work_folder(*testing::real_runner(), target.repo.root(), target.repo.root(),
                                    deployed, {}, {}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "The project file sfdx-project.json lies outside the repository's sparse checkout, "
              "so the deploy cannot read where the branch keeps its components, and would commit "
              "a default one in its place. Add it to the sparse checkout (git sparse-checkout add "
              "/sfdx-project.json /.forceignore) and deploy again. Nothing was written.");
}

// A file new to the branch that the source keeps executable is committed 100755 and written so,
// whether git trusts the disk's execute bit or not; a file the branch has keeps its entry's mode,
// whatever the source's. Into a new branch and into the checked-out one; the tree stays clean.
TEST(WorkFolderPlan, ANewFileTakesTheSourcesModeAndAKeptOneKeepsItsOwn) {
    const std::vector<ComponentDocument> documents = {deployed_class("Kept", "new kept"),
                                                      deployed_class("Tool", "new tool")};
    const std::map<std::string, std::set<std::string>> executable = {
        {"Kept", {"classes/Kept.cls", "classes/Kept.cls-meta.xml"}},
        {"Tool", {"classes/Tool.cls-meta.xml"}}};
    const std::string expected_modes = "100644 Kept.cls\n100644 Kept.cls-meta.xml\n"
                                       "100644 Tool.cls\n100755 Tool.cls-meta.xml\n";
    for (const bool file_mode : {true, false}) {
        SCOPED_TRACE(file_mode ? "core.fileMode true" : "core.fileMode false");
        WriterDeployment target;
        target.repo.git({"config", "core.fileMode", file_mode ? "true" : "false"});
        target.repo.write(std::string(kClasses) + "Kept.cls", "old kept");
        target.repo.write(std::string(kClasses) + "Kept.cls-meta.xml", sidecar_text("old"));
        target.repo.commit_all("kept");
        for (const BranchSelection& branch : {branch_to_create("fresh"), checked_out_main()}) {
            SCOPED_TRACE(branch.name);
            auto committed = target.deploy(branch, documents, executable);
            ASSERT_TRUE(committed) << committed.error().text();
            for (const ComponentOutcomeRow& row : committed->outcomes) {
                EXPECT_EQ(row.status, OutcomeStatus::Succeeded) << row.name << ": " << row.message;
            }
            std::string modes;
            for (const std::string& line : lines(target.repo.git(
                     {"ls-tree", committed->commit, "--", std::string(kClasses)}))) {
                modes +=
                    line.substr(0, 7) + line.substr(line.find('\t') + 1 + kClasses.size()) + "\n";
            }
            EXPECT_EQ(modes, expected_modes);
        }
        EXPECT_EQ(target.repo.git({"status", "--porcelain"}), "");
        const auto permissions =
            fs::status(target.repo.root() / kClasses / "Tool.cls-meta.xml").permissions();
        EXPECT_NE(permissions & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(fs::status(target.repo.root() / kClasses / "Tool.cls").permissions() &
                      fs::perms::owner_exec,
                  fs::perms::none);
    }
}

// Which files a sparse-checkout definition keeps on disk: in cone mode the top folder's files,
// those of each listed folder's ancestors and all below a listed folder; otherwise the last
// pattern that matches the file, or else its nearest folder, decides.
TEST(WorkFolderPlan, TheSparseDefinitionHoldsWhatGitChecksOut) {
    const std::vector<std::string> cone = {"force-app/main/default/classes"};
    const std::vector<std::string> patterns = {
        "/*", "!/*/", "/force-app/", "!/force-app/*/", "*.md", "/force-app/main/default/classes/"};
    struct Case {
        std::string path;
        bool in_cone;
        bool in_patterns;
    };
    const std::vector<Case> cases = {
        {"sfdx-project.json", true, true},
        {"force-app/main/default/classes/A.cls", true, true},
        {"force-app/main/default/classes/sub/B.cls", true, true},
        {"force-app/main/default/lwc/card/card.js", false, false},
        {"force-app/main/README.txt", true, false},
        {"force-app/main/default/lwc/card/notes.md", false, true},
        {"force-app/top.txt", true, true},
        {"force-app/main/default/classesX/C.cls", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sparse_definition_holds(true, cone, c.path), c.in_cone);
        EXPECT_EQ(sparse_definition_holds(false, patterns, c.path), c.in_patterns);
    }
}

} // namespace
} // namespace wrenfold::git
