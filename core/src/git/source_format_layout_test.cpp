/*
 * Checks the source-format layout functions against small repositories built in each test and
 * against a sample clone. Most exports run twice, once from the working tree (an empty optional)
 * and once from a ref, and both runs must give the same result. Each test writes files into a
 * TestRepository, commits them, exports a selection into a fresh ScratchFolder, then compares the
 * written paths, their bytes and the report's warnings, failures and named files with exact
 * expectations. Some runs wrap the runner in a LoggedRunner to count git commands and the objects
 * one batch reads. The permission-file tests list and read profiles and permission sets the same
 * way.
 */
#include "git/source_format_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/project_documents.h"
#include "support/git_repository.h"
#include "support/sample_repository.h"
#include "support/scratch_folder.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::TestRepository;
using Dirs = std::vector<std::string>;

// Reads in binary mode so that line endings and any byte compare exactly with what git or the
// repository holds.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every regular file below the folder, as "/"-joined relative paths.
std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> files;
    // An output folder the export never created gives an empty set instead of an iterator error,
    // so a test that expects nothing written can compare with {}.
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Links are counted as files too, so a link written into the output shows up in the
        // comparisons; the link test relies on this to see that none was written.
        if (entry.is_regular_file() || entry.is_symlink()) {
            // generic_string gives "/" separators on every platform, which is the form of the
            // expected relative paths.
            files.insert(fs::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

// Looked up once by API type name and shared by the tests below; the dereference requires the
// lookup to find each type.
const MetadataType kSourceFormatLayoutCustomLabel =
    *metadata_type_from_api_type_name("CustomLabel");
const MetadataType kSourceFormatLayoutListView = *metadata_type_from_api_type_name("ListView");

TEST(ComponentCandidatePaths, FollowTheSourceLayoutOfTheType) {
    struct Case {
        MetadataType type;
        std::string name;
        std::vector<std::string> candidates;
    };
    // Each case lists the candidates in the order they are tried. A code file comes before its
    // sidecar, a bundle or an object gives its folder alone, and a ListView's "Object.Child" name
    // is split into the object's folder and the child's file. Any label name gives the one labels
    // file, an empty field name gives none, and a layout name without a hyphen gives only the bare
    // name.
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
        // Names without a safe path give the path they would lead to, which the export refuses.
        {MetadataType::ApexClass, "../x", {"classes/../x.cls", "classes/../x.cls-meta.xml"}},
        {MetadataType::CustomField, "", {}},
        {MetadataType::Layout, "NoHyphen", {"NoHyphen"}},
    };
    for (const Case& c : cases) {
        // Streaming the name makes a failing case say which one it was.
        EXPECT_EQ(component_candidate_paths(c.type, c.name), c.candidates) << c.name;
    }
}

TEST(ExportRepositoryComponents, TheSampleCommitGivesExactlyTheSelectedFiles) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    platform::ScratchFolder output;
    // A fixed commit of the sample, so the expected listing and bytes do not change when the
    // clone's branch moves.
    const std::string commit = "9c3dc37";
    // Giving a ref makes the export read blobs of that commit rather than the working tree.
    const RepositorySource source{clone.root(), commit, testing::real_runner()};
    // CustomField "Property__c" selects the whole object folder, because that type's candidate
    // path is "objects/{name}".
    const ComponentSelection selection = {
        {MetadataType::ApexClass, {"PropertyController"}},
        {MetadataType::CustomField, {"Property__c"}},
        {MetadataType::LightningComponentBundle, {"propertyTile"}},
    };
    ASSERT_TRUE(export_repository_components(source, Dirs{"force-app"}, selection, output.path(),
                                             Spelling::Exact));

    const std::string root = "force-app/main/default/";
    std::set<std::string> expected;
    // The expected set is git's own recursive listing of the same paths at the commit, so the test
    // does not hard-code the sample's files.
    std::istringstream listing(clone.git(
        {"ls-tree", "-r", "--name-only", commit, "--", root + "classes/PropertyController.cls",
         root + "classes/PropertyController.cls-meta.xml", root + "lwc/propertyTile",
         root + "objects/Property__c"}));
    for (std::string line; std::getline(listing, line);) {
        // The sample's .forceignore leaves out "**/__tests__/**": the CLI never reads the tests.
        if (line.find("/__tests__/") == std::string::npos) {
            // Dropping the root prefix gives the path relative to a source root, which is where
            // the export writes each file.
            expected.insert(line.substr(root.size()));
        }
    }
    // More than ten files guards against an empty listing, which would make the equality below
    // hold trivially.
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(files_below(output.path()), expected);
    for (const std::string& relative : expected) {
        // Every copied file must equal the blob git shows at the commit, byte for byte.
        EXPECT_EQ(read_bytes(output / relative),
                  clone.git({"show", commit + ":" + root + relative}))
            << relative;
    }
}

// The sample with two classes and a component moved to main/setup, as coral-cloud keeps some:
// their files come from there, at the commit and from the working tree alike.
TEST(ExportRepositoryComponents, TheSampleWithClassesMovedToMainSetup) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const std::string from = "force-app/main/default/";
    const std::string to = "force-app/main/setup/";
    // The destination folders must exist before git mv can move files into them.
    fs::create_directories(clone.root() / to / "classes");
    fs::create_directories(clone.root() / to / "lwc");
    const std::vector<std::string> moved = {"classes/PropertyController.cls",
                                            "classes/PropertyController.cls-meta.xml",
                                            "classes/FileUtilities.cls", "lwc/propertyTile"};
    for (const std::string& path : moved) {
        // The class sidecar of FileUtilities is not in the moved list, so one class ends up split
        // between main/setup and main/default.
        clone.git({"mv", from + path, to + path});
    }
    // Identity and signing are set on the command line so that the commit works without any git
    // configuration.
    clone.git({"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q",
               "--no-gpg-sign", "-m", "setup"});
    // The empty optional reads the working tree and "HEAD" reads the new commit; both must give
    // the same files.
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"HEAD"}}) {
        platform::ScratchFolder output;
        const ComponentSelection selection = {
            {MetadataType::ApexClass, {"FileUtilities", "PropertyController"}},
            {MetadataType::LightningComponentBundle, {"propertyTile"}},
        };
        auto exported = export_repository_components(
            RepositorySource{clone.root(), ref, testing::real_runner()}, Dirs{"force-app"},
            selection, output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // No warnings are expected, because after the move each path exists in only one folder and
        // nothing is kept twice.
        EXPECT_TRUE(exported->warnings.empty());
        // The sidecar of FileUtilities stayed in main/default and is found there.
        for (const std::string& relative : files_below(output.path())) {
            // The expected source of each written file is main/setup when that file exists there,
            // otherwise main/default. For FileUtilities this picks different folders for the code
            // file and its sidecar.
            const std::string& kept = fs::exists(clone.root() / to / relative) ? to : from;
            EXPECT_EQ(read_bytes(output / relative), read_bytes(clone.root() / kept / relative))
                << relative;
        }
        EXPECT_TRUE(files_below(output.path()).contains("classes/FileUtilities.cls-meta.xml"));
        EXPECT_TRUE(files_below(output.path()).contains("lwc/propertyTile/propertyTile.js"));
    }
}

TEST(ExportRepositoryComponents, FirstPackageDirectoryWinsAndEachFileIsWrittenOnce) {
    TestRepository repo;
    // Package directory "a" holds only A.cls and the object. Package directory "b" holds A.cls
    // again, A's sidecar and B.cls.
    repo.write("a/main/default/classes/A.cls", "first");
    repo.write("b/main/default/classes/A.cls", "second");
    repo.write("b/main/default/classes/A.cls-meta.xml", "sidecar of b");
    repo.write("b/main/default/classes/B.cls", "only in b");
    repo.write("a/main/default/objects/Account/fields/X__c.field-meta.xml", "field");
    repo.write("a/main/default/objects/Account/Account.object-meta.xml", "object");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        // CustomField and CustomObject "Account" both name the objects/Account folder, so the
        // export must not list or write that folder twice.
        const ComponentSelection selection = {
            {MetadataType::CustomField, {"Account"}},
            {MetadataType::CustomObject, {"Account"}}, // the same folder again
            {MetadataType::ApexClass, {"A", "B", "Missing"}},
        };
        // The LoggedRunner records each git command, so the test can look for repeated command
        // lines.
        testing::LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
        auto exported =
            export_repository_components(RepositorySource{repo.root(), ref, logged.runner},
                                         Dirs{"a", "b"}, selection, output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // No git command runs twice for one ref and path: the object's folder is listed once.
        std::set<std::string> command_lines;
        for (const auto& record : logged.cli_records()) {
            // insert reports false for an argv already seen, so any command run twice fails with
            // its arguments shown.
            EXPECT_TRUE(command_lines.insert(record["argv"].dump()).second) << record["argv"];
        }
        // "Missing" is held by neither directory and adds nothing, and this check does not ask for
        // a failure for it.
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{"classes/A.cls", "classes/A.cls-meta.xml", "classes/B.cls",
                                         "objects/Account/Account.object-meta.xml",
                                         "objects/Account/fields/X__c.field-meta.xml"}));
        // A.cls comes from "a", the first package directory, while A's sidecar exists only in "b"
        // and is taken from there. Each candidate path is resolved on its own.
        EXPECT_EQ(read_bytes(output / "classes/A.cls"), "first");
        EXPECT_EQ(read_bytes(output / "classes/A.cls-meta.xml"), "sidecar of b");
        EXPECT_EQ(read_bytes(output / "classes/B.cls"), "only in b");
    }
}

// A file of a component that some file systems cannot hold fails that component alone, naming
// the path; a destination the export finds already written stops it.
TEST(ExportRepositoryComponents, UnsafePathsFailTheirComponentAndExistingDestinationsStopIt) {
    TestRepository repo;
    repo.write("app/main/default/lwc/cmp/ok.js", "ok");
    repo.write("app/main/default/lwc/cmp/cmp.js-meta.xml", "meta");
    // The colon in this name is the file some file systems cannot hold.
    repo.write("app/main/default/lwc/cmp/a:b.js", "colon");
    repo.write("app/main/default/classes/C.cls", "new");
    repo.commit_all();
    const RepositorySource head{repo.root(), "HEAD", testing::real_runner()};
    platform::ScratchFolder output;
    auto unsafe = export_repository_components(head, Dirs{"app"},
                                               {{MetadataType::LightningComponentBundle, {"cmp"}}},
                                               output.path(), Spelling::Exact);
    // The export as a whole succeeds; the unsafe path is recorded against its component only.
    ASSERT_TRUE(unsafe) << unsafe.error().text();
    // Nothing of cmp is written, not even ok.js and its sidecar, whose names are safe.
    EXPECT_EQ(files_below(output.path()), std::set<std::string>{});
    EXPECT_EQ(unsafe->component_failures,
              (std::map<ComponentKey, std::string>{
                  {ComponentKey{MetadataType::LightningComponentBundle, "cmp"},
                   "LightningComponentBundle cmp was not compared: The repository contains an "
                   "unsafe metadata path. Offending path: lwc/cmp/a:b.js"}}));

    // The first export left the folder empty, so this pre-written file is the only thing at a
    // destination the second export needs.
    testing::write_file(output / "classes/C.cls", "mine");
    auto existing = export_repository_components(
        head, Dirs{"app"}, {{MetadataType::ApexClass, {"C"}}}, output.path(), Spelling::Exact);
    // The existing destination ends the whole export with the unsafe-path text naming the relative
    // destination path.
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().text(), "The repository contains an unsafe metadata path. "
                                       "Offending path: classes/C.cls");
    // The file found at the destination keeps its own bytes.
    EXPECT_EQ(read_bytes(output / "classes/C.cls"), "mine");
}

TEST(ExportRepositoryComponents, LinksAreNeverFollowed) {
    TestRepository repo;
    // The secret file lies outside the repository root, so copying it could only happen by
    // following a link.
    testing::write_file(repo.scratch() / "secret.txt", "secret bytes");
    repo.write("app/main/default/lwc/cmp/cmp.js", "code");
    repo.write("app/main/default/lwc/cmp/cmp.js-meta.xml", "meta");
    // The link inside the bundle is committed as a link entry, not as a file.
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
        from_tree.path(), Spelling::Exact));
    // From the working tree neither x.js nor D.cls is copied: reaching D.cls would pass through
    // the linked classes folder.
    EXPECT_EQ(files_below(from_tree.path()),
              (std::set<std::string>{"lwc/cmp/cmp.js", "lwc/cmp/cmp.js-meta.xml"}));

    // From a ref the link (mode 120000) is skipped too: its target's path never becomes a file.
    platform::ScratchFolder from_ref;
    ASSERT_TRUE(
        export_repository_components(RepositorySource{repo.root(), "HEAD", testing::real_runner()},
                                     Dirs{"app"}, selection, from_ref.path(), Spelling::Exact));
    // At the ref, D.cls is an ordinary blob of the commit, so it is copied, while x.js is still
    // skipped.
    EXPECT_EQ(
        files_below(from_ref.path()),
        (std::set<std::string>{"lwc/cmp/cmp.js", "lwc/cmp/cmp.js-meta.xml", "classes/D.cls"}));
    // The bytes are the committed "inside", never those of the file the link on disk points to.
    EXPECT_EQ(read_bytes(from_ref / "classes/D.cls"), "inside");
}

// Real projects keep metadata in other folders of a package directory too (coral-cloud keeps
// classes in main/setup/classes): found there, and of two copies the first package directory's
// is used, within one "main/default" first, with a warning that names both paths.
TEST(ExportRepositoryComponents, ComponentsOutsideMainDefaultAreFoundAndTheFirstCopyIsUsed) {
    TestRepository repo;
    repo.write("force-app/main/default/classes/A.cls", "default A");
    repo.write("force-app/main/setup/classes/A.cls", "setup A");
    repo.write("force-app/main/setup/classes/S.cls", "setup S");
    repo.write("force-app/main/setup/classes/S.cls-meta.xml", "setup S sidecar");
    repo.write("force-app/main/setup/lwc/card/card.js", "card");
    repo.write("force-app/main/setup/lwc/card/card.js-meta.xml", "meta");
    // O lies in a package directory's own "classes" folder, outside main/default, and is still
    // found.
    repo.write("other/classes/O.cls", "other O");
    // S exists in force-app's main/setup and in other's main/default, which tests whether
    // directory order or main/default comes first.
    repo.write("other/main/default/classes/S.cls", "other S");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        const ComponentSelection selection = {
            {MetadataType::ApexClass, {"A", "O", "S"}},
            {MetadataType::LightningComponentBundle, {"card"}},
        };
        auto exported = export_repository_components(
            RepositorySource{repo.root(), ref, testing::real_runner()}, Dirs{"force-app", "other"},
            selection, output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{"classes/A.cls", "classes/O.cls", "classes/S.cls",
                                         "classes/S.cls-meta.xml", "lwc/card/card.js",
                                         "lwc/card/card.js-meta.xml"}));
        // Within one package directory the copy below main/default wins over main/setup.
        EXPECT_EQ(read_bytes(output / "classes/A.cls"), "default A");
        // The order of the package directories comes first: force-app's main/setup copy of S beats
        // other's main/default copy.
        EXPECT_EQ(read_bytes(output / "classes/S.cls"), "setup S");
        EXPECT_TRUE(exported->component_failures.empty());
        // Each component kept twice gives one warning that names the used path and the left-out
        // path; O, held once, gives none.
        EXPECT_EQ(exported->warnings,
                  (std::vector<std::string>{"ApexClass A is kept twice in the repository: "
                                            "force-app/main/default/classes/A.cls is used, "
                                            "force-app/main/setup/classes/A.cls is left out.",
                                            "ApexClass S is kept twice in the repository: "
                                            "force-app/main/setup/classes/S.cls is used, "
                                            "other/main/default/classes/S.cls is left out."}));
    }
}

// A bundle is copied whole from its folder, so one that holds a file the index leaves out for its
// name (at any depth) is reported with the first such file; a copy not used, a bundle of plain
// names and a class beside such a file are not.
TEST(ExportRepositoryComponents, ABundleHoldingAFileNotNamedInUtf8IsReported) {
    TestRepository repo;
    const std::string d = "force-app/main/default/";
    // The test's name says this byte makes a path that is not named in UTF-8.
    const std::string ff = "\xff";
    for (const std::string& path :
         {d + "lwc/good/good.js", d + "lwc/good/good.js-meta.xml", d + "lwc/good/z" + ff + ".js",
          d + "lwc/good/sub/b" + ff + "d.js", d + "lwc/plain/plain.js",
          d + "lwc/plain/plain.js-meta.xml",
          std::string("other/main/default/lwc/plain/plain.js-meta.xml"),
          std::string("other/main/default/lwc/plain/p") + ff + ".js",
          d + "aura/box/box.cmp-meta.xml", d + "aura/box/h" + ff + ".js", d + "classes/C.cls",
          d + "classes/C" + ff + ".cls"}) {
        repo.write(path, "x");
    }
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        SCOPED_TRACE(ref ? "at a ref" : "in the working tree");
        platform::ScratchFolder output;
        const ComponentSelection selection = {
            {MetadataType::ApexClass, {"C"}},
            {MetadataType::AuraDefinitionBundle, {"box"}},
            {MetadataType::LightningComponentBundle, {"good", "plain"}},
        };
        auto exported = export_repository_components(
            RepositorySource{repo.root(), ref, testing::real_runner()}, Dirs{"force-app", "other"},
            selection, output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // Only bundles whose used copy holds such a file are named. For "good", "sub/…" comes
        // before "z…" in byte order, so the sub-folder file is the one reported. The reported path
        // carries the replacement character in place of the byte.
        EXPECT_EQ(exported->bundles_with_unnamed_files,
                  (std::map<ComponentKey, std::string>{
                      {{MetadataType::AuraDefinitionBundle, "box"}, d + "aura/box/h\uFFFD.js"},
                      {{MetadataType::LightningComponentBundle, "good"},
                       d + "lwc/good/sub/b\uFFFDd.js"}}));
        EXPECT_TRUE(exported->component_failures.empty());
        // Reporting a bundle does not stop it from being copied.
        EXPECT_TRUE(files_below(output.path()).contains("lwc/good/good.js"));
    }
}

// A target's class renamed only in letter case is still the class: with the target's look-up a
// code file (with its sidecar) or a single file kept under no exact spelling is found under
// another letter case and copied under the selection's spelling, with one warning; an exact
// spelling wins, of several others the first in path order is used, and every spelling left out
// is told as a component kept twice; objects keep the exact look-up, and so does the source's.
TEST(ExportRepositoryComponents, ATargetFileSpeltInAnotherLetterCaseIsTheComponent) {
    // CustomTab serves as the single-file type, looked up by its API name.
    const MetadataType tab = *metadata_type_from_api_type_name("CustomTab");
    const std::string d = "force-app/main/default/";
    struct Case {
        std::string title;
        std::vector<std::string> files; // below force-app/main/default, content "{path}"
        MetadataType type;
        std::string name;
        Spelling spelling;
        std::map<std::string, std::string> exported; // relative path: content
        std::vector<std::string> warnings;
    };
    // Fixed pieces of the expected warning for a component found only under another letter case.
    const std::string spelt_as = "a name that differs only in letter case: ";
    const std::string replaced = " is used, and a deploy into the repository replaces it with the "
                                 "source's spelling.";
    // In "two other spellings", fooSERVICE.cls wins over fooService.cls because "S" comes before
    // "s" in byte order; neither has a sidecar, so only the code file is written. With
    // Spelling::Exact, or for an object, nothing under another case is found.
    const Case cases[] = {
        {"renamed class",
         {"classes/fooService.cls", "classes/fooService.cls-meta.xml"},
         MetadataType::ApexClass,
         "FooService",
         Spelling::AnyCase,
         {{"classes/FooService.cls", "classes/fooService.cls"},
          {"classes/FooService.cls-meta.xml", "classes/fooService.cls-meta.xml"}},
         {"ApexClass FooService is kept in the repository as fooService, " + spelt_as + d +
          "classes/fooService.cls" + replaced}},
        {"exact spelling wins, the other is kept twice in one folder",
         {"classes/fooService.cls", "classes/FooService.cls", "classes/FooService.cls-meta.xml"},
         MetadataType::ApexClass,
         "FooService",
         Spelling::AnyCase,
         {{"classes/FooService.cls", "classes/FooService.cls"},
          {"classes/FooService.cls-meta.xml", "classes/FooService.cls-meta.xml"}},
         {"ApexClass FooService is kept twice in the repository: " + d +
          "classes/FooService.cls is used, " + d + "classes/fooService.cls is left out."}},
        {"exact spelling wins, the other is kept twice in another folder",
         {"classes/FooService.cls", "classes/FooService.cls-meta.xml", "classes/old/fooService.cls",
          "classes/old/fooService.cls-meta.xml"},
         MetadataType::ApexClass,
         "FooService",
         Spelling::AnyCase,
         {{"classes/FooService.cls", "classes/FooService.cls"},
          {"classes/FooService.cls-meta.xml", "classes/FooService.cls-meta.xml"}},
         {"ApexClass FooService is kept twice in the repository: " + d +
          "classes/FooService.cls is used, " + d + "classes/old/fooService.cls is left out."}},
        {"a single file under the exact spelling and another",
         {"tabs/My_Tab.tab-meta.xml", "tabs/extra/my_tab.tab-meta.xml"},
         tab,
         "My_Tab",
         Spelling::AnyCase,
         {{"tabs/My_Tab.tab-meta.xml", "tabs/My_Tab.tab-meta.xml"}},
         {"CustomTab My_Tab is kept twice in the repository: " + d +
          "tabs/My_Tab.tab-meta.xml is used, " + d +
          "tabs/extra/my_tab.tab-meta.xml is left out."}},
        {"two other spellings",
         {"classes/fooService.cls", "classes/fooSERVICE.cls"},
         MetadataType::ApexClass,
         "FooService",
         Spelling::AnyCase,
         {{"classes/FooService.cls", "classes/fooSERVICE.cls"}},
         {"ApexClass FooService is kept in the repository as fooSERVICE, " + spelt_as + d +
              "classes/fooSERVICE.cls" + replaced,
          "ApexClass FooService is kept twice in the repository: " + d +
              "classes/fooSERVICE.cls is used, " + d + "classes/fooService.cls is left out."}},
        {"single file in a sub-folder",
         {"tabs/extra/my_tab.tab-meta.xml"},
         tab,
         "My_Tab",
         Spelling::AnyCase,
         {{"tabs/My_Tab.tab-meta.xml", "tabs/extra/my_tab.tab-meta.xml"}},
         {"CustomTab My_Tab is kept in the repository as my_tab, " + spelt_as + d +
          "tabs/extra/my_tab.tab-meta.xml" + replaced}},
        {"the source's look-up is exact",
         {"classes/fooService.cls"},
         MetadataType::ApexClass,
         "FooService",
         Spelling::Exact,
         {},
         {}},
        {"an object is looked up exactly",
         {"objects/account/account.object-meta.xml", "objects/account/fields/x__c.field-meta.xml"},
         MetadataType::CustomObject,
         "Account",
         Spelling::AnyCase,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case gets a fresh repository, so no case's files are seen by another.
        TestRepository repo;
        for (const std::string& file : c.files) {
            // Each file's content is its own path, so the exported map shows which repository file
            // each output came from.
            repo.write(d + file, file);
        }
        repo.commit_all();
        for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
            platform::ScratchFolder output;
            const ComponentSelection selection = {{c.type, {c.name}}};
            auto exported = export_repository_components(
                RepositorySource{repo.root(), ref, testing::real_runner()}, Dirs{"force-app"},
                selection, output.path(), c.spelling);
            ASSERT_TRUE(exported) << exported.error().text();
            std::map<std::string, std::string> written;
            for (const std::string& file : files_below(output.path())) {
                written.emplace(file, read_bytes(output / file));
            }
            // The keys are written names and the values show their origin, for example
            // "classes/FooService.cls" holding "classes/fooService.cls" in the renamed case.
            EXPECT_EQ(written, c.exported);
            EXPECT_EQ(exported->warnings, c.warnings);
        }
    }
}

// The Salesforce CLI reads one object from every folder that holds "objects/{name}", in one
// package directory or several: each file comes from the first copy that holds its path, and only
// a path held twice is warned of, naming that child. A bundle kept twice stays whole from its
// first copy.
TEST(ExportRepositoryComponents, AnObjectSplitOverFoldersGathersEveryFile) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        std::string name;
        Files repository;
        Dirs directories;
        ComponentSelection selection;
        Files exported;
        std::vector<std::string> warnings;
    };
    // Two folders of force-app and one of a second package directory pkg2 can each hold part of
    // object Foo__c.
    const std::string main = "force-app/main/default/objects/Foo__c/";
    const std::string feature = "force-app/feature/objects/Foo__c/";
    const std::string pkg2 = "pkg2/main/default/objects/Foo__c/";
    const std::string object = "Foo__c.object-meta.xml";
    const std::string a = "fields/A__c.field-meta.xml";
    const std::string b = "fields/B__c.field-meta.xml";
    const std::string all = "listViews/All.listView-meta.xml";
    const ComponentSelection fields = {{MetadataType::CustomField, {"Foo__c"}}};
    // Builds the kept-twice warning; `child` is the component or child as the report names it, for
    // example "CustomField Foo__c.A__c".
    const auto kept_twice = [](std::string child, const std::string& used,
                               const std::string& left_out) {
        return child + " is kept twice in the repository: " + used + " is used, " + left_out +
               " is left out.";
    };
    // Every output file lands under objects/Foo__c whatever folder or package directory it came
    // from, so expectations are written relative to that folder.
    const auto exported = [](const Files& below_foo) {
        Files files;
        for (const auto& [path, text] : below_foo) {
            files.emplace("objects/Foo__c/" + path, text);
        }
        return files;
    };
    // In the case where a field is kept in two package directories, force-app's feature copy of A
    // beats pkg2's main/default copy because directory order comes first. The object file, held
    // only by pkg2, still comes from pkg2.
    const Case cases[] = {
        {"split over two folders of one package directory",
         {{main + object, "object"}, {main + a, "A"}, {feature + b, "B"}},
         Dirs{"force-app"},
         fields,
         exported({{object, "object"}, {a, "A"}, {b, "B"}}),
         {}},
        {"split over two package directories",
         {{main + object, "object"}, {main + a, "A"}, {pkg2 + b, "B"}},
         Dirs{"force-app", "pkg2"},
         fields,
         exported({{object, "object"}, {a, "A"}, {b, "B"}}),
         {}},
        {"the object picked with its fields",
         {{main + object, "object"}, {pkg2 + a, "A"}, {feature + b, "B"}},
         Dirs{"force-app", "pkg2"},
         {{MetadataType::CustomField, {"Foo__c"}}, {MetadataType::CustomObject, {"Foo__c"}}},
         exported({{object, "object"}, {a, "A"}, {b, "B"}}),
         {}},
        {"a field kept twice in one package directory",
         {{main + object, "object"},
          {main + a, "A used"},
          {feature + a, "A left out"},
          {feature + b, "B"}},
         Dirs{"force-app"},
         fields,
         exported({{object, "object"}, {a, "A used"}, {b, "B"}}),
         {kept_twice("CustomField Foo__c.A__c", main + a, feature + a)}},
        {"a field kept twice in two package directories: the first directory's wins",
         {{feature + a, "A of force-app"}, {pkg2 + a, "A of pkg2"}, {pkg2 + object, "object"}},
         Dirs{"force-app", "pkg2"},
         fields,
         exported({{object, "object"}, {a, "A of force-app"}}),
         {kept_twice("CustomField Foo__c.A__c", feature + a, pkg2 + a)}},
        {"the object file and a list view kept twice name themselves",
         {{main + object, "object used"},
          {main + all, "all used"},
          {feature + object, "object"},
          {feature + all, "all"},
          {feature + "recordTypes/Big.recordType-meta.xml", "big"}},
         Dirs{"force-app"},
         {{MetadataType::CustomObject, {"Foo__c"}}},
         exported({{object, "object used"},
                   {all, "all used"},
                   {"recordTypes/Big.recordType-meta.xml", "big"}}),
         {kept_twice("CustomObject Foo__c", main + object, feature + object),
          kept_twice("ListView Foo__c.All", main + all, feature + all)}},
        {"a custom metadata type split too",
         {{"force-app/main/default/objects/S__mdt/S__mdt.object-meta.xml", "type"},
          {"force-app/feature/objects/S__mdt/fields/X__c.field-meta.xml", "X"}},
         Dirs{"force-app"},
         {{MetadataType::CustomMetadataType, {"S__mdt"}}},
         {{"objects/S__mdt/S__mdt.object-meta.xml", "type"},
          {"objects/S__mdt/fields/X__c.field-meta.xml", "X"}},
         {}},
        {"a bundle kept twice comes whole from its first copy",
         {{"force-app/main/default/lwc/card/card.js", "first"},
          {"force-app/main/default/lwc/card/card.js-meta.xml", "first meta"},
          {"force-app/feature/lwc/card/card.js", "second"},
          {"force-app/feature/lwc/card/card.js-meta.xml", "second meta"},
          {"force-app/feature/lwc/card/extra.js", "extra"}},
         Dirs{"force-app"},
         {{MetadataType::LightningComponentBundle, {"card"}}},
         {{"lwc/card/card.js", "first"}, {"lwc/card/card.js-meta.xml", "first meta"}},
         {kept_twice("LightningComponentBundle card", "force-app/main/default/lwc/card",
                     "force-app/feature/lwc/card")}},
    };
    for (const Case& c : cases) {
        TestRepository repo;
        for (const auto& [path, text] : c.repository) {
            repo.write(path, text);
        }
        repo.commit_all();
        for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
            SCOPED_TRACE(c.name + (ref ? " at a ref" : " in the working tree"));
            // The logged runner lets the test count the objects a ref's batch read asks for.
            testing::LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
            platform::ScratchFolder output;
            auto report = export_repository_components(
                RepositorySource{repo.root(), ref, logged.runner}, c.directories, c.selection,
                output.path(), Spelling::Exact);
            ASSERT_TRUE(report) << report.error().text();
            Files written;
            for (const std::string& relative : files_below(output.path())) {
                written.emplace(relative, read_bytes(output / relative));
            }
            EXPECT_EQ(written, c.exported);
            EXPECT_EQ(report->warnings, c.warnings);
            EXPECT_TRUE(report->component_failures.empty());
            // At a ref the files read are the files asked for ahead, in one batch.
            for (const auto& record : logged.cli_records()) {
                // Only cat-file records are checked, and each must read exactly as many objects as
                // files written. The split object, for example, needs 3: the object file and two
                // fields.
                if (record["command"] == "git cat-file") {
                    EXPECT_EQ(record["objects"], c.exported.size());
                }
            }
        }
    }
}

// Real projects keep classes in sub-folders of "classes" (names with spaces) and test classes in
// a folder of no type: each is copied with its sidecar into "classes", where the readers look.
// Of a class kept in two folders the one below main/default is copied, the other is named once.
TEST(ExportRepositoryComponents, ClassesInSubFoldersAndOutsideTypeFoldersLandInTheirTypeFolder) {
    // Writes a class and its sidecar, the sidecar holding the body plus " sidecar", so each can be
    // told apart in the output.
    TestRepository repo;
    const auto put_class = [&](const std::string& path, const std::string& body) {
        repo.write(path, body);
        repo.write(path + "-meta.xml", body + " sidecar");
    };
    // A sub-folder of "classes" whose name holds spaces.
    put_class("force-app/main/default/classes/Async Apex Recipes/QueueableRecipes.cls", "queue");
    // "tests" is no type folder; the class there is found only by its suffix.
    put_class("force-app/tests/Async Apex Recipes/AtFutureRecipes_Tests.cls", "test");
    // Twice is kept both in tests and below main/default/classes/Shared; within one package
    // directory the main/default copy must win.
    put_class("force-app/tests/Twice.cls", "left out");
    put_class("force-app/main/default/classes/Shared/Twice.cls", "used");
    // A permission set in a sub-folder of its type folder, expected flat at
    // permissionsets/Sales.permissionset-meta.xml.
    repo.write("force-app/main/default/permissionsets/team/Sales.permissionset-meta.xml", "sales");
    // The selection below picks this site too, but the expected output holds no file for it.
    repo.write("force-app/portal/Portal.site-meta.xml", "not a site here");
    repo.commit_all();
    const MetadataType permission_set = *metadata_type_from_api_type_name("PermissionSet");
    const MetadataType site = *metadata_type_from_api_type_name("CustomSite");
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        const ComponentSelection selection = {
            {MetadataType::ApexClass, {"AtFutureRecipes_Tests", "QueueableRecipes", "Twice"}},
            {permission_set, {"Sales"}},
            {site, {"Portal"}},
        };
        auto exported = export_repository_components(
            RepositorySource{repo.root(), ref, testing::real_runner()}, Dirs{"force-app"},
            selection, output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // Every class lands directly in "classes" whatever folder it came from, with its sidecar
        // beside it.
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{"classes/AtFutureRecipes_Tests.cls",
                                         "classes/AtFutureRecipes_Tests.cls-meta.xml",
                                         "classes/QueueableRecipes.cls",
                                         "classes/QueueableRecipes.cls-meta.xml",
                                         "classes/Twice.cls", "classes/Twice.cls-meta.xml",
                                         "permissionsets/Sales.permissionset-meta.xml"}));
        EXPECT_EQ(read_bytes(output / "classes/QueueableRecipes.cls-meta.xml"), "queue sidecar");
        EXPECT_EQ(read_bytes(output / "classes/AtFutureRecipes_Tests.cls"), "test");
        // Both files of Twice come from the same copy, Shared, and the tests copy is named only
        // once in the warning.
        EXPECT_EQ(read_bytes(output / "classes/Twice.cls"), "used");
        EXPECT_EQ(read_bytes(output / "classes/Twice.cls-meta.xml"), "used sidecar");
        EXPECT_EQ(exported->warnings,
                  (std::vector<std::string>{"ApexClass Twice is kept twice in the repository: "
                                            "force-app/main/default/classes/Shared/Twice.cls is "
                                            "used, force-app/tests/Twice.cls is left out."}));
    }
}

// Labels may be kept in labels files of any name ("." included) in every package directory, each
// a part of the one container. At a ref and in the working tree, the export copies each file that
// holds a selected label whole, named by its place in path order, so that two package
// directories' files of one name both arrive and the project's reader finds every label in the
// file used; a selected label two files hold is named with both files. A file of the labels' name
// and another root is none of them.
TEST(ExportRepositoryComponents, EveryLabelsFileIsReadAndALabelKeptTwiceIsNamed) {
    // Wraps label entries in the CustomLabels root with the metadata namespace, the form that
    // reads as the labels container.
    const auto labels_file = [](std::string_view body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomLabels "
               "xmlns=\"http://soap.sforce.com/2006/04/metadata\">" +
               std::string(body) + "</CustomLabels>\n";
    };
    TestRepository repo;
    // App and Other both hold Shared, and so does the second package directory's file, so Shared
    // is held three times.
    const std::string app = labels_file("<labels><fullName>Greeting</fullName></labels>"
                                        "<labels><fullName>Shared</fullName></labels>");
    const std::string other = labels_file("<labels><fullName>Shared</fullName></labels>"
                                          "<labels><fullName>Footer</fullName></labels>");
    const std::string dotted = labels_file("<labels><fullName>Dotted</fullName></labels>");
    const std::string second = labels_file("<labels><fullName>Shared</fullName></labels>"
                                           "<labels><fullName>Second</fullName></labels>");
    repo.write("force-app/main/default/labels/App.labels-meta.xml", app);
    repo.write("force-app/main/translations/Other.labels-meta.xml", other);
    // The dot inside the name checks that a labels file name is not cut at its first dot.
    repo.write("force-app/main/default/labels/Odd.Name.labels-meta.xml", dotted);
    // This file holds only Title, which is not selected.
    repo.write("force-app/main/default/labels/CustomLabels.labels-meta.xml",
               labels_file("<labels><fullName>Title</fullName></labels>"));
    // The root is Notes, not CustomLabels, so this file is none of the labels files even though it
    // holds an entry for Greeting; Greeting is found in App instead.
    repo.write("force-app/main/default/labels/Draft.labels-meta.xml",
               "<Notes><labels><fullName>Greeting</fullName></labels></Notes>");
    // Same file name as force-app's CustomLabels file; the numbering keeps both apart in the
    // output.
    repo.write("more/main/default/labels/CustomLabels.labels-meta.xml", second);
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        const ComponentSelection selection = {
            {kSourceFormatLayoutCustomLabel, {"Dotted", "Footer", "Greeting", "Second", "Shared"}}};
        auto exported = export_repository_components(source, Dirs{"force-app", "more"}, selection,
                                                     output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // The expected numbers fit an order by file name: App, force-app's CustomLabels, more's
        // CustomLabels, Odd.Name, Other. Force-app's CustomLabels file holds no selected label, so
        // it takes 2 and is not copied.
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{
                      "labels/1-App.labels-meta.xml", "labels/3-CustomLabels.labels-meta.xml",
                      "labels/4-Odd.Name.labels-meta.xml", "labels/5-Other.labels-meta.xml"}));
        EXPECT_EQ(read_bytes(output / "labels/1-App.labels-meta.xml"), app);
        EXPECT_EQ(read_bytes(output / "labels/3-CustomLabels.labels-meta.xml"), second);
        EXPECT_EQ(read_bytes(output / "labels/4-Odd.Name.labels-meta.xml"), dotted);
        EXPECT_EQ(read_bytes(output / "labels/5-Other.labels-meta.xml"), other);
        // App is the first holder of Shared and is used; each other holder gets its own warning,
        // in the order of its number (3, then 5).
        EXPECT_EQ(exported->warnings,
                  (std::vector<std::string>{
                      "CustomLabel Shared is kept twice in the repository: "
                      "force-app/main/default/labels/App.labels-meta.xml is used, "
                      "more/main/default/labels/CustomLabels.labels-meta.xml is left out.",
                      "CustomLabel Shared is kept twice in the repository: "
                      "force-app/main/default/labels/App.labels-meta.xml is used, "
                      "force-app/main/translations/Other.labels-meta.xml is left out."}));
        // The project's reader finds each label in the file used.
        auto read = read_project_documents_of_type(kSourceFormatLayoutCustomLabel, output.path());
        ASSERT_TRUE(read) << read.error().text();
        std::map<std::string, std::string> read_from;
        for (const ComponentDocument& document : *read) {
            read_from.emplace(document.name, document.path.filename().string());
        }
        EXPECT_EQ(read_from,
                  (std::map<std::string, std::string>{{"Dotted", "4-Odd.Name.labels-meta.xml"},
                                                      {"Footer", "5-Other.labels-meta.xml"},
                                                      {"Greeting", "1-App.labels-meta.xml"},
                                                      {"Second", "3-CustomLabels.labels-meta.xml"},
                                                      {"Shared", "1-App.labels-meta.xml"}}));

        // The source view of a label shows the file holding it.
        auto texts = read_container_member_files(source, Dirs{"force-app", "more"},
                                                 kSourceFormatLayoutCustomLabel,
                                                 {"Footer", "Missing", "Second", "Shared"});
        ASSERT_TRUE(texts) << texts.error().text();
        EXPECT_EQ(*texts, (std::map<std::string, std::string>{
                              {"Footer", other}, {"Second", second}, {"Shared", app}}));
    }
}

// One FIFO or one file too large to read fails only its own component, with a text that names
// it and says why; the other components are copied, and none of the failed one's files stay.
TEST(ExportRepositoryComponents, AFifoOrOversizedFileFailsOnlyItsComponent) {
    TestRepository repo;
    // Each class gets a sidecar and a body; only the bodies of Pipe and Big are changed below.
    for (const std::string name : {"Pipe", "Big", "Fine"}) {
        repo.write("app/main/default/classes/" + name + ".cls-meta.xml", "sidecar");
        repo.write("app/main/default/classes/" + name + ".cls", "body");
    }
    repo.commit_all();
    const fs::path pipe = repo.root() / "app/main/default/classes/Pipe.cls";
    fs::remove(pipe);
    // Pipe.cls is replaced on disk by a FIFO, with a ten-second limit on mkfifo.
    ASSERT_TRUE(ProcessRunner().run(std::vector<std::string>{"mkfifo", pipe.string()}, std::nullopt,
                                    std::chrono::seconds(10), NeverCancelled{}));
    // Grows the file one byte past the limit; resize_file pads it.
    fs::resize_file(repo.root() / "app/main/default/classes/Big.cls", kRepositoryFileLimit + 1);

    platform::ScratchFolder output;
    // Only the working tree is exported, since the FIFO and the larger size exist only on disk,
    // not in the commit.
    auto exported = export_repository_components(
        RepositorySource{repo.root(), std::nullopt, testing::real_runner()}, Dirs{"app"},
        {{MetadataType::ApexClass, {"Big", "Fine", "Pipe"}}}, output.path(), Spelling::Exact);
    ASSERT_TRUE(exported) << exported.error().text();
    // Only Fine is written; the sidecars of Big and Pipe, readable on their own, are left out with
    // their components.
    EXPECT_EQ(files_below(output.path()),
              (std::set<std::string>{"classes/Fine.cls", "classes/Fine.cls-meta.xml"}));
    // Each failure names its component, the reason and the repository path.
    EXPECT_EQ(exported->component_failures,
              (std::map<ComponentKey, std::string>{
                  {ComponentKey{MetadataType::ApexClass, "Big"},
                   "ApexClass Big was not compared: The repository file is larger than 67108864 "
                   "bytes and was not read: app/main/default/classes/Big.cls"},
                  {ComponentKey{MetadataType::ApexClass, "Pipe"},
                   "ApexClass Pipe was not compared: The repository entry at this metadata path "
                   "is not a regular file: app/main/default/classes/Pipe.cls"}}));
}

// At a ref the export asks git for the listing and one batch of file contents, however many
// components it copies; what it writes is what the working tree gives.
TEST(ExportRepositoryComponents, AtARefOneBatchReadsEveryFile) {
    TestRepository repo;
    ComponentSelection selection;
    // 40 classes with a code file and a sidecar each make 80 files; the card bundle adds 3, for 83
    // in all.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "C" + std::to_string(i);
        // The "\r\n" line ending must come through the ref unchanged, so the ref and disk outputs
        // compare byte for byte.
        repo.write("app/main/default/classes/" + name + ".cls", "class " + name + "\r\n");
        repo.write("app/main/default/classes/" + name + ".cls-meta.xml", "<same/>");
        selection[MetadataType::ApexClass].insert(name);
    }
    repo.write("app/main/default/lwc/card/card.js", "js");
    // An empty file still counts as one object and is still written.
    repo.write("app/main/default/lwc/card/card.html", "");
    repo.write("app/main/default/lwc/card/card.js-meta.xml", "<meta/>");
    selection[MetadataType::LightningComponentBundle].insert("card");
    repo.commit_all();

    testing::LoggedRunner logged(LogLevel::Detailed, testing::byte_runner());
    platform::ScratchFolder at_ref;
    platform::ScratchFolder on_disk;
    ASSERT_TRUE(export_repository_components(RepositorySource{repo.root(), "main", logged.runner},
                                             Dirs{"app"}, selection, at_ref.path(),
                                             Spelling::Exact));
    std::vector<std::string> commands;
    for (const auto& record : logged.cli_records()) {
        commands.push_back(record["command"].get<std::string>());
        if (commands.back() == "git cat-file") {
            // One cat-file batch asks for all 83 objects.
            EXPECT_EQ(record["objects"], 83);
        }
    }
    // Exactly two git commands run for 41 components: one listing and one batch.
    EXPECT_EQ(commands, (std::vector<std::string>{"git ls-tree", "git cat-file"}));

    // The working-tree export reuses the runner, but its commands are not checked because they
    // were collected before it ran.
    ASSERT_TRUE(
        export_repository_components(RepositorySource{repo.root(), std::nullopt, logged.runner},
                                     Dirs{"app"}, selection, on_disk.path(), Spelling::Exact));
    const std::set<std::string> written = files_below(at_ref.path());
    EXPECT_EQ(written.size(), 83u);
    EXPECT_EQ(written, files_below(on_disk.path()));
    for (const std::string& relative : written) {
        EXPECT_EQ(read_bytes(at_ref.path() / relative), read_bytes(on_disk.path() / relative))
            << relative;
    }
}

// A picked name whose path some file systems cannot hold no longer stops the export: a side that
// keeps such a file names it in `unholdable` and copies nothing of it, a side without one does
// not hold the component, and the other components are copied.
TEST(ExportRepositoryComponents, APickedNameWithAnUnsafePathIsNamedAndTheRestCopied) {
    TestRepository repo;
    repo.write("app/main/default/classes/A.cls", "a");
    // A backslash in a class name and, below, a double dot in a flow file name are the paths some
    // file systems cannot hold.
    repo.write("app/main/default/classes/Sub\\Name.cls", "backslash");
    repo.write("app/main/default/classes/Sub\\Name.cls-meta.xml", "sidecar");
    repo.write("app/main/default/flows/Trail..flow-meta.xml", "<Flow/>");
    repo.write("app/main/default/flows/Hello-1.flow-meta.xml", "<Flow>1</Flow>");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        platform::ScratchFolder output;
        auto exported = export_repository_components(
            RepositorySource{repo.root(), ref, testing::real_runner()}, Dirs{"app"},
            {{MetadataType::ApexClass, {"A", "../x\ty", "Sub\\Name"}},
             {MetadataType::Flow, {"Hello-1", "Trail.", "Gone."}}},
            output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        // Only picked names whose unsafe file the side actually keeps are named, each with its
        // repository path.
        EXPECT_EQ(
            exported->unholdable,
            (std::map<ComponentKey, std::string>{
                {{MetadataType::ApexClass, "Sub\\Name"}, "app/main/default/classes/Sub\\Name.cls"},
                {{MetadataType::Flow, "Trail."}, "app/main/default/flows/Trail..flow-meta.xml"}}));
        EXPECT_TRUE(exported->component_failures.empty());
        // A and Hello-1 are still copied; no file of the two unholdable components is written.
        EXPECT_EQ(files_below(output.path()),
                  (std::set<std::string>{"classes/A.cls", "flows/Hello-1.flow-meta.xml"}));
        EXPECT_EQ(read_bytes(output / "flows/Hello-1.flow-meta.xml"), "<Flow>1</Flow>");
    }
}

// A selected component the side keeps in a file in Metadata API format is named with that file,
// found by its name; a class, named alike in both formats, is copied as ever.
TEST(ExportRepositoryComponents, NamesComponentsKeptInMetadataApiFormat) {
    TestRepository repo;
    // A package.xml and files without the "-meta.xml" suffix make src a project in Metadata API
    // format.
    repo.write("src/package.xml", "<Package/>");
    repo.write("src/classes/Util.cls", "class");
    repo.write("src/classes/Util.cls-meta.xml", "sidecar");
    repo.write("src/labels/CustomLabels.labels", "<CustomLabels/>");
    repo.write("src/objects/Job__c.object", "<CustomObject/>");
    repo.commit_all();
    const MetadataType label = *metadata_type_from_api_type_name("CustomLabel");
    platform::ScratchFolder output;
    auto exported = export_repository_components(
        RepositorySource{repo.root(), "main", testing::real_runner()}, Dirs{"src"},
        {{MetadataType::ApexClass, {"Util"}},
         {MetadataType::CustomField, {"Job__c", "Other__c"}},
         {label, {"Greeting"}}},
        output.path(), Spelling::Exact);
    ASSERT_TRUE(exported) << exported.error().text();
    // Job__c is named by the .object file that holds it, and the label by the .labels file.
    // Other__c is held by nothing and is not named. Util is copied, because a class has the same
    // file names in both formats.
    EXPECT_EQ(exported->metadata_api_files,
              (std::map<ComponentKey, std::string>{
                  {{MetadataType::CustomField, "Job__c"}, "src/objects/Job__c.object"},
                  {{label, "Greeting"}, "src/labels/CustomLabels.labels"}}));
    EXPECT_TRUE(exported->metadata_api_leftovers.empty());
    EXPECT_EQ(files_below(output.path()),
              (std::set<std::string>{"classes/Util.cls", "classes/Util.cls-meta.xml"}));
}

// A leftover file in Metadata API format beside a component kept in source format names nothing:
// the deploy rewrites the source-format files. Only what such a file alone keeps is named.
TEST(ExportRepositoryComponents, ALeftoverBesideSourceFormatNamesNothing) {
    TestRepository repo;
    const std::string base = "force-app/main/default/";
    // Einstein__c has both a source-format folder and a .object file; Old__c has only the .object
    // file.
    repo.write(base + "objects/Einstein__c/Einstein__c.object-meta.xml", "<CustomObject/>");
    repo.write(base + "objects/Einstein__c.object", "<CustomObject/>");
    repo.write(base + "objects/Old__c.object", "<CustomObject/>");
    // The labels are also kept in both formats.
    repo.write(base + "labels/CustomLabels.labels-meta.xml", "<CustomLabels/>");
    repo.write(base + "labels/CustomLabels.labels", "<CustomLabels/>");
    repo.commit_all();
    const MetadataType label = *metadata_type_from_api_type_name("CustomLabel");
    platform::ScratchFolder output;
    // Spelling::AnyCase is given here as for a comparison's target.
    auto exported = export_repository_components(
        RepositorySource{repo.root(), "main", testing::real_runner()}, Dirs{"force-app"},
        {{MetadataType::CustomObject, {"Einstein__c", "Old__c"}},
         {MetadataType::CustomField, {"Einstein__c", "Old__c"}},
         {label, {"Greeting"}}},
        output.path(), Spelling::AnyCase);
    ASSERT_TRUE(exported) << exported.error().text();
    // Only Old__c, whose sole file is the .object, is named, for both selected types. Einstein__c
    // and the label, which have source-format files, are not.
    EXPECT_EQ(exported->metadata_api_files,
              (std::map<ComponentKey, std::string>{
                  {{MetadataType::CustomObject, "Old__c"}, base + "objects/Old__c.object"},
                  {{MetadataType::CustomField, "Old__c"}, base + "objects/Old__c.object"}}));
    // The same two Old__c components are also in the leftovers set.
    EXPECT_EQ(exported->metadata_api_leftovers,
              (std::set<ComponentKey>{{MetadataType::CustomObject, "Old__c"},
                                      {MetadataType::CustomField, "Old__c"}}));
}

TEST(RepositoryPathErrors, ShowControlCharactersAsSpaces) {
    // The literal is split after "\x01" because a hex escape takes every hex digit after it, and
    // "b" is one; unsplit it would be a single character. Both "\x01" and "\n" become spaces,
    // giving "a b ".
    EXPECT_EQ(unsafe_metadata_path_error("a\x01"
                                         "b\n")
                  .text(),
              "The repository contains an unsafe metadata path. Offending path: a b ");
    // A tab becomes a space too, and the error's kind is UnsafePath.
    EXPECT_EQ(not_regular_file_error("x\ty"),
              (GitError{GitErrorKind::UnsafePath,
                        "The repository entry at this metadata path is not a regular file: x y"}));
    EXPECT_EQ(case_collision_error("A.cls").text(),
              "The repository already contains this file under a different spelling that this "
              "filesystem treats as the same name: A.cls");
    // "\x7f" also counts as a control character and is shown as a space.
    EXPECT_EQ(underivable_path_error("Layout X\x7f").text(),
              "The plugin could not derive a repository path for this component: Layout X ");
    // With no refused directories there is no suffix at all.
    EXPECT_EQ(unparsable_project_error({}),
              (GitError{GitErrorKind::ProjectFile,
                        "The repository's sfdx-project.json could not be parsed."}));
    // Of the four refused directories the first three are shown, joined by ", ", and the rest is
    // cut to an ellipsis.
    EXPECT_EQ(unparsable_project_error(Dirs{"/a", "b:", "c", "d"}).text(),
              "The repository's sfdx-project.json could not be parsed. Refused package "
              "directories: /a, b:, c, \u2026");
}

// A profile in a sub-folder of "profiles" is found by its suffix like any other; a file named
// only ".profile-meta.xml" names none, and a name with "/" is never read.
TEST(RepositoryPermissionFiles, ListedAndReadFromTheFirstRootThatHoldsThem) {
    TestRepository repo;
    repo.write("a/main/default/profiles/Admin.profile-meta.xml", "admin of a");
    repo.write("a/main/default/profiles/sub/Nested.profile-meta.xml", "nested");
    // A file named only by the suffix gives an empty name, so it names no profile.
    repo.write("a/main/default/profiles/.profile-meta.xml", "no name");
    repo.write("a/main/default/profiles/Notes.txt", "other");
    // Admin is kept again in "b"; the read below must return the copy in "a".
    repo.write("b/main/default/profiles/Admin.profile-meta.xml", "admin of b");
    repo.write("b/main/default/permissionsets/Sales.permissionset-meta.xml", "sales");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        auto listed = list_repository_permission_files(source, Dirs{"a", "b"});
        ASSERT_TRUE(listed) << listed.error().text();
        // Nested is found in a sub-folder by its suffix. Notes.txt and the nameless file give
        // nothing. Sales comes first in the set because permission sets order before profiles.
        EXPECT_EQ(*listed,
                  (std::set<ContainerChoice>{{PermissionContainerKind::PermissionSet, "Sales"},
                                             {PermissionContainerKind::Profile, "Admin"},
                                             {PermissionContainerKind::Profile, "Nested"}}));
        // The keys include a name with "/", a missing profile and an empty name, none of which may
        // be read.
        const std::vector<ContainerChoice> keys = {
            {PermissionContainerKind::Profile, "Admin"},
            {PermissionContainerKind::PermissionSet, "Sales"},
            {PermissionContainerKind::Profile, "sub/Nested"},
            {PermissionContainerKind::Profile, "Nested"},
            {PermissionContainerKind::Profile, "Missing"},
            {PermissionContainerKind::Profile, ""},
        };
        auto read = read_permission_container_file(source, Dirs{"a", "b"}, keys);
        ASSERT_TRUE(read) << read.error().text();
        // Only the three held, safely named containers come back, and Admin carries the bytes of
        // "a".
        EXPECT_EQ(*read, (std::map<ContainerChoice, std::string>{
                             {{PermissionContainerKind::PermissionSet, "Sales"}, "sales"},
                             {{PermissionContainerKind::Profile, "Admin"}, "admin of a"},
                             {{PermissionContainerKind::Profile, "Nested"}, "nested"}}));
    }
    EXPECT_EQ(permission_container_path(PermissionContainerKind::Profile, "Admin"),
              "profiles/Admin.profile-meta.xml");
    EXPECT_EQ(permission_container_path(PermissionContainerKind::PermissionSet, "a/b"),
              std::nullopt);
    // A colon also gives no path, as it is not safe on some file systems.
    EXPECT_EQ(permission_container_path(PermissionContainerKind::PermissionSet, "a:b"),
              std::nullopt);
}

// Profiles and permission sets are found as components are, by their suffix anywhere below a
// package directory; the copy used is the one the branch writer updates.
TEST(RepositoryPermissionFiles, FoundOutsideMainDefaultAndReadFromTheCopyTheWriterUses) {
    TestRepository repo;
    // Every container here lies outside main/default or in several folders, so the read must pick
    // the same copy the writer updates.
    repo.write("a/main/setup/profiles/Ops.profile-meta.xml", "ops under setup");
    repo.write("a/main/setup/permissionsets/Sales.permissionset-meta.xml", "sales under setup");
    repo.write("a/main/default/permissionsets/Sales.permissionset-meta.xml", "sales in default");
    // Zed is held in a/other and a/main/setup, neither below main/default.
    repo.write("a/other/permissionsets/Zed.permissionset-meta.xml", "zed in other");
    repo.write("a/main/setup/permissionsets/Zed.permissionset-meta.xml", "zed under setup");
    repo.write("a/main/setup/permissionsets/Early.permissionset-meta.xml", "early of a");
    repo.write("b/main/default/permissionsets/Early.permissionset-meta.xml", "early of b");
    repo.write("b/main/default/permissionsets/Late.permissionset-meta.xml", "late of b");
    repo.write("a/main/setup/permissionsets/deeper/Hidden.permissionset-meta.xml", "nested");
    repo.commit_all();
    const auto set = [](std::string name) {
        return ContainerChoice{PermissionContainerKind::PermissionSet, std::move(name)};
    };
    const ContainerChoice ops{PermissionContainerKind::Profile, "Ops"};
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        auto listed = list_repository_permission_files(source, Dirs{"a", "b"});
        ASSERT_TRUE(listed) << listed.error().text();
        // Hidden is listed although it is one folder deeper than permissionsets.
        EXPECT_EQ(*listed, (std::set<ContainerChoice>{set("Early"), set("Hidden"), set("Late"),
                                                      set("Sales"), set("Zed"), ops}));
        // The keys are taken from the listing, so every listed container is read.
        const std::vector<ContainerChoice> keys(listed->begin(), listed->end());
        auto read = read_permission_container_file(source, Dirs{"a", "b"}, keys);
        ASSERT_TRUE(read) << read.error().text();
        // Sales comes from main/default over main/setup. Zed comes from main/setup because
        // "main/setup" sorts before "other" in byte order. Early comes from "a", the first package
        // directory.
        EXPECT_EQ(*read, (std::map<ContainerChoice, std::string>{{set("Early"), "early of a"},
                                                                 {set("Hidden"), "nested"},
                                                                 {set("Late"), "late of b"},
                                                                 {set("Sales"), "sales in default"},
                                                                 {set("Zed"), "zed under setup"},
                                                                 {ops, "ops under setup"}}));
    }
}

TEST(RepositoryPermissionFiles, TheSampleHoldsOnePermissionSet) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    // Reads the sample at its branch "main", not at the fixed commit used above.
    const RepositorySource source{clone.root(), "main", testing::real_runner()};
    auto listed = list_repository_permission_files(source, Dirs{"force-app"});
    ASSERT_TRUE(listed) << listed.error().text();
    const ContainerChoice dreamhouse{PermissionContainerKind::PermissionSet, "dreamhouse"};
    EXPECT_EQ(*listed, std::set<ContainerChoice>{dreamhouse});
    auto read = read_permission_container_file(source, Dirs{"force-app"},
                                               std::vector<ContainerChoice>{dreamhouse});
    ASSERT_TRUE(read);
    // The bytes read must equal the blob git shows at the same ref.
    EXPECT_EQ(read->at(dreamhouse), clone.git({"show", "main:force-app/main/default/permissionsets/"
                                                       "dreamhouse.permissionset-meta.xml"}));
}

} // namespace
} // namespace wrenfold::git
