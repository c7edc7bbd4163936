/*
 * Exercises the file-level writers on real temporary folders. write_component_files is checked for
 * its refusals (unsafe names, folders, links, paths outside the root) and, through a FolderLookup
 * that folds letter case, for a name found under another spelling. Also covered: the destination
 * choice of locate_component_destination, the create-only writers with the link checks of
 * NewFileWriter, and write_package_components. That last group uses a fixture that writes each
 * component's source file into one temporary project and packages into another. The local read and
 * write helpers use plain streams, so setup and inspection never depend on the code under test.
 */
#include "deployment/component_batch.h"

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/system_path.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempFolder;

// Reads the whole file in binary so that written bytes are compared exactly, with no newline
// translation.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first so that a fixture can place a file at any depth, and truncates an
// existing file.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Maps success to "<written>" so that one EXPECT_EQ compares either outcome and prints the failure
// text when it differs.
std::string component_batch_failure_of(const std::expected<void, DeployGatewayError>& result) {
    return result ? std::string("<written>") : result.error().text();
}

// A file system that finds names whatever their ASCII letter case, as the default file systems
// of Windows and macOS do; listings still show each name as it was created.
class CaseFoldingLookup final : public FolderLookup {
public:
    // Finds the listed entry whose folded name equals the folded `name` and reports its type. Only
    // this method folds; lists_name keeps the base's exact listing, so a name found here that the
    // listing does not show spelt so is another spelling of an existing file.
    std::expected<platform::EntryType, platform::OsError>
    entry_type(const platform::FolderHandle& folder, std::string_view name) const override {
        auto listed = folder.list();
        if (!listed) {
            return std::unexpected(listed.error());
        }
        for (const auto& entry : *listed) {
            if (fold(entry.name) == fold(name)) {
                return entry.type;
            }
        }
        // No listed entry matched, so the exact lookup is asked only to yield its own not-found
        // error for `name`.
        return folder.entry_type(name); // the not-found error of this name
    }

private:
    // Lowers only the bytes 'A' to 'Z', one by one; any other byte, including each byte of a
    // multibyte UTF-8 letter, is kept.
    static std::string fold(std::string_view text) {
        std::string folded(text);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return folded;
    }
};

// An existing regular file is truncated and rewritten, and a file straight below the root needs no
// folder made.
TEST(WriteComponentFiles, WritesCreatesFoldersAndOverwritesARegularFile) {
    TempFolder tree;
    const fs::path file = tree.path() / "force-app/main/default/classes/A.cls";
    EXPECT_EQ(component_batch_failure_of(write_component_files(tree.path(), file, "one")),
              "<written>");
    EXPECT_EQ(read(file), "one");
    EXPECT_EQ(component_batch_failure_of(write_component_files(tree.path(), file, "two")),
              "<written>");
    EXPECT_EQ(read(file), "two") << "an existing regular file is overwritten";
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), tree.path() / "sfdx-project.json", "{}")),
              "<written>");
}

TEST(WriteComponentFiles, RefusesUnsafePathsFoldersAndLinks) {
    TempFolder tree;
    TempFolder outside;
    const fs::path objects = tree.path() / "objects/Account";
    // create_directories makes "Account.object-meta.xml" itself a folder, so a folder stands where
    // the file would go.
    fs::create_directories(objects / "Account.object-meta.xml");
    write(outside.path() / "target.xml", "outside");
    // The link points at a file in another temporary folder; the check after the refusals shows
    // that the write never went through it.
    fs::create_symlink(outside.path() / "target.xml", objects / "Linked.object-meta.xml");
    const std::string not_regular =
        "The repository entry at this metadata path is not a regular file: ";
    // The not-regular refusal names only the file name, unlike the unsafe-path refusal, which
    // names the path below the root.
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), objects / "Account.object-meta.xml", "x")),
              not_regular + "Account.object-meta.xml");
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), objects / "Linked.object-meta.xml", "x")),
              not_regular + "Linked.object-meta.xml");
    EXPECT_EQ(read(outside.path() / "target.xml"), "outside") << "the link was followed";

    // A link among the folders on the way is refused too, and nothing lands outside.
    fs::create_symlink(outside.path(), tree.path() / "classes");
    // The link is the folder "classes" on the way, yet the refusal still names the file "A.cls".
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), tree.path() / "classes/A.cls", "x")),
              not_regular + "A.cls");
    EXPECT_FALSE(fs::exists(outside.path() / "A.cls"));
    // Each of the two control bytes becomes one space, giving "A  .cls" with two spaces.
    EXPECT_EQ(not_regular_metadata_path_failure("x/A\x01\x7f.cls").text(), not_regular + "A  .cls");
    // A path ending in ".." has no plain file name, so the unsafe text comes without any
    // "Offending path" part.
    EXPECT_EQ(not_regular_metadata_path_failure("x/..").text(),
              "The repository contains an unsafe metadata path.");

    // The refusal names the path below the root, so the user finds what to rename.
    const std::string unsafe = "The repository contains an unsafe metadata path. Offending path: ";
    // The offending path is shown as given, not collapsed to "objects" or to the root.
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), tree.path() / "objects/..", "x")),
              unsafe + "objects/..");
    // A path outside the root is shown relative to the root, so it climbs with "../" through the
    // other temporary folder's name.
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), outside.path() / "B.cls", "x")),
              unsafe + "../" + outside.path().filename().string() + "/B.cls");
    // The root itself has nothing below it and is shown as ".".
    EXPECT_EQ(component_batch_failure_of(write_component_files(tree.path(), tree.path(), "x")),
              unsafe + ".");
    // Pairs of the path given and the path the refusal shows: a colon, a trailing dot or space, a
    // device name and a control byte in the file name. A control byte or tab is shown as a space,
    // and a byte that is not UTF-8 as the replacement character.
    const std::vector<std::pair<std::string_view, std::string_view>> refused = {
        {"classes2/A:B.cls", "classes2/A:B.cls"},
        {"classes2/A\x01.cls", "classes2/A .cls"},
        {"classes2/A.cls.", "classes2/A.cls."},
        {"classes2/A.cls ", "classes2/A.cls "},
        {"classes2/CON.cls", "classes2/CON.cls"},
        // A folder on the way that some checkout could not hold: a quote, a tab, a backslash,
        // bytes that are not UTF-8.
        {"classes2/a\"b/A.cls", "classes2/a\"b/A.cls"},
        {"classes2/a\tb/A.cls", "classes2/a b/A.cls"},
        {"classes2/a\\b/A.cls", "classes2/a\\b/A.cls"},
        {"classes2/a\xff\x62/A.cls", "classes2/a\uFFFDb/A.cls"}};
    for (const auto& [relative, shown] : refused) {
        EXPECT_EQ(component_batch_failure_of(write_component_files(
                      tree.path(), tree.path() / platform::path_from_text(relative), "x")),
                  unsafe + std::string(shown))
            << relative;
    }
    // Not even "classes2" exists afterwards, so every name on the way is checked before any folder
    // is made.
    EXPECT_FALSE(fs::exists(tree.path() / "classes2"));
}

TEST(WriteComponentFiles, ALetterCaseCollisionIsRefusedBeforeAnythingIsWritten) {
    TempFolder tree;
    const fs::path folder = tree.path() / "objects/Account";
    write(folder / "account.object-meta.xml", "lower");
    const CaseFoldingLookup folding;
    // The folding lookup finds "account.object-meta.xml" for "Account.object-meta.xml", and the
    // exact listing lacks that spelling, so the write is refused.
    EXPECT_EQ(component_batch_failure_of(write_component_files(
                  tree.path(), folder / "Account.object-meta.xml", "upper", folding)),
              "The repository already contains this file under a different spelling that this "
              "filesystem treats as the same name: Account.object-meta.xml");
    // The refusal comes before any write: the old file keeps its bytes and no second spelling
    // appears.
    EXPECT_EQ(read(folder / "account.object-meta.xml"), "lower");
    EXPECT_FALSE(fs::exists(folder / "Account.object-meta.xml"));
    // The same spelling passes, and a name with a non-ASCII letter is never checked.
    EXPECT_EQ(component_batch_failure_of(write_component_files(
                  tree.path(), folder / "account.object-meta.xml", "again", folding)),
              "<written>");
    // The fold would match these two names, but a name with a non-ASCII byte is never checked, so
    // the write goes ahead.
    write(folder / "t\xC3\xA9st.cls", "x");
    EXPECT_EQ(component_batch_failure_of(
                  write_component_files(tree.path(), folder / "T\xC3\xA9st.cls", "y", folding)),
              "<written>");
}

// The top folder as a package directory keeps its "main/default" at the top, never "./".
TEST(ComponentDestinationLookup, TheTopFolderKeepsMainDefaultAtTheTop) {
    // With "." as the package directory the folder is "main/default", not "./main/default", while
    // the path still lies below the root.
    TempFolder tree;
    const std::vector<std::string> candidates = {"."};
    EXPECT_EQ(
        locate_component_destination(tree.path(), candidates, ".", "classes/A.cls"),
        (ComponentDestination{tree.path() / "main/default/classes/A.cls", "main/default", false}));
    // Once the file exists, the same path is returned with `existing` set.
    write(tree.path() / "main/default/classes/A.cls", "x");
    EXPECT_EQ(
        locate_component_destination(tree.path(), candidates, ".", "classes/A.cls"),
        (ComponentDestination{tree.path() / "main/default/classes/A.cls", "main/default", true}));
}

// "force-app" comes first among the candidates, but only "other" holds the file, so "other" is
// chosen and marked existing.
TEST(ComponentDestinationLookup, AnExistingCopyStaysWhereItIs) {
    TempFolder tree;
    write(tree.path() / "other/main/default/classes/A.cls", "x");
    const std::vector<std::string> candidates = {"force-app", "other"};
    EXPECT_EQ(locate_component_destination(tree.path(), candidates, "force-app", "classes/A.cls"),
              (ComponentDestination{tree.path() / "other/main/default/classes/A.cls",
                                    "other/main/default", true}));
    // With no candidates the default directory is used and nothing is marked existing.
    EXPECT_EQ(locate_component_destination(tree.path(), {}, "force-app", "classes/A.cls"),
              (ComponentDestination{tree.path() / "force-app/main/default/classes/A.cls",
                                    "force-app/main/default", false}));
    // A copy reached only through a linked folder does not count.
    fs::create_symlink(tree.path() / "other", tree.path() / "linked");
    const std::vector<std::string> linked = {"linked"};
    // The only copy lies behind the link "linked", so it is not counted.
    EXPECT_FALSE(
        locate_component_destination(tree.path(), linked, "force-app", "classes/A.cls").existing);
}

TEST(NewFiles, NothingThatExistsIsOverwritten) {
    TempFolder tree;
    const fs::path file = tree.path() / "a.txt";
    ASSERT_TRUE(write_new_file(file, "first"));
    auto again = write_new_file(file, "second");
    // The second create fails with an already-exists error and leaves the first bytes in place.
    ASSERT_FALSE(again);
    EXPECT_TRUE(platform::is_already_exists(again.error()));
    EXPECT_EQ(read(file), "first");
    // Only the plain file counts as regular: a folder, a missing path and a link to a regular file
    // do not.
    EXPECT_TRUE(wrenfold::is_regular_file(file));
    EXPECT_FALSE(wrenfold::is_regular_file(tree.path()));
    EXPECT_FALSE(wrenfold::is_regular_file(tree.path() / "missing"));
    fs::create_symlink(file, tree.path() / "link");
    EXPECT_FALSE(wrenfold::is_regular_file(tree.path() / "link"));
    // A ".." step in the relative path is refused.
    EXPECT_FALSE(write_new_file_below(tree.path(), "x/../y", "z"));
}

// One writer fills a whole package: more folders than it keeps open, and a folder it made earlier
// that a link has replaced since is still never followed.
TEST(NewFiles, OneWriterFillsManyFoldersAndNeverFollowsALink) {
    TempFolder tree;
    const fs::path outside = tree.path() / "outside";
    fs::create_directory(outside);
    const fs::path objects = tree.path() / "pkg/main/default/objects";
    NewFileWriter writer(tree.path());
    // Each round makes a classes file and a new "objects/O{i}/fields" folder pair, two hundred
    // files under more than two hundred folders.
    for (int i = 0; i < 100; ++i) {
        const std::string name = "O" + std::to_string(i);
        ASSERT_TRUE(writer.write("pkg/main/default/classes/" + name + ".cls", name)) << name;
        ASSERT_TRUE(
            writer.write("pkg/main/default/objects/" + name + "/fields/F.field-meta.xml", name))
            << name;
    }
    EXPECT_EQ(read(tree.path() / "pkg/main/default/classes/O42.cls"), "O42");
    EXPECT_EQ(read(objects / "O99/fields/F.field-meta.xml"), "O99");
    // entry_type reports a file written through the writer as Regular.
    EXPECT_EQ(writer.entry_type("pkg/main/default/classes/O7.cls"), platform::EntryType::Regular);

    // The writer is create-only too: a second write to "O1.cls" fails with already-exists and the
    // file keeps "O1".
    auto again = writer.write("pkg/main/default/classes/O1.cls", "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(platform::is_already_exists(again.error()));
    EXPECT_EQ(read(tree.path() / "pkg/main/default/classes/O1.cls"), "O1");

    // "O0" was made by this writer earlier; replacing it with a link to `outside` checks that a
    // folder known or held open from before is still not followed.
    fs::rename(objects / "O0", tree.path() / "moved");
    fs::create_directory_symlink(outside, objects / "O0");
    // A link at a folder the writer has never seen is refused as well.
    fs::create_directory_symlink(outside, tree.path() / "linked");
    EXPECT_FALSE(writer.write("pkg/main/default/objects/O0/fields/G.field-meta.xml", "x"));
    EXPECT_FALSE(writer.write("linked/a.txt", "x"));
    EXPECT_FALSE(writer.write("pkg/../a.txt", "x"));
    // `outside` stays empty, so none of the three refused writes landed through a link or a ".."
    // step.
    EXPECT_TRUE(fs::is_empty(outside));
}

// A source project and the package folder of a fresh temporary project.
struct PackageWriting : ::testing::Test {
    TempFolder source;
    TempFolder project;
    fs::path package = project.path() / "force-app";
    fs::path main = source.path() / "force-app/main/default";

    // Writes `text` to the source file so that the checks on the source location find a real
    // regular file, and keeps the same text as the component's document.
    PackagedComponent component(MetadataType type, std::string name, std::string relative,
                                std::string text) {
        PackagedComponent out;
        out.name = std::move(name);
        out.metadata_type = type;
        // The relative path must agree with the key and type, or the derived-path checks refuse
        // the component.
        out.path = main / relative;
        write(out.path, text);
        out.text = std::move(text);
        return out;
    }
    std::string written(std::string_view relative) const {
        return read(package / "main/default" / relative);
    }
    // Each call writes into the same `package`, so a later call in one test would meet files an
    // earlier call wrote.
    std::string failure(const std::vector<PackagedComponent>& components) const {
        auto result = write_package_components(components, package);
        return result ? std::string("<written>") : result.error();
    }
};

// The labels come as Zed then Alpha, so the output, ordered Alpha then Zed, shows the members are
// sorted by name.
constexpr std::string_view kLabels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
    "    <labels>\n        <fullName>Zed</fullName>\n        <value>z</value>\n    </labels>\n"
    "    <labels>\n        <fullName>Alpha</fullName>\n        <value>a</value>\n    </labels>\n"
    "</CustomLabels>\n";

TEST_F(PackageWriting, ContainerMembersShareOneFileInNameOrder) {
    const auto label = *metadata_type_from_api_type_name("CustomLabel");
    // Both components carry the whole labels document; each picks out the member whose fullName
    // matches its own name, as the "Missing" case at the end shows.
    auto zed = component(label, "Zed", "labels/CustomLabels.labels-meta.xml", std::string(kLabels));
    // A label may come from a labels file of any name: it joins the package's one labels file.
    auto alpha = component(label, "Alpha", "labels/My.App.labels-meta.xml", std::string(kLabels));
    const auto criteria = *metadata_type_from_api_type_name("SharingCriteriaRule");
    const auto owner = *metadata_type_from_api_type_name("SharingOwnerRule");
    const std::string sharing =
        "<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <sharingOwnerRules><fullName>Own</fullName></sharingOwnerRules>\n"
        "    <sharingCriteriaRules><fullName>Crit</fullName></sharingCriteriaRules>\n"
        "</SharingRules>\n";
    auto own = component(owner, "Case.Own", "sharingRules/Case.sharingRules-meta.xml", sharing);
    // The criteria rule copies the owner rule's source file and changes only its type and name, so
    // both members come from one sharingRules file.
    auto crit = own;
    crit.metadata_type = criteria;
    crit.name = "Case.Crit";
    const auto apex =
        component(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<ApexClass/>");
    // The components come in a mixed order with the container members between plain ones; the
    // containers still come out whole and ordered.
    ASSERT_EQ(failure({zed, own, apex, alpha, crit}), "<written>");
    EXPECT_EQ(written("labels/CustomLabels.labels-meta.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <labels>\n        <fullName>Alpha</fullName>\n        <value>a</value>\n"
              "    </labels>\n"
              "    <labels>\n        <fullName>Zed</fullName>\n        <value>z</value>\n"
              "    </labels>\n"
              "</CustomLabels>\n");
    // The criteria rule, second in the source, comes first, and a declaration the source lacked is
    // added.
    EXPECT_EQ(written("sharingRules/Case.sharingRules-meta.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<SharingRules xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <sharingCriteriaRules><fullName>Crit</fullName></sharingCriteriaRules>\n"
              "    <sharingOwnerRules><fullName>Own</fullName></sharingOwnerRules>\n"
              "</SharingRules>\n");
    // A plain metadata document is written exactly as given, with no declaration added.
    EXPECT_EQ(written("classes/Svc.cls-meta.xml"), "<ApexClass/>");

    auto other = zed;
    other.name = "Missing";
    // "Missing" is no fullName in the labels document, so there is no member to write.
    EXPECT_EQ(failure({other}), "Component metadata snapshot has no matching element");
}

TEST_F(PackageWriting, BodiesBundlesAndTheirRefusals) {
    auto svc = component(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<meta/>");
    // The body's relative path must name the file its key gives, "classes/Svc.cls".
    svc.code_file = CodeFile{"classes/Svc.cls", 1, "public class Svc {}"};
    // The bundle has no source path; its files come only from `bundle_files` and go into
    // "lwc/myList".
    PackagedComponent bundle;
    bundle.name = "myList";
    bundle.metadata_type = MetadataType::LightningComponentBundle;
    bundle.bundle_files = {{"myList.js", "export default 1;"},
                           {"myList.js-meta.xml", "<LightningComponentBundle/>"}};
    ASSERT_EQ(failure({svc, bundle}), "<written>");
    EXPECT_EQ(written("classes/Svc.cls"), "public class Svc {}");
    EXPECT_EQ(written("lwc/myList/myList.js"), "export default 1;");

    TempFolder fresh;
    auto moved = svc;
    moved.code_file->relative_path = "classes/Other.cls";
    // A fresh project is used so that the sidecar written before the refusal can be checked on its
    // own; a failure leaves earlier files in place.
    EXPECT_EQ(write_package_components(std::vector{moved}, fresh.path() / "force-app").error(),
              "Component body destination path does not match the selected component");
    EXPECT_TRUE(fs::exists(fresh.path() / "force-app/main/default/classes/Svc.cls-meta.xml"))
        << "the sidecar goes first";

    // Each refusal below comes before anything of the bundle is written, so the shared package
    // folder takes no stray files.
    auto dashed = bundle;
    dashed.name = "my-list";
    EXPECT_EQ(failure({dashed}), "Invalid Salesforce component API name");
    auto empty = bundle;
    empty.bundle_files.clear();
    EXPECT_EQ(failure({empty}), "Component bundle snapshot is empty");
    auto escaping = bundle;
    escaping.bundle_files = {{"../x.js", "x"}};
    // The refusal shows the joined path, bundle folder included.
    EXPECT_EQ(failure({escaping}),
              "Component destination path is not a safe relative path: lwc/myList/../x.js");
}

TEST_F(PackageWriting, TheSourceFileMustLieWhereItsKeySays) {
    // The key names Account, but the source lies under Contact, which is a path mismatch.
    auto field = component(MetadataType::CustomField, "Account.X__c",
                           "objects/Contact/fields/X__c.field-meta.xml", "<CustomField/>");
    EXPECT_EQ(failure({field}),
              "Component metadata source path does not match the selected component");
    // The right object folder but a file named for another field is a file-name mismatch.
    auto renamed = component(MetadataType::CustomField, "Account.X__c",
                             "objects/Account/fields/Y__c.field-meta.xml", "<CustomField/>");
    EXPECT_EQ(failure({renamed}),
              "Component metadata source filename does not match the selected component");
    // Any labels file holds labels; a file of another kind does not, nor does a container named
    // after its object hold another object's members.
    const auto label = *metadata_type_from_api_type_name("CustomLabel");
    auto not_labels = component(label, "Zed", "labels/Zed.txt", std::string(kLabels));
    EXPECT_EQ(failure({not_labels}),
              "Component metadata source filename does not match the selected component");
    auto other_object = component(*metadata_type_from_api_type_name("SharingOwnerRule"), "Case.Own",
                                  "sharingRules/Lead.sharingRules-meta.xml", "<SharingRules/>");
    EXPECT_EQ(failure({other_object}),
              "Component metadata source filename does not match the selected component");

    // A source reached through a folder link.
    write(source.path() / "elsewhere/fields/Z__c.field-meta.xml", "<CustomField/>");
    fs::create_directories(main / "objects/Lead");
    fs::create_symlink(source.path() / "elsewhere/fields", main / "objects/Lead/fields");
    PackagedComponent linked;
    linked.name = "Lead.Z__c";
    linked.metadata_type = MetadataType::CustomField;
    linked.path = main / "objects/Lead/fields/Z__c.field-meta.xml";
    linked.text = "<CustomField/>";
    // The source file is regular, but a folder in its ancestry is a link, which is refused.
    EXPECT_EQ(failure({linked}),
              "Component metadata source ancestry is not a regular metadata path");

    // A document of only blanks counts as empty.
    auto blank = component(MetadataType::ApexClass, "Blank", "classes/Blank.cls-meta.xml", " \n");
    EXPECT_EQ(failure({blank}), "Component metadata snapshot is empty");
    auto odd = component(MetadataType::ApexClass, "Odd", "classes/Odd.cls-meta.xml", "<x/>");
    // The source lies where the key says, but a colon cannot stand in a written file name, so the
    // destination is refused.
    odd.name = "Odd:1";
    odd.path = main / "classes/Odd:1.cls-meta.xml";
    EXPECT_EQ(failure({odd}),
              "Component destination path is not a safe relative path: classes/Odd:1.cls-meta.xml");
}

// Names the org gives in free text are written under those names; what a file name cannot hold
// is still refused.
TEST_F(PackageWriting, FreeTextNamesAreWrittenAsTheOrgGivesThem) {
    // Each type name in the table is expected to resolve; the lookup is dereferenced without a
    // check.
    const auto type = [](std::string_view name) { return *metadata_type_from_api_type_name(name); };
    struct Case {
        std::string_view type;
        std::string name;
        std::string relative;
        std::string failure; // empty: written at `relative`
    };
    // A dash, spaces, a dotted name with a space and non-ASCII letters are all written as named. A
    // double dot fails as a name, and a question mark fails when the destination is derived.
    const std::vector<Case> cases = {
        {"GlobalValueSetTranslation", "Colors-es",
         "globalValueSetTranslations/Colors-es.globalValueSetTranslation-meta.xml", ""},
        {"BusinessProcess", "Opportunity.Bulk Orders",
         "objects/Opportunity/businessProcesses/Bulk Orders.businessProcess-meta.xml", ""},
        {"ModerationRule", "Customer Hub.Block_Spam",
         "moderation/Customer Hub.Block_Spam.rule-meta.xml", ""},
        {"MilestoneType", "Premi\xC3\xA8re r\xC3\xA9ponse",
         "milestoneTypes/Premi\xC3\xA8re r\xC3\xA9ponse.milestoneType-meta.xml", ""},
        {"GlobalValueSetTranslation", "Colors..es",
         "globalValueSetTranslations/Colors..es.globalValueSetTranslation-meta.xml",
         "Invalid Salesforce component API name"},
        {"MilestoneType", "First?", "milestoneTypes/First?.milestoneType-meta.xml",
         "Component metadata destination path could not be derived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own project, so no case meets a file that another case wrote.
        TempFolder fresh;
        auto packaged = component(type(c.type), c.name, c.relative, "<x/>");
        auto written = write_package_components(std::vector{packaged}, fresh.path() / "force-app");
        if (c.failure.empty()) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(read(fresh.path() / "force-app/main/default" / c.relative), "<x/>");
        } else {
            EXPECT_EQ(written ? std::string("<written>") : written.error(), c.failure);
        }
    }
}

TEST_F(PackageWriting, TheSameKeyTwiceFindsItsFileAlreadyThere) {
    const auto svc =
        component(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<meta/>");
    // The second copy meets the file the first wrote, and the create-only write fails with the
    // operating system's text followed by its number.
    const std::string text = failure({svc, svc});
    EXPECT_EQ(text, platform::OsError::from_errno(17).text() + " (os error 17)");
    // The refusal leaves the first copy's bytes unchanged.
    EXPECT_EQ(written("classes/Svc.cls-meta.xml"), "<meta/>");
}

TEST_F(PackageWriting, NoFolderOfTheProjectMayBeALink) {
    TempFolder outside;
    fs::create_directories(package / "main");
    // "main/default" of the package is a link to `outside`, so the very first folder of every
    // destination is a link.
    fs::create_symlink(outside.path(), package / "main/default");
    const auto svc =
        component(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<meta/>");
    // Only the refusal is checked, not its text; the empty `outside` shows that nothing went
    // through.
    EXPECT_NE(failure({svc}), "<written>");
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

} // namespace
} // namespace wrenfold
