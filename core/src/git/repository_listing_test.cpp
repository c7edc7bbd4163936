/*
 * Tests for listing a repository's components by type, run against real git repositories built on
 * disk by TestRepository or cloned from the sample project, and usually checked both in the
 * working tree (no ref) and at a commit ("main" or "HEAD"). The names_of helper unwraps a listing,
 * checks its warnings and that each entry is plain, and returns the API names in listing order.
 * derived_names rebuilds the expected sample names on its own from git ls-tree output, so the
 * listing is compared with an independent reading. Further tests cover package directory rules,
 * Metadata API format notes, bundle folders, names that are not UTF-8, symbolic links, export and
 * the number of git runs.
 */
#include "git/repository_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "git/source_format_layout.h"
#include "support/git_repository.h"
#include "support/sample_repository.h"
#include "support/scratch_folder.h"

namespace wrenfold::git {
namespace {

using testing::TestRepository;
using Dirs = std::vector<std::string>;
using Names = std::vector<std::string>;

// Each type is looked up by its API type name and dereferenced without a check, so each of these
// names must resolve during static initialization.
const MetadataType kListView = *metadata_type_from_api_type_name("ListView");
const MetadataType kRepositoryListingCustomLabel = *metadata_type_from_api_type_name("CustomLabel");
const MetadataType kRepositoryListingCriteriaRule =
    *metadata_type_from_api_type_name("SharingCriteriaRule");
const MetadataType kOwnerRule = *metadata_type_from_api_type_name("SharingOwnerRule");
const MetadataType kAssignmentRule = *metadata_type_from_api_type_name("AssignmentRule");
const MetadataType kTab = *metadata_type_from_api_type_name("CustomTab");

// A failed listing records a test failure with the error text and returns no names, so the
// caller's comparison fails as well. On success the warnings must equal the given list, which
// defaults to none, and the API names come back in the listing's own order.
Names names_of(const GitResult<ComponentListing>& listed, const Names& warnings = {}) {
    Names names;
    if (!listed) {
        ADD_FAILURE() << listed.error().text();
        return names;
    }
    // Warnings are compared as whole vectors, so their order and count are checked too.
    EXPECT_EQ(listed->warnings, warnings);
    for (const ComponentSummary& entry : listed->components) {
        // Entries must be plain, with a label equal to the API name; tests that list other entries
        // read the components with their own loop instead.
        EXPECT_EQ(entry.label, entry.api_name);
        EXPECT_EQ(entry.origin, ComponentOrigin::Plain);
        names.push_back(entry.api_name);
    }
    return names;
}

// The names a test derives on its own from the paths git lists below the source root.
Names derived_names(const wrenfold::testing::SampleClone& clone, const std::string& ref,
                    MetadataType type) {
    // The pathspec limits ls-tree to this root, so each printed path starts with it and cutting
    // root.size() characters leaves the path below it.
    const std::string root = "force-app/main/default/";
    // -r descends into subtrees and --name-only prints one path per line, so each getline below
    // reads one file path.
    std::istringstream listing(clone.git({"ls-tree", "-r", "--name-only", ref, "--", root}));
    std::set<std::string> names;
    for (std::string path; std::getline(listing, path);) {
        // For example, objects/Broker__c/Broker__c.object-meta.xml below the root splits into the
        // parts objects, Broker__c and Broker__c.object-meta.xml.
        const std::string rel = path.substr(root.size());
        std::vector<std::string> parts;
        std::istringstream split(rel);
        for (std::string part; std::getline(split, part, '/');) {
            parts.push_back(part);
        }
        // An empty result means that the suffix is missing; a file named only by the suffix also
        // yields empty and is skipped by the checks that test for empty.
        const auto strip = [](const std::string& name, const std::string& suffix) {
            return name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size())
                                          : std::string();
        };
        // An object counts only when its own definition file sits directly in its folder, three
        // parts deep.
        if (type == MetadataType::CustomObject && parts.size() == 3 && parts[0] == "objects" &&
            parts[2] == parts[1] + ".object-meta.xml") {
            names.insert(parts[1]);
        } else if (type == MetadataType::CustomField && parts.size() >= 3 &&
                   parts[0] == "objects") {
            // Custom fields are keyed by object: any file at least three parts deep below objects
            // adds its object folder, so objects/Broker__c/fields/X.field-meta.xml adds Broker__c.
            names.insert(parts[1]);
        } else if (type == kListView && parts.size() == 4 && parts[0] == "objects" &&
                   parts[2] == "listViews" && !strip(parts[3], ".listView-meta.xml").empty()) {
            // A list view is named object.view, so
            // objects/Property__c/listViews/All.listView-meta.xml gives Property__c.All.
            names.insert(parts[1] + "." + strip(parts[3], ".listView-meta.xml"));
        } else if (type == MetadataType::ApexClass && parts.size() == 2 && parts[0] == "classes" &&
                   !strip(parts[1], ".cls").empty()) {
            // Only files directly in classes count, and a .cls-meta.xml sidecar does not end in
            // .cls, so each class is counted once.
            names.insert(strip(parts[1], ".cls"));
        } else if (type == MetadataType::LightningComponentBundle && parts.size() == 3 &&
                   parts[0] == "lwc" && parts[2] == parts[1] + ".js-meta.xml") {
            // A bundle counts by its folder when the folder directly holds the definition file
            // named after it.
            names.insert(parts[1]);
        } else if (type == MetadataType::Layout && parts.size() == 2 && parts[0] == "layouts") {
            names.insert(strip(parts[1], ".layout-meta.xml"));
        }
    }
    // The set removes duplicates, such as one object reached through many field files, and returns
    // the names in byte order, which is the order the listing is expected to use.
    return Names(names.begin(), names.end());
}

// Each type is listed from the working tree and again at main, and both passes are compared with
// names derived from main. This relies on the clone's working tree matching its main commit.
TEST(ListRepositoryComponents, TheSampleProjectAtItsWorkingTreeAndACommit) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const auto runner = testing::real_runner();
    struct Case {
        MetadataType type;
        std::size_t count;
    };
    // The counts pin the sample's contents, so a change there shows up here as well as in the
    // derived comparison.
    const Case cases[] = {{MetadataType::CustomObject, 2},
                          {MetadataType::CustomField, 2},
                          {kListView, 2},
                          {MetadataType::ApexClass, 9},
                          {MetadataType::LightningComponentBundle, 17},
                          {MetadataType::Layout, 2}};
    // An empty optional lists the working tree and "main" lists the commit; the expectations are
    // the same for both.
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{clone.root(), ref, runner};
        for (const Case& c : cases) {
            const Names names =
                names_of(list_repository_components(source, Dirs{"force-app"}, c.type));
            EXPECT_EQ(names.size(), c.count) << c.type.id();
            // The type id is streamed into each failure message so that it names the case that
            // failed.
            EXPECT_EQ(names, derived_names(clone, "main", c.type)) << c.type.id();
        }
        // Fixed names pin both the contents and the sort order, with Broker__c before Property__c,
        // independently of derived_names.
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"force-app"},
                                                      MetadataType::CustomObject)),
                  (Names{"Broker__c", "Property__c"}));
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"force-app"}, kListView)),
                  (Names{"Broker__c.All", "Property__c.All"}));
    }
}

// A project in source format, as real ones are, gets no note of Metadata API format, for no type.
TEST(ListRepositoryComponents, TheSampleProjectListsWithoutANote) {
    WRENFOLD_REQUIRE_SAMPLE();
    wrenfold::testing::SampleClone clone;
    ASSERT_TRUE(clone.available());
    const RepositorySource source{clone.root(), "main", testing::real_runner()};
    // Types with no files in the sample are included, so the absence of a note is checked for
    // empty listings as well.
    for (const MetadataType type :
         {MetadataType::CustomObject, MetadataType::ApexClass, MetadataType::Flow,
          MetadataType::Layout, kTab, kRepositoryListingCustomLabel}) {
        auto listed = list_repository_components(source, Dirs{"force-app"}, type);
        ASSERT_TRUE(listed) << listed.error().text();
        EXPECT_EQ(listed->warnings, std::vector<std::string>{}) << type.id();
    }
}

// A package directory in Metadata API format is named once in every listing, with the command
// that converts it; what it keeps alike in both formats (a class) is listed, the rest is not.
TEST(ListRepositoryComponents, APackageDirectoryInMetadataApiFormatIsNamedOnce) {
    // app is a source-format package directory, while src holds a package.xml next to .labels and
    // .object files, which are Metadata API format files.
    TestRepository repo;
    repo.write("app/main/default/classes/A.cls", "a");
    repo.write("src/classes/Util.cls", "class");
    repo.write("src/labels/CustomLabels.labels", "<CustomLabels/>");
    repo.write("src/objects/Job__c.object", "<CustomObject/>");
    repo.write("src/package.xml", "<Package/>");
    repo.commit_all();
    // The note cites one file of the directory as an example rather than every such file, and ends
    // with the conversion command for the whole directory.
    const std::string note =
        "The package directory src keeps files in Metadata API format, such as "
        "src/labels/CustomLabels.labels: this plugin reads only source format and does not list "
        "or compare them, while the Salesforce CLI reads both. Convert them to source format to "
        "compare them here: sf project convert mdapi --root-dir src --output-dir <folder>";
    const RepositorySource source{repo.root(), "main", testing::real_runner()};
    // A class file has the same form in both formats, so Util in src is listed after A from app.
    auto classes = list_repository_components(source, Dirs{"app", "src"}, MetadataType::ApexClass);
    ASSERT_TRUE(classes) << classes.error().text();
    ASSERT_EQ(classes->components.size(), 2u);
    EXPECT_EQ(classes->components[1].api_name, "Util");
    // The note appears once in each listing, for the class type and the object type alike.
    EXPECT_EQ(classes->warnings, std::vector<std::string>{note});
    auto objects =
        list_repository_components(source, Dirs{"app", "src"}, MetadataType::CustomObject);
    ASSERT_TRUE(objects) << objects.error().text();
    // Job__c.object exists only in Metadata API format, so no custom object is listed.
    EXPECT_TRUE(objects->components.empty());
    EXPECT_EQ(objects->warnings, std::vector<std::string>{note});
}

// A directory kept in source format that holds leftovers in Metadata API format names them,
// without the conversion meant for a whole directory; a "README.md" among the custom metadata
// records is none.
TEST(ListRepositoryComponents, LeftoversInASourceFormatDirectoryAreNamed) {
    TestRepository repo;
    // E__c has its source-format definition and also a leftover .object file; F__c has only the
    // leftover.
    repo.write("force-app/main/default/objects/E__c/E__c.object-meta.xml", "<CustomObject/>");
    repo.write("force-app/main/default/objects/E__c.object", "<CustomObject/>");
    repo.write("force-app/main/default/objects/F__c.object", "<CustomObject/>");
    // The README.md files below customMetadata, in both package directories, must raise no
    // warning.
    repo.write("force-app/main/default/customMetadata/README.md", "# records");
    repo.write("other/customMetadata/README.md", "# records");
    repo.commit_all();
    const RepositorySource source{repo.root(), "main", testing::real_runner()};
    auto objects =
        list_repository_components(source, Dirs{"force-app", "other"}, MetadataType::CustomObject);
    ASSERT_TRUE(objects) << objects.error().text();
    // Only E__c is listed, from its source-format file, and F__c is not.
    ASSERT_EQ(objects->components.size(), 1u);
    EXPECT_EQ(objects->components[0].api_name, "E__c");
    // One warning covers force-app and lists both leftovers in path order; other has no leftover,
    // so it gets no warning.
    EXPECT_EQ(objects->warnings,
              std::vector<std::string>{
                  "The package directory force-app is kept in source format but also holds files "
                  "in Metadata API format: force-app/main/default/objects/E__c.object, "
                  "force-app/main/default/objects/F__c.object. This plugin neither lists, "
                  "compares nor writes them: a component kept in source format too is read and "
                  "written there, one kept only in such a file is not deployed into the "
                  "repository."});
}

TEST(ListRepositoryComponents, UntrackedFilesCountForTheWorkingTreeOnlyIgnoredOnesNever) {
    TestRepository repo;
    // The pattern ignores Hidden.ignored.cls, which is written below, but not the other classes.
    repo.write(".gitignore", "*.ignored.cls\n");
    repo.write("app/main/default/classes/Tracked.cls", "x");
    repo.commit_all();
    // Written after the commit, so these files exist only in the working tree and are untracked.
    repo.write("app/main/default/classes/Untracked.cls", "x");
    repo.write("app/main/default/classes/Hidden.ignored.cls", "x");
    const auto runner = testing::real_runner();
    // The working tree lists the untracked class but never the ignored one, and names come out
    // sorted.
    EXPECT_EQ(
        names_of(list_repository_components(RepositorySource{repo.root(), std::nullopt, runner},
                                            Dirs{"app"}, MetadataType::ApexClass)),
        (Names{"Tracked", "Untracked"}));
    // At main only the committed class exists.
    EXPECT_EQ(names_of(list_repository_components(RepositorySource{repo.root(), "main", runner},
                                                  Dirs{"app"}, MetadataType::ApexClass)),
              (Names{"Tracked"}));
}

// A type's files count wherever its folder stands below a package directory, not only in
// main/default: coral-cloud keeps classes in main/setup/classes.
TEST(ListRepositoryComponents, ComponentsOutsideMainDefaultAreListedToo) {
    TestRepository repo;
    // Home.cls lies in two folders of the same package directory and is expected only once in the
    // listing.
    repo.write("app/main/default/classes/Home.cls", "x");
    repo.write("app/main/setup/classes/Setup.cls", "x");
    repo.write("app/main/setup/classes/Home.cls", "x");
    // A classes folder directly below the package directory counts, with no main/default or
    // main/setup between them.
    repo.write("app/classes/Flat.cls", "x");
    repo.write("app/main/setup/lwc/card/card.js", "x");
    repo.write("app/main/setup/lwc/card/card.js-meta.xml", "x");
    repo.write("app/main/setup/labels/CustomLabels.labels-meta.xml",
               "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\"><labels>"
               "<fullName>Hello</fullName></labels></CustomLabels>");
    // elsewhere is not among the listed package directories, so Outside is never listed.
    repo.write("elsewhere/classes/Outside.cls", "x");
    // A static resource's own folders are its files, whatever their names.
    repo.write("app/main/default/staticresources/lib/classes/Fake.cls", "x");
    repo.write("app/main/default/staticresources/lib/lwc/fake/fake.js", "x");
    repo.commit_all();
    // Both passes see the same files, because everything was committed.
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        EXPECT_EQ(
            names_of(list_repository_components(source, Dirs{"app"}, MetadataType::ApexClass)),
            (Names{"Flat", "Home", "Setup"}));
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"app"},
                                                      MetadataType::LightningComponentBundle)),
                  (Names{"card"}));
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"app"},
                                                      kRepositoryListingCustomLabel)),
                  (Names{"Hello"}));
    }
}

// A project laid out as real ones are: classes in sub-folders of "classes" whose names hold
// spaces, test classes in a folder of no type, a trigger, a permission set and a profile in
// sub-folders, labels outside "labels". Every component of a type found by its suffix is listed
// once under its name; a site file outside "sites" and a field file outside an object are not.
TEST(ListRepositoryComponents, ComponentsInSubFoldersAndOutsideTypeFoldersAreFoundByTheirSuffix) {
    TestRepository repo;
    // d is the usual main/default prefix of the package directory.
    const std::string d = "force-app/main/default/";
    for (const std::string& path : std::vector<std::string>{
             d + "classes/Async Apex Recipes/QueueableRecipes.cls",
             d + "classes/Data Recipes/SOQLRecipes.cls", d + "classes/Plain.cls",
             "force-app/tests/Async Apex Recipes/AtFutureRecipes_Tests.cls",
             "force-app/tests/Data Recipes/SOQLRecipes_Tests.cls",
             d + "triggers/account/AccountTrigger.trigger", d + "pages/ui/Home.page"}) {
        // Each code file gets a -meta.xml sidecar next to it, for example Plain.cls and
        // Plain.cls-meta.xml.
        repo.write(path, "code");
        repo.write(path + "-meta.xml", "<sidecar/>");
    }
    // The permission set and the profile each sit one sub-folder deeper than their type folder.
    repo.write(d + "permissionsets/team/Sales.permissionset-meta.xml", "<PermissionSet/>");
    repo.write(d + "profiles/admins/Admin.profile-meta.xml", "<Profile/>");
    repo.write("force-app/ui/CustomLabels.labels-meta.xml",
               "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\"><labels>"
               "<fullName>Hello</fullName></labels></CustomLabels>");
    // Portal.site-meta.xml lies outside any sites folder and is expected to be left out, while
    // Kept in sites is listed.
    repo.write("force-app/portal/Portal.site-meta.xml", "<CustomSite/>");
    repo.write(d + "sites/Kept.site-meta.xml", "<CustomSite/>");
    // These field and object files lie in loose, not below an objects folder, so neither custom
    // objects nor custom fields list anything.
    repo.write("force-app/loose/Loose__c.field-meta.xml", "<CustomField/>");
    repo.write("force-app/loose/Loose__c.object-meta.xml", "<CustomObject/>");
    repo.commit_all();
    const MetadataType site = *metadata_type_from_api_type_name("CustomSite");
    const MetadataType permission_set = *metadata_type_from_api_type_name("PermissionSet");
    const MetadataType profile = *metadata_type_from_api_type_name("Profile");
    struct Case {
        MetadataType type;
        Names names;
    };
    // Expected names are in byte order, so upper-case Plain sorts before QueueableRecipes and
    // AtFutureRecipes_Tests comes first.
    const Case cases[] = {
        {MetadataType::ApexClass,
         {"AtFutureRecipes_Tests", "Plain", "QueueableRecipes", "SOQLRecipes",
          "SOQLRecipes_Tests"}},
        {MetadataType::ApexTrigger, {"AccountTrigger"}},
        {MetadataType::ApexPage, {"Home"}},
        {permission_set, {"Sales"}},
        {profile, {"Admin"}},
        {kRepositoryListingCustomLabel, {"Hello"}},
        {site, {"Kept"}},
        {MetadataType::CustomObject, {}},
        {MetadataType::CustomField, {}},
    };
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        for (const Case& c : cases) {
            EXPECT_EQ(names_of(list_repository_components(source, Dirs{"force-app"}, c.type)),
                      c.names)
                << c.type.id();
        }
    }
}

// A folder of a bundle type is a component only when it holds, directly, the file that defines
// it ("{name}.{anything}-meta.xml"): then the listing names it and the export copies all its
// files; otherwise neither does, at a ref and in the working tree alike.
TEST(ListRepositoryComponents, ABundleFolderIsAComponentOnlyWithTheFileThatDefinesIt) {
    // Each case names a bundle folder, the files written into it, and whether the folder holds its
    // defining file directly and so counts as a bundle.
    const MetadataType lwc = MetadataType::LightningComponentBundle;
    const MetadataType aura = MetadataType::AuraDefinitionBundle;
    struct Case {
        MetadataType type;
        std::string name;
        std::vector<std::string> files;
        bool bundle;
    };
    // Of the lwc cases only card counts: pubsub has no meta file, deep keeps it in a sub-folder,
    // renamed and rollupUtils name it differently from the folder. Of the aura cases, box and
    // shell count and bare has no meta file.
    const Case cases[] = {
        {lwc, "card", {"card.js", "card.html", "card.js-meta.xml"}, true},
        {lwc, "pubsub", {"README.md"}, false},
        {lwc, "deep", {"deep.js", "sub/deep.js-meta.xml"}, false},
        {lwc, "renamed", {"renamed.js", "card.js-meta.xml"}, false},
        {lwc, "rollupUtils", {"rollupUtils.js", "rolupUtils.js-meta.xml"}, false},
        {aura, "box", {"box.cmp", "box.cmp-meta.xml"}, true},
        {aura, "shell", {"shell.app", "shell.app-meta.xml", "shellController.js"}, true},
        {aura, "bare", {"bare.cmp", "bareController.js"}, false},
    };
    TestRepository repo;
    // The selection asks for every folder, bundle or not, so the export must leave out the folders
    // that are not bundles by itself.
    ComponentSelection selection;
    std::map<MetadataType, Names> bundles;
    // A folder without the file is not listed but named: the CLI would take it for a bundle.
    std::map<MetadataType, std::set<std::string>> notes;
    std::set<std::string> expected;
    for (const Case& c : cases) {
        // The folder path is the type's source-layout folder followed by the case name and a
        // slash.
        const std::string folder =
            std::string(c.type.descriptor().source_layout.folder) + "/" + c.name + "/";
        for (const std::string& file : c.files) {
            repo.write("force-app/main/default/" + folder + file, file);
            if (c.bundle) {
                // Expected export paths are relative to the output folder and start at the type
                // folder, with no package directory prefix.
                expected.insert(folder + file);
            }
        }
        selection[c.type].insert(c.name);
        // operator[] creates an empty entry, so a type whose cases are all non-bundles would still
        // be listed and expected to list nothing.
        bundles[c.type]; // listed as empty when it has none
        if (c.bundle) {
            bundles[c.type].push_back(c.name);
        } else {
            // Each non-bundle folder expects one note naming its repository path, its API type
            // name and the meta file pattern it lacks.
            notes[c.type].insert(fmt::format(
                "The folder force-app/main/default/{}{} is not listed ({}): it holds no "
                "{}.*-meta.xml file, which this plugin needs to read a bundle; the Salesforce CLI "
                "takes the folder alone for one.",
                c.type.descriptor().source_layout.folder, "/" + c.name,
                c.type.descriptor().api_type_name, c.name));
        }
    }
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        for (auto& [type, names] : bundles) {
            // Sorting matches the listing's name order; on the second pass the names are already
            // sorted, so the sort leaves them unchanged.
            std::sort(names.begin(), names.end());
            auto listed = list_repository_components(source, Dirs{"force-app"}, type);
            ASSERT_TRUE(listed) << listed.error().text();
            Names listed_names;
            for (const ComponentSummary& entry : listed->components) {
                listed_names.push_back(entry.api_name);
            }
            EXPECT_EQ(listed_names, names) << type.id();
            // Warnings are compared as sets, so only their contents are checked, not their order.
            EXPECT_EQ(std::set<std::string>(listed->warnings.begin(), listed->warnings.end()),
                      notes[type])
                << type.id();
        }
        // A new scratch folder is made on each pass, so files from the working-tree export cannot
        // satisfy the check at the ref.
        platform::ScratchFolder output;
        auto exported = export_repository_components(source, Dirs{"force-app"}, selection,
                                                     output.path(), Spelling::Exact);
        ASSERT_TRUE(exported) << exported.error().text();
        std::set<std::string> written;
        // Every regular file under the output is gathered as a generic relative path, in the same
        // form as the expected entries.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(output.path())) {
            if (entry.is_regular_file()) {
                written.insert(entry.path().lexically_relative(output.path()).generic_string());
            }
        }
        EXPECT_EQ(written, expected);
        // The export raises no warnings even though it was asked for folders that are not bundles.
        EXPECT_TRUE(exported->warnings.empty());
    }
}

// A component is named by the bytes of its file's name, which the client reads as UTF-8: a file
// whose name is not is left out and the listing names it, once however many package directories
// list it. A class below a folder so named is listed (its name is good), and one whose path with
// the repository's in front is longer than the system takes in one piece is listed too.
TEST(ListRepositoryComponents, FilesOfNamesThatAreNotUtf8AreLeftOutWithAWarning) {
    TestRepository repo;
    const std::string d = "app/main/default/";
    // The deep folder and its class are committed by their own call before the other files are
    // written; LongPath is still expected in the listing.
    const std::string deep = testing::deep_folder(d + "classes/", 4060);
    repo.commit_through_index(
        {{deep + "LongPath.cls", "x"}, {deep + "LongPath.cls-meta.xml", "x"}});
    const std::string ff = "\xff"; // no UTF-8 text holds this byte
    for (const std::string& path :
         {d + "classes/Bad" + ff + "Name.cls", d + "classes/Bad" + ff + "Name.cls-meta.xml",
          d + "classes/Good.cls", d + "classes/a" + ff + "b/InBadFolder.cls",
          d + "triggers/Fine.trigger"}) {
        // Good, InBadFolder and Fine have valid names, and InBadFolder only lies below a folder
        // whose name is not UTF-8. BadName and its sidecar do not have valid names.
        repo.write(path, "x");
    }
    repo.write(d + "sharingRules/Bad" + ff + ".sharingRules-meta.xml", "<SharingRules/>");
    // A bundle cannot be deployed without a file of its folder, at any depth, so each is named;
    // a folder of no bundle names none.
    for (const std::string& path :
         {d + "lwc/good/good.js-meta.xml", d + "lwc/good/b" + ff + "d.js",
          d + "lwc/good/sub/n" + ff + "w.js", d + "lwc/loose/x" + ff + ".js",
          d + "aura/box/box.cmp-meta.xml", d + "aura/box/h" + ff + ".js"}) {
        repo.write(path, "x");
    }
    repo.commit_all();
    // The invalid byte appears in the warning as U+FFFD. Only the .cls file is named, not its
    // sidecar.
    const std::string left_out = "The repository file " + d +
                                 "classes/Bad\uFFFDName.cls is not listed: its name is not valid "
                                 "UTF-8.";
    struct Case {
        MetadataType type;
        Names names;
        Names warnings;
    };
    // The lwc folder loose holds no meta file and is no bundle, so its invalid file gets no
    // warning. The bad files inside good, including the one in a sub-folder, and the one inside
    // box are each named.
    const Case cases[] = {
        {MetadataType::ApexClass, {"Good", "InBadFolder", "LongPath"}, {left_out}},
        {MetadataType::ApexTrigger, {"Fine"}, {}},
        {kRepositoryListingCriteriaRule,
         {},
         {"The repository file " + d +
          "sharingRules/Bad\uFFFD.sharingRules-meta.xml is not listed: its name is not valid "
          "UTF-8."}},
        {MetadataType::LightningComponentBundle,
         {"good"},
         {"The repository file " + d +
              "lwc/good/b\uFFFDd.js is not listed: its name is not valid UTF-8.",
          "The repository file " + d +
              "lwc/good/sub/n\uFFFDw.js is not listed: its name is not valid UTF-8."}},
        {MetadataType::AuraDefinitionBundle,
         {"box"},
         {"The repository file " + d +
          "aura/box/h\uFFFD.js is not listed: its name is not valid "
          "UTF-8."}},
    };
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.type.id()) + (ref ? " at a ref" : " in the working tree"));
            // app/main lies inside app, so each file belongs to both package directories, yet each
            // warning is expected only once.
            auto listed = list_repository_components(source, Dirs{"app", "app/main"}, c.type);
            ASSERT_TRUE(listed) << listed.error().text();
            Names names;
            for (const ComponentSummary& entry : listed->components) {
                names.push_back(entry.api_name);
            }
            EXPECT_EQ(names, c.names);
            EXPECT_EQ(listed->warnings, c.warnings);
        }
    }
}

// This is the metadata namespace that each container root carries.
constexpr std::string_view kNs = "xmlns=\"http://soap.sforce.com/2006/04/metadata\"";

// Wraps children in a root element with the namespace, so container("CustomLabels", "<labels/>")
// becomes <CustomLabels xmlns="..."><labels/></CustomLabels>.
std::string container(std::string_view root, std::string_view children) {
    return "<" + std::string(root) + " " + std::string(kNs) + ">" + std::string(children) + "</" +
           std::string(root) + ">";
}

TEST(ListRepositoryComponents, PathRulesContainersAndTwoPackageDirectories) {
    TestRepository repo;
    // Content defaults to "x" for files whose contents no listing reads.
    const auto put = [&](const std::string& relative, std::string_view content = "x") {
        repo.write(relative, content);
    };
    // The same layout in a and in b is expected only once.
    put("a/main/default/layouts/Account-Account Layout.layout-meta.xml");
    put("b/main/default/layouts/Account-Account Layout.layout-meta.xml");
    // The namespaced layout and the file named only by the suffix are both absent from the
    // expected layouts.
    put("a/main/default/layouts/Account-ns__Pkg Layout.layout-meta.xml");
    put("a/main/default/layouts/sub/Account-Sub.layout-meta.xml");
    put("a/main/default/layouts/.layout-meta.xml");
    // Only Foo is expected: Bar has just a sidecar, and the namespaced pkg__Util is left out.
    put("a/main/default/classes/Foo.cls");
    put("a/main/default/classes/Bar.cls-meta.xml");
    put("a/main/default/classes/pkg__Util.cls");
    put("a/main/default/lwc/myCmp/myCmp.js");
    put("a/main/default/lwc/myCmp/myCmp.html");
    put("a/main/default/lwc/myCmp/myCmp.js-meta.xml");
    // A loose file directly in lwc is not a bundle folder and lists nothing.
    put("a/main/default/lwc/readme.md");
    put("a/main/default/objects/Account/Account.object-meta.xml");
    put("a/main/default/objects/Contact/fields/X__c.field-meta.xml");
    put("a/main/default/objects/Setting__mdt/Setting__mdt.object-meta.xml");
    put("a/main/default/objects/ns__Other__mdt/ns__Other__mdt.object-meta.xml");
    put("a/main/default/objects/Thing__c/Thing__c.object-meta.xml");
    put("a/main/default/objects/ns__Pkg__c/ns__Pkg__c.object-meta.xml");
    put("a/main/default/objects/Account/listViews/All.listView-meta.xml");
    put("a/main/default/objects/Account/listViews/ns__Pkg.listView-meta.xml");
    // Acc.x yields no list view, yet it is listed as an object folder for custom fields.
    put("a/main/default/objects/Acc.x/listViews/B.listView-meta.xml");
    // Only Thing__c is expected among the tabs; pkg__Other__c is left out.
    put("a/main/default/tabs/Thing__c.tab-meta.xml");
    put("a/main/default/tabs/pkg__Other__c.tab-meta.xml");
    put("a/main/default/labels/CustomLabels.labels-meta.xml",
        container("CustomLabels", "<labels><fullName>Greeting</fullName></labels>"
                                  "<labels><fullName>Bye</fullName></labels>"));
    // Each package directory's file of one name is a file of its own.
    put("b/main/default/labels/CustomLabels.labels-meta.xml",
        container("CustomLabels", "<labels><fullName>Greeting</fullName></labels>"
                                  "<labels><fullName>OnlyInB</fullName></labels>"));
    // Every labels file is a part of the one container, whatever its name, "." included; one of
    // another root is none.
    put("a/main/default/labels/Other.labels-meta.xml",
        container("CustomLabels", "<labels><fullName>NotFixedName</fullName></labels>"));
    put("a/main/default/labels/Odd.Name.labels-meta.xml",
        container("CustomLabels", "<labels><fullName>DottedStem</fullName></labels>"));
    // A labels file whose root element is Notes adds no label; InNotes is absent from the expected
    // names.
    put("a/main/default/labels/Draft.labels-meta.xml",
        container("Notes", "<labels><fullName>InNotes</fullName></labels>"));
    // A business process is named in free text, which may hold "."; a record type is not.
    put("a/main/default/objects/Opportunity/businessProcesses/Std. "
        "Process.businessProcess-meta.xml");
    // Std. and A..B, names that contain dots, are still expected as business processes.
    put("a/main/default/objects/Opportunity/businessProcesses/Std..businessProcess-meta.xml");
    put("a/main/default/objects/Opportunity/businessProcesses/A..B.businessProcess-meta.xml");
    // The dotted record type name Bad.Name is not expected; only Good is.
    put("a/main/default/objects/Account/recordTypes/Bad.Name.recordType-meta.xml");
    put("a/main/default/objects/Account/recordTypes/Good.recordType-meta.xml");
    put("a/main/default/sharingRules/Account.sharingRules-meta.xml",
        container("SharingRules", "<sharingCriteriaRules><fullName>RuleA</fullName>"
                                  "</sharingCriteriaRules><sharingCriteriaRules><fullName>RuleB"
                                  "</fullName></sharingCriteriaRules><sharingOwnerRules>"
                                  "<fullName>Own</fullName></sharingOwnerRules>"));
    // A file with a DOCTYPE gives no rules, so Skipped is not expected.
    put("a/main/default/sharingRules/Lead.sharingRules-meta.xml",
        "<!DOCTYPE x>" + container("SharingRules", "<sharingCriteriaRules><fullName>Skipped"
                                                   "</fullName></sharingCriteriaRules>"));
    // A sharing rules file with a CustomLabels root gives no rules, so WrongRoot is not expected.
    put("a/main/default/sharingRules/Case.sharingRules-meta.xml",
        container("CustomLabels", "<sharingCriteriaRules><fullName>WrongRoot</fullName>"
                                  "</sharingCriteriaRules>"));
    put("a/main/default/assignmentRules/Case.assignmentRules-meta.xml",
        container("AssignmentRules", "<assignmentRule><fullName>Standard</fullName>"
                                     "</assignmentRule>"));
    // outside is not among the package directories a and b, so Out is never listed.
    put("outside/classes/Out.cls");
    repo.commit_all();

    const RepositorySource source{repo.root(), "main", testing::real_runner()};
    struct Case {
        MetadataType type;
        Names names;
    };
    const Case cases[] = {
        // A layout in a sub-folder is found by its suffix.
        {MetadataType::Layout, {"Account-Account Layout", "Account-Sub"}},
        {MetadataType::ApexClass, {"Foo"}},
        {MetadataType::LightningComponentBundle, {"myCmp"}},
        // Namespaced custom objects are listed; namespaced custom metadata types are not.
        {MetadataType::CustomObject, {"Account", "Thing__c", "ns__Pkg__c"}},
        // Any file below an object folder names the object for custom fields.
        {MetadataType::CustomField,
         {"Acc.x", "Account", "Contact", "Opportunity", "Setting__mdt", "Thing__c",
          "ns__Other__mdt", "ns__Pkg__c"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {kListView, {"Account.All"}},
        {kTab, {"Thing__c"}},
        {kRepositoryListingCustomLabel,
         {"Bye", "DottedStem", "Greeting", "NotFixedName", "OnlyInB"}},
        {*metadata_type_from_api_type_name("BusinessProcess"),
         {"Opportunity.A..B", "Opportunity.Std.", "Opportunity.Std. Process"}},
        {*metadata_type_from_api_type_name("RecordType"), {"Account.Good"}},
        {kRepositoryListingCriteriaRule, {"Account.RuleA", "Account.RuleB"}},
        {kOwnerRule, {"Account.Own"}},
        {kAssignmentRule, {"Case.Standard"}},
    };
    // Every type is listed at main from both package directories, and its names must match
    // exactly, order included.
    for (const Case& c : cases) {
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"a", "b"}, c.type)), c.names)
            << c.type.id();
    }
}

TEST(ListRepositoryComponents, OneGitRunForAllPackageDirectoriesAndOneForAllContainerFiles) {
    TestRepository repo;
    const std::string labels = container("CustomLabels", "<labels><fullName>L</fullName></labels>");
    repo.write("a/main/default/labels/CustomLabels.labels-meta.xml", labels);
    repo.write("b/main/default/labels/CustomLabels.labels-meta.xml", labels);
    repo.write("b/main/default/classes/X.cls", "x");
    repo.commit_all();
    // The logged runner records each git command run through it, so the test can count runs.
    testing::LoggedRunner logged;
    const RepositorySource source{repo.root(), "main", logged.runner};
    // The directory "c" does not exist: the listing says so, with no git run of its own.
    const Names no_c = {
        "The package directory c of sfdx-project.json does not exist in the repository: nothing "
        "is listed from it, and the Salesforce CLI refuses to deploy from a project whose package "
        "directory is missing."};
    EXPECT_EQ(names_of(list_repository_components(source, Dirs{"a", "b", "c"},
                                                  kRepositoryListingCustomLabel),
                       no_c),
              (Names{"L"}));
    EXPECT_EQ(logged.cli_records().size(), 2u); // one listing, one batch for both containers
    // A working tree is listed in one run for all package directories too, and each directory
    // still finds its own files.
    testing::LoggedRunner tree_logged;
    const RepositorySource tree{repo.root(), std::nullopt, tree_logged.runner};
    EXPECT_EQ(
        names_of(list_repository_components(tree, Dirs{"a", "b", "c"}, MetadataType::ApexClass),
                 no_c),
        (Names{"X"}));
    // One run lists the working tree for a, b and c together.
    EXPECT_EQ(tree_logged.cli_records().size(), 1u);
    // Listing only a finds no class, because X lies in b.
    EXPECT_EQ(names_of(list_repository_components(tree, Dirs{"a"}, MetadataType::ApexClass)),
              (Names{}));
    // An unknown ref fails the whole listing with CommandFailed rather than producing a warning.
    auto missing_ref = list_repository_components(
        RepositorySource{repo.root(), "nope", logged.runner}, Dirs{"a"}, MetadataType::ApexClass);
    ASSERT_FALSE(missing_ref);
    EXPECT_EQ(missing_ref.error().kind, GitErrorKind::CommandFailed);
}

// The CLI looks for a package directory on disk: an empty folder is one there, while at a ref,
// where git keeps no empty folder, nothing below it is none.
TEST(ListRepositoryComponents, APackageDirectoryTheSideDoesNotHoldIsNamed) {
    TestRepository repo;
    repo.write("a/main/default/classes/X.cls", "x");
    repo.commit_all();
    // Created after the commit, so empty exists on disk but not at HEAD.
    std::filesystem::create_directories(repo.root() / "empty");
    const auto note = [](std::string_view directory) {
        return fmt::format("The package directory {} of sfdx-project.json does not exist in the "
                           "repository: nothing is listed from it, and the Salesforce CLI "
                           "refuses to deploy from a project whose package directory is missing.",
                           directory);
    };
    const auto runner = testing::real_runner();
    const RepositorySource tree{repo.root(), std::nullopt, runner};
    const RepositorySource head{repo.root(), "HEAD", runner};
    // In the working tree the empty folder counts as present, so only gone is named.
    EXPECT_EQ(names_of(list_repository_components(tree, Dirs{"a", "empty", "gone"},
                                                  MetadataType::ApexClass),
                       Names{note("gone")}),
              (Names{"X"}));
    // At HEAD both empty and gone are named, in the order of the directory list.
    EXPECT_EQ(names_of(list_repository_components(head, Dirs{"a", "empty", "gone"},
                                                  MetadataType::ApexClass),
                       Names{note("empty"), note("gone")}),
              (Names{"X"}));
}

// A class whose file is a symbolic link is read by no reader here, while the CLI deploys the
// file it leads to: the listing names it, at a ref and in the working tree, unless the
// .forceignore leaves it out.
TEST(ListRepositoryComponents, AComponentFileThatIsALinkIsNamed) {
    TestRepository repo;
    const std::string classes = "force-app/main/default/classes/";
    repo.write(classes + "A.cls", "a");
    repo.write(classes + "A.cls-meta.xml", "meta");
    // The pattern keeps Ignored.cls out of every listing and out of the warnings.
    repo.write(".forceignore", "**/Ignored*\n");
    // B.cls is a link to A.cls; the listing names B in a warning and lists only A.
    std::filesystem::create_symlink("A.cls", repo.root() / (classes + "B.cls"));
    std::filesystem::create_symlink("A.cls", repo.root() / (classes + "Ignored.cls"));
    // A link that is no class file, here notes.txt, raises nothing in either listing.
    std::filesystem::create_symlink("../../../../sfdx-project.json",
                                    repo.root() / "force-app/main/default/notes.txt");
    repo.commit_all();
    const Names note = {"The repository file " + classes +
                        "B.cls is a symbolic link: this plugin neither reads nor compares it, "
                        "while the Salesforce CLI deploys the file it leads to."};
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        EXPECT_EQ(
            names_of(list_repository_components(source, Dirs{"force-app"}, MetadataType::ApexClass),
                     note),
            (Names{"A"}));
        // Another type's listing says nothing of it.
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{"force-app"},
                                                      MetadataType::ApexTrigger)),
                  (Names{}));
    }
}

// The top folder as a package directory holds every file of the repository, as the CLI reads
// it; nested in it, another package directory's file is one copy.
TEST(ListRepositoryComponents, TheTopFolderIsAPackageDirectory) {
    TestRepository repo;
    repo.write("force-app/main/default/classes/A.cls", "a");
    repo.write("tools/classes/B.cls", "b");
    // C.cls lies directly in the top folder, with no classes folder, and is still listed, while
    // Skipped.cls is left out by the .forceignore.
    repo.write("C.cls", "c");
    repo.write("Skipped.cls", "s");
    repo.write(".forceignore", "Skipped.cls\n");
    repo.commit_all();
    for (const std::optional<std::string>& ref :
         {std::optional<std::string>(), std::optional<std::string>("main")}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        // A.cls lies in both "." and force-app, yet it is listed once, and B comes from tools,
        // which only "." covers.
        EXPECT_EQ(names_of(list_repository_components(source, Dirs{".", "force-app"},
                                                      MetadataType::ApexClass)),
                  (Names{"A", "B", "C"}));
        auto index = SourceIndex::read(source, Dirs{".", "force-app"});
        ASSERT_TRUE(index) << index.error().text();
        // Lookup is by type folder and file name, not by repository path, and A.cls is expected to
        // have one copy.
        const auto copies = index->copies_of("classes/A.cls", Spelling::Exact);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies.front().location, "force-app/main/default/classes/A.cls");
        // C.cls at the top is found under the key classes/C.cls, and its location is the bare file
        // name.
        EXPECT_EQ(index->copies_of("classes/C.cls", Spelling::Exact).front().location, "C.cls");
    }
}

} // namespace
} // namespace wrenfold::git
