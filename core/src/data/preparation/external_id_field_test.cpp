/*
 * Exercises deploy_external_id_field against a temporary project root and a recording deploy
 * function in place of an org. The fixture's deploy() lambda appends each call's arguments to
 * `deploys` and returns `deploy_answer`, so a test sets the answer before run() and then checks
 * both the files written below `root` and the recorded calls. The two helpers read one written
 * file byte for byte and list the whole tree as sorted relative paths, so a single assertion can
 * compare the project layout.
 */
#include "data/preparation/external_id_field.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// The exact bytes expected in every object's field document; it is compared whole, so a change in
// element order, indentation or the final newline fails the test.
constexpr std::string_view kFieldDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CustomField xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
    "    <fullName>TarnwickExternalId__c</fullName>\n"
    "    <caseSensitive>false</caseSensitive>\n"
    "    <externalId>true</externalId>\n"
    "    <label>Tarnwick External ID</label>\n"
    "    <length>18</length>\n"
    "    <required>false</required>\n"
    "    <trackTrending>false</trackTrending>\n"
    "    <type>Text</type>\n"
    "    <unique>true</unique>\n"
    "</CustomField>\n";

// Binary mode keeps the bytes as written, so the LF line endings are compared unchanged on every
// platform.
std::string field_package_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Files below the root, relative, in sorted order.
std::vector<std::string> field_package_files(const fs::path& root) {
    std::vector<std::string> files;
    // A root that was never created gives an empty list here instead of the iterator throwing,
    // which the cancellation test relies on when nothing was written.
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            // generic_string uses '/' separators, so the expected paths match on every platform.
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    // Sorting removes the iterator's unspecified order; in byte order ".forceignore" comes before
    // "force-app/..." and both come before "sfdx-project.json".
    std::sort(files.begin(), files.end());
    return files;
}

// One recorded deploy call; the alias is copied into a std::string because the string_view
// argument does not outlive the call.
struct KeyFieldDeployCall {
    fs::path source_folder;
    fs::path project_root;
    std::string alias;
    KeyFieldComponents components;
};

class ExternalIdFieldTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    fs::path root = temp.path() / "project";
    NeverCancelled never;
    std::vector<KeyFieldDeployCall> deploys;
    // A default-constructed expected holds a value, so every deploy succeeds unless a test assigns
    // an error first.
    std::expected<void, std::string> deploy_answer;

    // The lambda captures `this`, so it stays valid only while the fixture lives; run() builds a
    // fresh one for each call.
    KeyFieldPackageDeploy deploy() {
        return [this](const fs::path& source, const fs::path& project, std::string_view alias,
                      const KeyFieldComponents& components,
                      const CancelCheck&) -> std::expected<void, std::string> {
            deploys.push_back({source, project, std::string(alias), components});
            return deploy_answer;
        };
    }
    std::expected<void, std::string> run(std::vector<std::string> objects,
                                         std::optional<std::string> profile,
                                         const CancelCheck& cancel) {
        // Every run uses alias "dev" and API version "65.0", which the first test looks for again
        // in the recorded call and in sfdx-project.json.
        return deploy_external_id_field(deploy(), root, "dev", objects, profile, "65.0", cancel);
    }
};

TEST_F(ExternalIdFieldTest, WritesOneFieldPerObjectAndOneProfileAndDeploysThemTogether) {
    // The repeated "Product2" checks that each object gets one field and one permission. Product2
    // is listed first in the profile because at index 7 the byte '2' (0x32) sorts before 'C'
    // (0x43).
    auto deployed = run({"ProductClassification", "Product2", "Product2"}, "Admin", never);
    ASSERT_TRUE(deployed) << deployed.error();
    EXPECT_EQ(field_package_files(root),
              (std::vector<std::string>{
                  ".forceignore",
                  "force-app/objects/Product2/fields/TarnwickExternalId__c.field-meta.xml",
                  "force-app/objects/ProductClassification/fields/"
                  "TarnwickExternalId__c.field-meta.xml",
                  "force-app/profiles/Admin.profile-meta.xml", "sfdx-project.json"}));
    EXPECT_EQ(field_package_text(root / "force-app/objects/Product2/fields/"
                                        "TarnwickExternalId__c.field-meta.xml"),
              kFieldDocument);
    EXPECT_EQ(field_package_text(root / "force-app/profiles/Admin.profile-meta.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Profile xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <fieldPermissions>\n"
              "        <editable>true</editable>\n"
              "        <field>Product2.TarnwickExternalId__c</field>\n"
              "        <readable>true</readable>\n"
              "    </fieldPermissions>\n"
              "    <fieldPermissions>\n"
              "        <editable>true</editable>\n"
              "        <field>ProductClassification.TarnwickExternalId__c</field>\n"
              "        <readable>true</readable>\n"
              "    </fieldPermissions>\n"
              "</Profile>\n");
    EXPECT_NE(field_package_text(root / "sfdx-project.json").find("\"sourceApiVersion\": \"65.0\""),
              std::string::npos);
    // All documents go out in one deploy. The component set is ordered by type and then by member,
    // so the CustomField pairs come before the Profile pair.
    ASSERT_EQ(deploys.size(), 1u);
    EXPECT_EQ(deploys[0].source_folder, root / "force-app");
    EXPECT_EQ(deploys[0].project_root, root);
    EXPECT_EQ(deploys[0].alias, "dev");
    EXPECT_EQ(deploys[0].components,
              (KeyFieldComponents{{"CustomField", "Product2.TarnwickExternalId__c"},
                                  {"CustomField", "ProductClassification.TarnwickExternalId__c"},
                                  {"Profile", "Admin"}}));
}

TEST_F(ExternalIdFieldTest, NothingIsWrittenOrDeployedWithoutObjectsProfileOrWhenCancelled) {
    // An empty object list succeeds before the profile is looked at, so a missing profile is not
    // an error in that case.
    EXPECT_TRUE(run({}, std::nullopt, never));
    EXPECT_EQ(run({"Product2"}, std::nullopt, never),
              std::unexpected(std::string(
                  "Could not resolve the profile of the signed-in user, so the external ID field "
                  "would have been created without access to it. Nothing was changed in this "
                  "org.")));
    // A check that reports cancellation on its first call stops the run before anything is
    // written, so nothing exists below root afterwards.
    const testing::CancelWhen cancelled([] { return true; });
    EXPECT_EQ(run({"Product2"}, "Admin", cancelled),
              std::unexpected(std::string("Salesforce metadata deployment was cancelled.")));
    EXPECT_TRUE(field_package_files(root).empty());

    // A cancellation seen once the documents are written: they stay, nothing is deployed.
    int asked = 0;
    // `asked` counts the calls: the first answers false and every later one answers true.
    const testing::CancelWhen later([&asked] { return ++asked > 1; });
    EXPECT_EQ(run({"Product2"}, "Admin", later),
              std::unexpected(std::string("Salesforce metadata deployment was cancelled.")));
    // The four files are .forceignore, the one field document, the profile and sfdx-project.json.
    EXPECT_EQ(field_package_files(root).size(), 4u);
    EXPECT_TRUE(deploys.empty());
}

TEST_F(ExternalIdFieldTest, UnsafeProfileNamesFailAfterTheFieldsAndBeforeTheDeploy) {
    struct Case {
        std::string profile;
        std::string shown;
    };
    // Each `shown` is the path as the error names it. The control byte \x01 shows up as a space in
    // that text, while the name itself is still rejected.
    const std::vector<Case> cases{{"Sales:Ops", "profiles/Sales:Ops.profile-meta.xml"},
                                  {"Sales\\Ops", "profiles/Sales\\Ops.profile-meta.xml"},
                                  {"Sales/Ops", "profiles/Sales/Ops.profile-meta.xml"},
                                  {"../x", "profiles/../x.profile-meta.xml"},
                                  {"Bad\x01Name", "profiles/Bad Name.profile-meta.xml"}};
    for (const Case& item : cases) {
        // Clearing root for each case shows that every failing run wrote the field document itself
        // and never created the profiles folder.
        fs::remove_all(root);
        EXPECT_EQ(run({"Product2"}, item.profile, never),
                  std::unexpected("Preparation package destination path is not a safe relative "
                                  "path. Offending path: " +
                                  item.shown))
            << item.profile;
        EXPECT_TRUE(fs::exists(root / "force-app/objects/Product2/fields/"
                                      "TarnwickExternalId__c.field-meta.xml"));
        EXPECT_FALSE(fs::exists(root / "force-app/profiles"));
    }
    // No case reached the deploy.
    EXPECT_TRUE(deploys.empty());

    // An ampersand is no path problem, and the name never enters a document.
    ASSERT_TRUE(run({"Product2"}, "R&D", never));
    EXPECT_TRUE(fs::exists(root / "force-app/profiles/R&D.profile-meta.xml"));
    // The Profile component carries the raw name "R&D", with no escaping.
    EXPECT_EQ(deploys.back().components.count({"Profile", "R&D"}), 1u);
}

TEST_F(ExternalIdFieldTest, ARejectedDeployNamesItsTrimmedDetailWithSecretsHidden) {
    // The detail is trimmed and appended after a single space. A detail of only whitespace, as in
    // the next case, leaves the fixed sentence alone.
    deploy_answer = std::unexpected(std::string("  duplicate value  "));
    EXPECT_EQ(run({"Product2"}, "Admin", never),
              std::unexpected(std::string(
                  "The external ID field could not be created in this org. duplicate value")));
    deploy_answer = std::unexpected(std::string(" \n"));
    EXPECT_EQ(
        run({"Product2"}, "Admin", never),
        std::unexpected(std::string("The external ID field could not be created in this org.")));
    // A JSON-shaped detail with an accessToken member must come back with that value replaced by
    // "[REDACTED]".
    deploy_answer = std::unexpected(
        std::string(R"({"message":"bad","accessToken":"00D000000000001!AQsecretsecret"})"));
    auto redacted = run({"Product2"}, "Admin", never);
    ASSERT_FALSE(redacted);
    EXPECT_EQ(redacted.error().find("AQsecretsecret"), std::string::npos);
    EXPECT_NE(redacted.error().find("[REDACTED]"), std::string::npos);
}

TEST_F(ExternalIdFieldTest, AStalePackageFolderIsReplaced) {
    // A file left by an earlier run under the package folder must be gone after a successful run,
    // so the folder is rebuilt rather than added to.
    fs::create_directories(root / "force-app/objects/Old/fields");
    std::ofstream(root / "force-app/objects/Old/fields/x.field-meta.xml") << "old";
    ASSERT_TRUE(run({"Product2"}, "Admin", never));
    EXPECT_FALSE(fs::exists(root / "force-app/objects/Old"));
}

} // namespace
} // namespace wrenfold
