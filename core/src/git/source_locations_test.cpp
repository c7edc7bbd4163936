#include "git/source_locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "metadata_types/metadata_type.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::TestRepository;

// The path a file reads at below a source root, or none.
std::optional<std::string> relative_of(std::string_view path, std::string_view directory) {
    const auto place = source_place_of(path, directory);
    if (!place) {
        return std::nullopt;
    }
    return std::string(place->head) + std::string(path.substr(place->offset));
}

// Where no .forceignore governs a file, the CLI's defaults decide, matched below each package
// directory that holds it (a dot-folder as a package directory leaves nothing out), and the
// whole path outside them all; a .forceignore that governs a file decides alone (its own patterns
// start with the defaults).
TEST(SideLeavesOut, TheDefaultsDecideWhereNoForceIgnoreGoverns) {
    const std::vector<std::string> directories = {"force-app", ".pkg", "force-app/.sub"};
    const std::pair<std::string_view, bool> cases[] = {
        {"force-app/main/default/lwc/card/card.js", false},
        {"force-app/main/default/lwc/card/.hidden.json", true},
        {"force-app/main/default/lwc/card/card.js.dup", true},
        {".pkg/classes/A.cls", false},
        {".pkg/classes/.A.cls", true},
        {"force-app/.sub/classes/A.cls", true},
        {"force-app/main/default/Package2-Descriptor.json", true},
    };
    for (const auto& [path, left_out] : cases) {
        EXPECT_EQ(left_out_by_defaults_below(path, directories), left_out) << path;
    }
    EXPECT_FALSE(
        left_out_by_defaults_below("docs/readme.md", std::vector<std::string>{"force-app"}));
    EXPECT_TRUE(
        left_out_by_defaults_below(".docs/readme.md", std::vector<std::string>{"force-app"}));
    // Each directory that lists a file may leave it out: "." reads the whole path.
    EXPECT_TRUE(
        left_out_by_defaults_below(".pkg/classes/A.cls", std::vector<std::string>{".pkg", "."}));

    // A governed file is the .forceignore's to decide: "!" takes a dot-file back in.
    const ForceIgnore ignore({ForceIgnoreFile{"force-app/.forceignore", "!**/.keep.json\n"}});
    const std::vector<std::string_view> paths = {"force-app/lwc/a/.keep.json",
                                                 "force-app/lwc/a/.other.json", "other/.keep.json",
                                                 "force-app/lwc/a/a.js"};
    auto answered = side_leaves_out(ignore, std::vector<std::string>{"force-app", "other"},
                                    NeverCancelled{}, paths);
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(*answered, (std::vector<bool>{false, true, true, false}));
}

// The claim rule: a folder of a type that keeps to its folder claims the files named with its
// types' suffixes (the whole ending, "-meta.xml" and all), a bundle folder or a tree of free-form
// files every file, "documents" every file in a folder inside it; a file no folder on its way
// claims is found by its suffix.
TEST(SourcePlace, FoldersClaimTheirTypesFilesEveryOtherIsFoundByItsSuffix) {
    struct Case {
        std::string path;
        std::optional<std::string> relative;
    };
    const std::string d = "force-app/main/default/";
    const Case cases[] = {
        {d + "classes/Plain.cls", "classes/Plain.cls"},
        {d + "classes/Async Apex Recipes/QueueableRecipes.cls", "classes/QueueableRecipes.cls"},
        {d + "classes/Async Apex Recipes/QueueableRecipes.cls-meta.xml",
         "classes/QueueableRecipes.cls-meta.xml"},
        {"force-app/tests/Async Apex Recipes/AtFutureRecipes_Tests.cls",
         "classes/AtFutureRecipes_Tests.cls"},
        {"force-app/Top.cls", "classes/Top.cls"},
        {d + "classes/Wrong.trigger", "triggers/Wrong.trigger"},
        {d + "triggers/account/AccountTrigger.trigger-meta.xml",
         "triggers/AccountTrigger.trigger-meta.xml"},
        {d + "pages/sub/Home.page", "pages/Home.page"},
        {d + "permissionsets/team/Sales.permissionset-meta.xml",
         "permissionsets/Sales.permissionset-meta.xml"},
        {"force-app/admin/Admin.profile-meta.xml", "profiles/Admin.profile-meta.xml"},
        {d + "layouts/sub/Account-Main.layout-meta.xml", "layouts/Account-Main.layout-meta.xml"},
        {"force-app/automation/Go.flow-meta.xml", "flows/Go.flow-meta.xml"},
        {"force-app/x/Setting.Record.md-meta.xml", "customMetadata/Setting.Record.md-meta.xml"},
        {"force-app/ui/CustomLabels.labels-meta.xml", "labels/CustomLabels.labels-meta.xml"},
        {"force-app/rules/Account.sharingRules-meta.xml",
         "sharingRules/Account.sharingRules-meta.xml"},
        // Folder-keeping types and free-form trees: what lies below them is theirs.
        {d + "lwc/card/card.js", "lwc/card/card.js"},
        {"force-app/ui/aura/box/box.cmp", "aura/box/box.cmp"},
        {d + "objects/Account/fields/X__c.field-meta.xml",
         "objects/Account/fields/X__c.field-meta.xml"},
        {d + "objects/Account/listViews/All.listView-meta.xml",
         "objects/Account/listViews/All.listView-meta.xml"},
        {d + "objects/Account/Account.object-meta.xml", "objects/Account/Account.object-meta.xml"},
        {d + "sites/Portal.site-meta.xml", "sites/Portal.site-meta.xml"},
        {"force-app/web/sites/Portal.site-meta.xml", "sites/Portal.site-meta.xml"},
        {d + "emailservices/Inbound.xml-meta.xml", "emailservices/Inbound.xml-meta.xml"},
        {d + "staticresources/lib/classes/Fake.cls", "staticresources/lib/classes/Fake.cls"},
        {d + "staticresources/SomeFolder/In.cls", "staticresources/SomeFolder/In.cls"},
        {d + "classes/staticresources/Odd.cls", "staticresources/Odd.cls"},
        {d + "experiences/portal1/views/home.json", "experiences/portal1/views/home.json"},
        {d + "documents/Logos/In.cls", "documents/Logos/In.cls"},
        {d + "documents/Logos/Sub/In.cls", "documents/Logos/Sub/In.cls"},
        {d + "lwc/pubsub/README.md", "lwc/pubsub/README.md"},
        // A folder named like a type's folder claims none of another type's files: they are
        // found by their suffix, the sidecar beside its class.
        {d + "classes/objects/AccountSelector.cls", "classes/AccountSelector.cls"},
        {d + "classes/objects/AccountSelector.cls-meta.xml",
         "classes/AccountSelector.cls-meta.xml"},
        {d + "classes/sites/SiteCtl.cls", "classes/SiteCtl.cls"},
        {d + "classes/restrictionRules/RuleCtl.cls-meta.xml", "classes/RuleCtl.cls-meta.xml"},
        {d + "classes/emailservices/EmailCtl.cls-meta.xml", "classes/EmailCtl.cls-meta.xml"},
        {d + "classes/documents/DocCtl.cls", "classes/DocCtl.cls"},
        {d + "documents/DocCtl.cls", "classes/DocCtl.cls"},
        {d + "classes/contentassets/AssetCtl.cls", "classes/AssetCtl.cls"},
        {d + "contentassets/InAssets.cls-meta.xml", "classes/InAssets.cls-meta.xml"},
        {d + "objects/Account/Account.tab-meta.xml", "tabs/Account.tab-meta.xml"},
        {d + "lwc/pubsub/objects/X.cls", "lwc/pubsub/objects/X.cls"},
        // Outside their folder they are nothing.
        {"force-app/portal/Portal.site-meta.xml", std::nullopt},
        {"force-app/loose/X__c.field-meta.xml", std::nullopt},
        {"force-app/loose/Thing__c.object-meta.xml", std::nullopt},
        {"force-app/loose/Only.rule-meta.xml.bak", std::nullopt},
        {d + "restrictionRules/R.rule-meta.xml", "restrictionRules/R.rule-meta.xml"},
        // Names a component cannot have.
        {d + "classes/.cls", std::nullopt},
        {d + "classes/README.md", std::nullopt},
        {d + "classes/Foo.", std::nullopt},
        {d + "profiles/.profile-meta.xml", std::nullopt},
        {d + "profiles/Admin.profile", std::nullopt},
        // Not below the package directory.
        {"other/classes/Foo.cls", std::nullopt},
        {"force-app", std::nullopt},
        {"force-appx/classes/Foo.cls", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relative_of(c.path, "force-app"), c.relative) << c.path;
    }
}

// Every type found by its suffix has a suffix of its own: no file could be read as two types'
// (the three kinds of sharing rule share one container file and so one folder). Every folder of a
// type that keeps to it claims that type's files, wherever it stands, and leaves a class to its
// suffix.
TEST(SourcePlace, EachSuffixLeadsToItsOwnTypesFolder) {
    for (const MetadataType type : all_metadata_types()) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            continue;
        }
        const SourceLayout& layout = type.descriptor().source_layout;
        const std::string suffix(type_suffix_of(layout));
        const std::string folder(type_folder_of(layout));
        if (layout.keeps_to_own_folder()) {
            if (layout.kind != SourceLayout::Kind::BundleFolder) {
                EXPECT_EQ(relative_of("p/any/" + folder + "/N." + suffix + "-meta.xml", "p"),
                          folder + "/N." + suffix + "-meta.xml")
                    << type.id();
                EXPECT_EQ(relative_of("p/any/" + folder + "/N.cls-meta.xml", "p"),
                          "classes/N.cls-meta.xml")
                    << type.id();
            }
            continue;
        }
        EXPECT_EQ(relative_of("p/any/N." + suffix + "-meta.xml", "p"),
                  folder + "/N." + suffix + "-meta.xml")
            << type.id();
        if (layout.kind == SourceLayout::Kind::CodeFile) {
            EXPECT_EQ(relative_of("p/any/N." + suffix, "p"), folder + "/N." + suffix) << type.id();
        }
    }
}

// The labels files of a side are every "labels/{stem}.labels-meta.xml" of every package
// directory, whatever the stem, in path order: by relative path, the copies of one path as copies
// are ranked; a file two nested package directories list is one. Each label is found with the
// files holding it, the first being the one used; a file of another root holds none, a file that
// does not read as labels is named, and one `read` passes over is none of them.
TEST(SourceIndex, EveryLabelsFileOfEveryDirectoryHoldsLabelsInPathOrder) {
    const auto labels_file = [](std::string_view names) {
        std::string text = "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">";
        for (const char name : names) {
            text += fmt::format("<labels><fullName>{}</fullName></labels>", name);
        }
        return text + "</CustomLabels>";
    };
    TestRepository repo;
    repo.write("b/main/default/labels/CustomLabels.labels-meta.xml", labels_file("BX"));
    repo.write("a/other/labels/CustomLabels.labels-meta.xml", labels_file("OX"));
    repo.write("a/main/default/labels/CustomLabels.labels-meta.xml", labels_file("AX"));
    repo.write("a/main/default/labels/My.Labels.labels-meta.xml", labels_file("DX"));
    repo.write("a/main/default/labels/Draft.labels-meta.xml",
               "<Notes>" + labels_file("N") + "</Notes>");
    repo.write("a/main/default/labels/Broken.labels-meta.xml", "<CustomLabels><");
    repo.write("a/main/default/labels/Gone.labels-meta.xml", labels_file("G"));
    repo.write("a/main/default/labels/.labels-meta.xml", labels_file("E"));
    repo.write("a/main/default/labels/Notes.txt", labels_file("T"));
    repo.commit_all();
    const SourceLayout& layout =
        (*metadata_type_from_api_type_name("CustomLabel")).descriptor().source_layout;
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        const RepositorySource source{repo.root(), ref, testing::real_runner()};
        auto index = SourceIndex::read(source, std::vector<std::string>{"a", "b", "a/main"});
        ASSERT_TRUE(index) << index.error().text();
        std::vector<std::string> files;
        for (const IndexedFile& file : index->container_files(layout)) {
            files.push_back(file.relative + " " + file.file->path);
        }
        const std::string a = "a/main/default/labels/";
        EXPECT_EQ(
            files,
            (std::vector<std::string>{
                "labels/Broken.labels-meta.xml " + a + "Broken.labels-meta.xml",
                "labels/CustomLabels.labels-meta.xml " + a + "CustomLabels.labels-meta.xml",
                "labels/CustomLabels.labels-meta.xml a/other/labels/CustomLabels.labels-meta.xml",
                "labels/CustomLabels.labels-meta.xml "
                "b/main/default/labels/CustomLabels.labels-meta.xml",
                "labels/Draft.labels-meta.xml " + a + "Draft.labels-meta.xml",
                "labels/Gone.labels-meta.xml " + a + "Gone.labels-meta.xml",
                "labels/My.Labels.labels-meta.xml " + a + "My.Labels.labels-meta.xml"}));

        auto members = index->container_members(
            layout, [&](const ListedFile& file) -> GitResult<std::optional<std::string>> {
                if (file.path.ends_with("Gone.labels-meta.xml")) {
                    return std::nullopt;
                }
                return read_listed_blob(source, file.path);
            });
        ASSERT_TRUE(members) << members.error().text();
        std::map<std::string, std::vector<std::string>> holders;
        for (const auto& [key, member] : members->members) {
            for (const std::size_t file : member.files) {
                holders[key].push_back(members->files[file].place.file->path);
            }
        }
        EXPECT_EQ(holders, (std::map<std::string, std::vector<std::string>>{
                               {"A", {a + "CustomLabels.labels-meta.xml"}},
                               {"B", {"b/main/default/labels/CustomLabels.labels-meta.xml"}},
                               {"D", {a + "My.Labels.labels-meta.xml"}},
                               {"O", {"a/other/labels/CustomLabels.labels-meta.xml"}},
                               {"X",
                                {a + "CustomLabels.labels-meta.xml",
                                 "a/other/labels/CustomLabels.labels-meta.xml",
                                 "b/main/default/labels/CustomLabels.labels-meta.xml",
                                 a + "My.Labels.labels-meta.xml"}}}));
        ASSERT_EQ(members->unparsable.size(), 1u);
        EXPECT_EQ(members->unparsable.front().file->path, a + "Broken.labels-meta.xml");

        auto failed = index->container_members(
            layout, [](const ListedFile&) -> GitResult<std::optional<std::string>> {
                return std::unexpected(GitError{GitErrorKind::Io, "no read"});
            });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "no read");
    }
}

std::vector<std::string> locations_of(const SourceIndex& index, std::string_view candidate) {
    std::vector<std::string> locations;
    for (const SourceCopy& copy : index.copies_of(candidate, Spelling::Exact)) {
        locations.push_back(copy.location);
    }
    return locations;
}

// The copies of a component, the one used first: the earliest package directory, within it those
// below main/default, then by path; a file two nested package directories list is one copy.
TEST(SourceIndex, CopiesAreRankedAndEachFileIsOneCopy) {
    TestRepository repo;
    repo.write("a/tests/Q.cls", "tests");
    repo.write("a/main/default/classes/Sub/Q.cls", "sub");
    repo.write("a/main/default/classes/Sub/Q.cls-meta.xml", "sidecar");
    repo.write("b/main/default/classes/Q.cls", "b");
    repo.write("a/main/setup/lwc/card/card.js", "setup");
    repo.write("a/main/setup/lwc/card/card.js-meta.xml", "setup");
    repo.write("a/main/default/lwc/card/card.js", "default");
    repo.write("a/main/default/lwc/card/card.js-meta.xml", "default");
    repo.write("a/main/default/Card.cls", "beside the lwc folder");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       std::vector<std::string>{"a", "b", "a/main/setup"});
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(locations_of(*index, "classes/Q.cls"),
                  (std::vector<std::string>{"a/main/default/classes/Sub/Q.cls", "a/tests/Q.cls",
                                            "b/main/default/classes/Q.cls"}));
        EXPECT_EQ(locations_of(*index, "lwc/card"),
                  (std::vector<std::string>{"a/main/default/lwc/card", "a/main/setup/lwc/card"}));
        const std::vector<SourceCopy> cards = index->copies_of("lwc/card", Spelling::Exact);
        ASSERT_EQ(cards.size(), 2u);
        ASSERT_EQ(cards[1].files.size(), 2u);
        EXPECT_EQ(cards[1].relative_path("lwc/card", cards[1].files[1]),
                  "lwc/card/card.js-meta.xml");
        EXPECT_EQ(index->file_names_in("classes"),
                  (std::vector<std::string_view>{"Card.cls", "Q.cls", "Q.cls-meta.xml"}));
    }
}

// Metadata API format is told by the file's name alone: a type's suffix without the "-meta.xml"
// ending, directly in its folder, or "package.xml" at the top. Code files and bundles are named
// alike in both formats, and a source-format file never counts.
TEST(MetadataApiFiles, AreToldByTheirNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"package.xml", true},
        {"objects/Job__c.object", true},
        {"labels/CustomLabels.labels", true},
        {"layouts/Account-Account Layout.layout", true},
        {"tabs/Job__c.tab", true},
        {"flows/Hello-1.flow", true},
        {"main/default/objects/Job__c.object", true},
        {"objects/Job__c/Job__c.object-meta.xml", false},
        {"labels/CustomLabels.labels-meta.xml", false},
        {"objects/Job__c/Job__c.object", false}, // not directly in its type's folder
        {"classes/Util.cls", false},
        {"triggers/T.trigger", false},
        {"pages/P.page", false},
        {"lwc/card/card.js", false},
        {"staticresources/leaflet.resource", false},
        {"labels/CustomLabels.object", false}, // another type's suffix
        {"Job__c.object", false},
        {"objects/.object", false},
        {"main/default/package.xml", false},
        {"sub/package.xml", false},
        // A file that is no metadata file of its folder's type.
        {"customMetadata/Cfg.Default.md", true},
        {"customMetadata/README.md", false},
        {"main/default/customMetadata/README.md", false},
        {"customMetadata/notes.txt", false},
        {"objects/fields.json", false},
        {"labels/README.md", false},
    };
    for (const auto& [relative, named] : cases) {
        EXPECT_EQ(is_metadata_api_file_name(relative), named) << relative;
    }
}

// A document only source format keeps tells a directory kept in that format; code sidecars,
// bundles and content files are named alike in both.
TEST(MetadataApiFiles, SourceFormatDocumentsAreToldByTheirNames) {
    const std::pair<std::string_view, bool> cases[] = {
        {"objects/Job__c/Job__c.object-meta.xml", true},
        {"objects/Job__c/fields/Pay__c.field-meta.xml", true},
        {"objects/Account/listViews/All.listView-meta.xml", true},
        {"layouts/Account-Account Layout.layout-meta.xml", true},
        {"labels/CustomLabels.labels-meta.xml", true},
        {"customMetadata/Cfg.Default.md-meta.xml", true},
        {"objects/Job__c.object", false},
        {"objects//x.field-meta.xml", false},
        {"objects/Job__c.object-meta.xml", false},
        {"classes/Util.cls-meta.xml", false},
        {"lwc/card/card.js-meta.xml", false},
        {"customMetadata/README.md-meta.xml", false},
        {"package.xml-meta.xml", false},
        {"dashboards/Folder-meta.xml", false},
    };
    for (const auto& [relative, named] : cases) {
        EXPECT_EQ(is_source_format_document_name(relative), named) << relative;
    }
}

// A directory kept in source format holds a Metadata API format file as a leftover (the public
// purealoe's "objects/Einstein_Settings__c.object" beside its object's folder); a "README.md"
// among the custom metadata records is no such file at all.
TEST(MetadataApiFiles, ALeftoverInASourceFormatDirectoryIsToldFromAWholeDirectory) {
    TestRepository repo;
    repo.write("force-app/main/default/objects/Cfg__c/Cfg__c.object-meta.xml", "<CustomObject/>");
    repo.write("force-app/main/default/objects/Cfg__c.object", "<CustomObject/>");
    repo.write("force-app/main/default/customMetadata/README.md", "# records");
    repo.write("src/objects/Job__c.object", "<CustomObject/>");
    repo.write("src/classes/Util.cls", "class");
    repo.write("src/classes/Util.cls-meta.xml", "<ApexClass/>");
    repo.write("src/tabs/Job__c.tab", "content");
    repo.write("src/tabs/Job__c.tab-meta.xml", "<CustomTab/>");
    repo.commit_all();
    auto index = SourceIndex::read(RepositorySource{repo.root(), "main", testing::real_runner()},
                                   std::vector<std::string>{"force-app", "src"});
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->metadata_api_files(),
              (std::vector<MetadataApiFile>{
                  {"force-app", "objects/Cfg__c.object",
                   "force-app/main/default/objects/Cfg__c.object", true},
                  {"src", "objects/Job__c.object", "src/objects/Job__c.object", false}}));
}

TEST(MetadataApiFiles, PathOfAComponentByTheNameItsSelectionGives) {
    const MetadataType label = *metadata_type_from_api_type_name("CustomLabel");
    const MetadataType list_view = *metadata_type_from_api_type_name("ListView");
    const MetadataType tab = *metadata_type_from_api_type_name("CustomTab");
    const std::tuple<MetadataType, std::string_view, std::optional<std::string>> cases[] = {
        {MetadataType::CustomObject, "Job__c", "objects/Job__c.object"},
        {MetadataType::CustomField, "Job__c", "objects/Job__c.object"},
        {MetadataType::CustomField, "Job__c.Pay__c", "objects/Job__c.object"},
        {list_view, "Job__c.All", "objects/Job__c.object"},
        {label, "Greeting", "labels/CustomLabels.labels"},
        {MetadataType::Layout, "Job__c-Job Layout", "layouts/Job__c-Job Layout.layout"},
        {MetadataType::Flow, "Hello-1", "flows/Hello-1.flow"},
        {tab, "Job__c", "tabs/Job__c.tab"},
        {MetadataType::ApexClass, "Util", std::nullopt},
        {MetadataType::LightningComponentBundle, "card", std::nullopt},
        {MetadataType::ProductBundle, "Bundle", std::nullopt},
        {MetadataType::CustomObject, "", std::nullopt},
    };
    for (const auto& [type, name, path] : cases) {
        EXPECT_EQ(metadata_api_file_path(type, name), path) << name;
    }
}

// The index keeps each package directory's files in Metadata API format and finds the one that
// would hold a component; a content file with its "-meta.xml" beside it is source format.
TEST(MetadataApiFiles, TheIndexKeepsThemByPackageDirectory) {
    TestRepository repo;
    repo.write("src/package.xml", "<Package/>");
    repo.write("src/objects/Job__c.object", "<CustomObject/>");
    repo.write("src/labels/CustomLabels.labels", "<CustomLabels/>");
    repo.write("src/classes/Util.cls", "class");
    repo.write("app/main/default/objects/Job__c/Job__c.object-meta.xml", "<CustomObject/>");
    repo.write("app/main/default/email/unfiled$public/Note.email", "text");
    repo.write("app/main/default/email/unfiled$public/Note.email-meta.xml", "<EmailTemplate/>");
    // Named as a tab in Metadata API format, but its "-meta.xml" beside it tells it is not.
    repo.write("app/main/default/tabs/Job__c.tab", "content");
    repo.write("app/main/default/tabs/Job__c.tab-meta.xml", "<CustomTab/>");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       std::vector<std::string>{"app", "src"});
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->metadata_api_files(),
                  (std::vector<MetadataApiFile>{
                      {"src", "labels/CustomLabels.labels", "src/labels/CustomLabels.labels"},
                      {"src", "objects/Job__c.object", "src/objects/Job__c.object"},
                      {"src", "package.xml", "src/package.xml"}}));
        EXPECT_EQ(index->metadata_api_file_of(MetadataType::CustomField, "Job__c"),
                  "src/objects/Job__c.object");
        EXPECT_EQ(index->metadata_api_file_of(MetadataType::CustomObject, "Other__c"),
                  std::nullopt);
        EXPECT_EQ(index->metadata_api_file_of(MetadataType::ApexClass, "Util"), std::nullopt);
    }
}

// The target's look-up: a copy spelt as the candidate is used first, the files that read as it
// but for ASCII letter case follow, ranked as copies are, each naming the path it reads as; the
// body and the sidecar of a class are looked up on their own. Only a file stands in under another
// spelling: an object's folder does not.
TEST(SourceIndex, CopiesUnderAnotherLetterCaseFollowTheExactSpelling) {
    TestRepository repo;
    const std::string d = "force-app/main/default/";
    for (const std::string& path : std::vector<std::string>{
             d + "classes/FooService.cls", d + "classes/fooService.cls",
             d + "classes/barHelper.cls", d + "classes/baz.cls", d + "classes/BAZ.cls",
             "other/main/default/classes/BAz.cls", d + "classes/Svc.cls",
             d + "classes/svc.cls-meta.xml", d + "objects/account/account.object-meta.xml"}) {
        repo.write(path, "x");
    }
    repo.commit_all();
    struct Case {
        std::string candidate;
        // location and the path it reads as under another spelling ("" when spelt so)
        std::vector<std::pair<std::string, std::string>> copies;
    };
    const Case cases[] = {
        {"classes/FooService.cls",
         {{d + "classes/FooService.cls", ""},
          {d + "classes/fooService.cls", "classes/fooService.cls"}}},
        {"classes/BarHelper.cls", {{d + "classes/barHelper.cls", "classes/barHelper.cls"}}},
        {"classes/Baz.cls",
         {{d + "classes/BAZ.cls", "classes/BAZ.cls"},
          {d + "classes/baz.cls", "classes/baz.cls"},
          {"other/main/default/classes/BAz.cls", "classes/BAz.cls"}}},
        {"classes/Svc.cls", {{d + "classes/Svc.cls", ""}}},
        {"classes/Svc.cls-meta.xml",
         {{d + "classes/svc.cls-meta.xml", "classes/svc.cls-meta.xml"}}},
        {"objects/Account", {}},
        {"classes/Absent.cls", {}},
    };
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       std::vector<std::string>{"force-app", "other"});
        ASSERT_TRUE(index) << index.error().text();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.candidate);
            std::vector<std::pair<std::string, std::string>> copies;
            for (const SourceCopy& copy : index->copies_of(c.candidate, Spelling::AnyCase)) {
                copies.emplace_back(copy.location, copy.other_spelling);
            }
            EXPECT_EQ(copies, c.copies);
            // The exact look-up gives the copies spelt so alone.
            std::vector<std::string> exact;
            for (const auto& [location, other] : c.copies) {
                if (other.empty()) {
                    exact.push_back(location);
                }
            }
            EXPECT_EQ(locations_of(*index, c.candidate), exact);
        }
    }
}

// A working tree a commit is made in is read as git tracks it: a tracked file the disk lacks (a
// deletion not committed, staged or not) is still a copy there, never in the plain listing.
TEST(SourceIndex, TheTrackedReadingKeepsFilesGoneFromDisk) {
    TestRepository repo;
    const std::string d = "force-app/main/default/";
    repo.write(d + "classes/Gone.cls", "x");
    repo.write(d + "classes/Staged.cls", "x");
    repo.write(d + "classes/Kept.cls", "x");
    repo.commit_all();
    std::filesystem::remove(repo.root() / (d + "classes/Gone.cls"));
    repo.git({"rm", "-q", d + "classes/Staged.cls"});
    repo.write(d + "classes/New.cls", "untracked");
    const RepositorySource tree{repo.root(), std::nullopt, testing::real_runner()};
    const std::vector<std::string> directories = {"force-app"};
    auto tracked = SourceIndex::read_tracked(tree, directories);
    ASSERT_TRUE(tracked) << tracked.error().text();
    EXPECT_EQ(tracked->file_names_in("classes"),
              (std::vector<std::string_view>{"Gone.cls", "Kept.cls", "New.cls", "Staged.cls"}));
    auto on_disk = SourceIndex::read(tree, directories);
    ASSERT_TRUE(on_disk) << on_disk.error().text();
    EXPECT_EQ(on_disk->file_names_in("classes"),
              (std::vector<std::string_view>{"Kept.cls", "New.cls"}));
    // Without a commit the index alone tracks files.
    TestRepository fresh;
    fresh.write(d + "classes/Added.cls", "x");
    fresh.git({"add", "-A"});
    std::filesystem::remove(fresh.root() / (d + "classes/Added.cls"));
    auto uncommitted = SourceIndex::read_tracked(
        RepositorySource{fresh.root(), std::nullopt, testing::real_runner()}, directories);
    ASSERT_TRUE(uncommitted) << uncommitted.error().text();
    EXPECT_EQ(uncommitted->file_names_in("classes"), (std::vector<std::string_view>{"Added.cls"}));
}

} // namespace
} // namespace wrenfold::git
