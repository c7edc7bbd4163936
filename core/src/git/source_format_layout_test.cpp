#include "git/source_format_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "git/git_test_support.h"
#include "platform/scratch_folder_for_tests.h"
#include "support/sample_repository.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::TestRepository;
using Dirs = std::vector<std::string>;

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every regular file below the folder, as "/"-joined relative paths.
std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() || entry.is_symlink()) {
            files.insert(fs::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

const MetadataType kSourceFormatLayoutCustomLabel =
    *metadata_type_from_api_type_name("CustomLabel");
const MetadataType kSourceFormatLayoutListView = *metadata_type_from_api_type_name("ListView");

TEST(ComponentCandidatePaths, FollowTheSourceLayoutOfTheType) {
    struct Case {
        MetadataType type;
        std::string name;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        {MetadataType::ApexClass, "Util", {"classes/Util.cls", "classes/Util.cls-meta.xml"}},
        {MetadataType::ApexTrigger, "T", {"triggers/T.trigger", "triggers/T.trigger-meta.xml"}},
        {MetadataType::ApexPage, "P", {"pages/P.page", "pages/P.page-meta.xml"}},
        {MetadataType::LightningComponentBundle, "cmp", {"lwc/cmp"}},
        {MetadataType::AuraDefinitionBundle, "a", {"aura/a"}},
        {MetadataType::CustomField, "Account", {"objects/Account"}},
        {MetadataType::CustomMetadataType, "S__mdt", {"objects/S__mdt"}},
        {MetadataType::Layout, "Account-Main", {"layouts/Account-Main.layout-meta.xml"}},
        {MetadataType::Flow, "F", {"flows/F.flow-meta.xml"}},
        {kSourceFormatLayoutListView,
         "Account.All",
         {"objects/Account/listViews/All.listView-meta.xml"}},
        {kSourceFormatLayoutCustomLabel, "Greeting", {"labels/CustomLabels.labels-meta.xml"}},
        {MetadataType::ApexClass, "../x", {}},
        {MetadataType::CustomField, "", {}},
        {MetadataType::Layout, "NoHyphen", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(component_candidate_paths(c.type, c.name), c.candidates) << c.name;
    }
}

TEST(ExportRepositoryComponents, TheSampleCommitGivesExactlyTheSelectedFiles) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    platform::ScratchFolder output;
    const std::string commit = "9c3dc37";
    const RepositorySource source{clone.root(), commit, testing::real_runner()};
    const ComponentSelection selection = {
        {MetadataType::ApexClass, {"PropertyController"}},
        {MetadataType::CustomField, {"Property__c"}},
        {MetadataType::LightningComponentBundle, {"propertyTile"}},
    };
    ASSERT_TRUE(export_repository_components(source, Dirs{"force-app"}, selection, output.path()));

    const std::string root = "force-app/main/default/";
    std::set<std::string> expected;
    std::istringstream listing(clone.git(
        {"ls-tree", "-r", "--name-only", commit, "--", root + "classes/PropertyController.cls",
         root + "classes/PropertyController.cls-meta.xml", root + "lwc/propertyTile",
         root + "objects/Property__c"}));
    for (std::string line; std::getline(listing, line);) {
        expected.insert(line.substr(root.size()));
    }
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(files_below(output.path()), expected);
    for (const std::string& relative : expected) {
        EXPECT_EQ(read_bytes(output / relative),
                  clone.git({"show", commit + ":" + root + relative}))
            << relative;
    }
}

TEST(ExportRepositoryComponents, FirstPackageDirectoryWinsAndEachFileIsWrittenOnce) {
    TestRepository repo;
    repo.write("a/main/default/classes/A.cls", "first");
    repo.write("b/main/default/classes/A.cls", "second");
    repo.write("b/main/default/classes/A.cls-meta.xml", "sidecar of b");
    repo.write("b/main/default/classes/B.cls", "only in b");
    repo.write("a/main/default/objects/Account/fields/X__c.field-meta.xml", "field");
    repo.write("a/main/default/objects/Account/Account.object-meta.xml", "object");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        const ComponentSelection selection = {
            {MetadataType::CustomField, {"Account"}},
            {MetadataType::CustomObject, {"Account"}}, // the same folder again
            {MetadataType::ApexClass, {"A", "B", "Missing"}},
        };
        testing::LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
        auto exported =
            export_repository_components(RepositorySource{repo.root(), ref, logged.runner},
                                         Dirs{"a", "b"}, selection, output.path());
        ASSERT_TRUE(exported) << exported.error().text();
        // No git command runs twice for one ref and path: the object's folder is listed once.
        std::set<std::string> command_lines;
        for (const auto& record : logged.cli_records()) {
            EXPECT_TRUE(command_lines.insert(record["argv"].dump()).second) << record["argv"];
        }
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{"classes/A.cls", "classes/A.cls-meta.xml", "classes/B.cls",
                                         "objects/Account/Account.object-meta.xml",
                                         "objects/Account/fields/X__c.field-meta.xml"}));
        EXPECT_EQ(read_bytes(output / "classes/A.cls"), "first");
        EXPECT_EQ(read_bytes(output / "classes/A.cls-meta.xml"), "sidecar of b");
        EXPECT_EQ(read_bytes(output / "classes/B.cls"), "only in b");
    }
}

TEST(ExportRepositoryComponents, UnsafePathsAndExistingDestinationsStopIt) {
    TestRepository repo;
    repo.write("app/main/default/lwc/cmp/ok.js", "ok");
    repo.write("app/main/default/lwc/cmp/a:b.js", "colon");
    repo.write("app/main/default/classes/C.cls", "new");
    repo.commit_all();
    const RepositorySource head{repo.root(), "HEAD", testing::real_runner()};
    platform::ScratchFolder output;
    auto unsafe = export_repository_components(
        head, Dirs{"app"}, {{MetadataType::LightningComponentBundle, {"cmp"}}}, output.path());
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error(),
              (GitError{GitErrorKind::UnsafePath, "The repository contains an unsafe metadata "
                                                  "path. Offending path: lwc/cmp/a:b.js"}));

    testing::write_file(output / "classes/C.cls", "mine");
    auto existing = export_repository_components(head, Dirs{"app"},
                                                 {{MetadataType::ApexClass, {"C"}}}, output.path());
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().text(), "The repository contains an unsafe metadata path. "
                                       "Offending path: classes/C.cls");
    EXPECT_EQ(read_bytes(output / "classes/C.cls"), "mine");
}

TEST(ExportRepositoryComponents, LinksAreNeverFollowed) {
    TestRepository repo;
    testing::write_file(repo.scratch() / "secret.txt", "secret bytes");
    repo.write("app/main/default/lwc/cmp/cmp.js", "code");
    fs::create_symlink(repo.scratch() / "secret.txt",
                       repo.root() / "app/main/default/lwc/cmp/x.js");
    repo.commit_all();
    // A folder on the way that is now a link on disk, while the index still lists files below it.
    fs::create_directories(repo.scratch() / "outside");
    testing::write_file(repo.scratch() / "outside/D.cls", "outside");
    repo.write("app/main/default/classes/D.cls", "inside");
    repo.commit_all("classes");
    fs::remove_all(repo.root() / "app/main/default/classes");
    fs::create_directory_symlink(repo.scratch() / "outside",
                                 repo.root() / "app/main/default/classes");

    platform::ScratchFolder from_tree;
    const ComponentSelection selection = {{MetadataType::LightningComponentBundle, {"cmp"}},
                                          {MetadataType::ApexClass, {"D"}}};
    ASSERT_TRUE(export_repository_components(
        RepositorySource{repo.root(), std::nullopt, testing::real_runner()}, Dirs{"app"}, selection,
        from_tree.path()));
    EXPECT_EQ(files_below(from_tree.path()), (std::set<std::string>{"lwc/cmp/cmp.js"}));

    // From a ref the link is a stored blob: its bytes are the link's target text.
    platform::ScratchFolder from_ref;
    ASSERT_TRUE(
        export_repository_components(RepositorySource{repo.root(), "HEAD", testing::real_runner()},
                                     Dirs{"app"}, selection, from_ref.path()));
    EXPECT_EQ(read_bytes(from_ref / "lwc/cmp/x.js"), (repo.scratch() / "secret.txt").string());
    EXPECT_FALSE(fs::is_symlink(from_ref / "lwc/cmp/x.js"));
    EXPECT_EQ(read_bytes(from_ref / "classes/D.cls"), "inside");
}

TEST(RepositoryPathErrors, ShowControlCharactersAsSpaces) {
    EXPECT_EQ(unsafe_metadata_path_error("a\x01"
                                         "b\n")
                  .text(),
              "The repository contains an unsafe metadata path. Offending path: a b ");
    EXPECT_EQ(not_regular_file_error("x\ty"),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this metadata path is not a regular file: x y"}));
    EXPECT_EQ(case_collision_error("A.cls").text(),
              "The repository already contains this file under a different spelling that this "
              "filesystem treats as the same name: A.cls");
    EXPECT_EQ(underivable_path_error("Layout X\x7f").text(),
              "The plugin could not derive a repository path for this component: Layout X ");
    EXPECT_EQ(unparsable_project_error({}),
              (GitError{GitErrorKind::ProjectFile,
                        "The repository's sfdx-project.json could not be parsed."}));
    EXPECT_EQ(unparsable_project_error(Dirs{"/a", "b:", "c", "d"}).text(),
              "The repository's sfdx-project.json could not be parsed. Refused package "
              "directories: a, b:, c, \u2026");
}

TEST(RepositoryPermissionFiles, ListedAndReadFromTheFirstRootThatHoldsThem) {
    TestRepository repo;
    repo.write("a/main/default/profiles/Admin.profile-meta.xml", "admin of a");
    repo.write("a/main/default/profiles/sub/Nested.profile-meta.xml", "nested");
    repo.write("a/main/default/profiles/.profile-meta.xml", "no name");
    repo.write("a/main/default/profiles/Notes.txt", "other");
    repo.write("b/main/default/profiles/Admin.profile-meta.xml", "admin of b");
    repo.write("b/main/default/permissionsets/Sales.permissionset-meta.xml", "sales");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        auto listed = list_repository_permission_files(source, Dirs{"a", "b"});
        ASSERT_TRUE(listed) << listed.error().text();
        EXPECT_EQ(*listed,
                  (std::set<ContainerChoice>{{PermissionContainerKind::PermissionSet, "Sales"},
                                             {PermissionContainerKind::Profile, "Admin"}}));
        const std::vector<ContainerChoice> keys = {
            {PermissionContainerKind::Profile, "Admin"},
            {PermissionContainerKind::PermissionSet, "Sales"},
            {PermissionContainerKind::Profile, "sub/Nested"},
            {PermissionContainerKind::Profile, "Missing"},
            {PermissionContainerKind::Profile, ""},
        };
        auto read = read_permission_container_file(source, Dirs{"a", "b"}, keys);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, (std::map<ContainerChoice, std::string>{
                             {{PermissionContainerKind::PermissionSet, "Sales"}, "sales"},
                             {{PermissionContainerKind::Profile, "Admin"}, "admin of a"}}));
    }
    EXPECT_EQ(permission_container_path(PermissionContainerKind::Profile, "Admin"),
              "profiles/Admin.profile-meta.xml");
    EXPECT_EQ(permission_container_path(PermissionContainerKind::PermissionSet, "a/b"),
              std::nullopt);
    EXPECT_EQ(permission_container_path(PermissionContainerKind::PermissionSet, "a:b"),
              std::nullopt);
}

TEST(RepositoryPermissionFiles, TheSampleHoldsOnePermissionSet) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const RepositorySource source{clone.root(), "main", testing::real_runner()};
    auto listed = list_repository_permission_files(source, Dirs{"force-app"});
    ASSERT_TRUE(listed) << listed.error().text();
    const ContainerChoice dreamhouse{PermissionContainerKind::PermissionSet, "dreamhouse"};
    EXPECT_EQ(*listed, std::set<ContainerChoice>{dreamhouse});
    auto read = read_permission_container_file(source, Dirs{"force-app"},
                                               std::vector<ContainerChoice>{dreamhouse});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(dreamhouse), clone.git({"show", "main:force-app/main/default/permissionsets/"
                                                       "dreamhouse.permissionset-meta.xml"}));
}

} // namespace
} // namespace wrenfold::git
