/*
 * Drives deploy_single_package end to end through a scripted deployer, checking the workspace it
 * writes, the components it asks to deploy and the report it returns. The fixture writes each
 * row's source file into one temporary folder and puts the project and package paths in another.
 * The fake deployer records each component list, the alias and a snapshot of the files in the
 * source folder it was given, then returns a settable answer. Tests cover generated documents for
 * new objects, generation failures per mode, permission-only packages, gateway errors,
 * cancellation, and the preconditions that abort before anything is written.
 */
#include "deployment/single_package.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abort.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::TempFolder;

// Reads in binary so expected texts compare byte for byte, line endings included.
std::string single_package_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relative paths of every file below a folder, sorted.
std::vector<std::string> single_package_files_below(const fs::path& folder) {
    // A missing folder gives an empty list, so a test can assert nothing was written. Paths are
    // relative to the folder, and sorting gives ElementsAre a stable order.
    std::vector<std::string> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().lexically_relative(folder).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A deployer that answers as scripted and records what it was asked to deploy.
class FakeDeployer final : public MetadataDeployer {
public:
    // The default answer is a tested success with a job id, so a ValidateOnly deploy gets a
    // quick-deploy offer with that id.
    DeployAnswer answer = DeployResult{DeployResult::Succeeded{"0AfJ", true}};
    std::vector<DeployComponents> deployed;
    std::vector<std::vector<std::string>> files_at_deploy;
    std::string alias;

    // The manifest path and cancel check are ignored; every call is recorded even when the answer
    // is an error.
    DeployAnswer deploy_metadata(const fs::path& source_folder, const fs::path&,
                                 std::string_view target_alias, const DeployComponents& components,
                                 const CancelCheck&) override {
        deployed.push_back(components);
        files_at_deploy.push_back(single_package_files_below(source_folder));
        alias = std::string(target_alias);
        return answer;
    }
    // Fixed values let tests see the report copy them (3 components, 2 tests run), or leave them
    // empty when no deploy call was made.
    std::optional<TestsSummary> test_counts() const override { return TestsSummary{2, 0}; }
    std::optional<std::string> test_failure_summary() const override { return std::nullopt; }
    std::optional<std::uint64_t> components_deployed() const override { return 3; }
};

struct SinglePackageTest : ::testing::Test {
    TempFolder source;
    TempFolder workspace;
    // The project sits inside the workspace, and the package folder "force-app" sits inside the
    // project.
    fs::path project = workspace.path() / "single-package-1-0";
    fs::path package = project / "force-app";
    FakeDeployer deployer;
    NeverCancelled never;

    // Writes `text` to the source folder under force-app/main/default plus `relative`, creating
    // parent folders. The properties are sized to the type's compared properties and left empty,
    // so `set` can fill them by element name.
    ComparisonRow row(MetadataType type, std::string name, std::string relative, std::string text,
                      RowChange change = RowChange::Update) {
        ComponentDocument document;
        document.name = std::move(name);
        document.metadata_type = type;
        document.path = source.path() / "force-app/main/default" / relative;
        fs::create_directories(document.path.parent_path());
        std::ofstream(document.path, std::ios::binary) << text;
        document.text = std::move(text);
        document.properties.resize(type.descriptor().compared_properties.size());
        ComparisonRow out;
        out.component = std::move(document);
        out.change = change;
        out.deployable = true;
        return out;
    }
    // Every property whose spec element matches is set, through the row's `modify` callback. An
    // element the type does not compare is silently ignored.
    static void set(ComparisonRow& row, std::string_view element, std::string value) {
        row.component.modify([&](ComponentDocument& document) {
            const auto specs = document.metadata_type.descriptor().compared_properties;
            for (std::size_t i = 0; i < specs.size(); ++i) {
                if (specs[i].element == element) {
                    document.properties[i] = PropertyValue::text(value);
                }
            }
        });
    }
    // The label contains '&' and the description is blank ("  "), so the tests can see escaping
    // and the dropping of blank values in the generated document.
    ComparisonRow new_object(std::string name, std::string source_text) {
        ComparisonRow out = row(MetadataType::CustomObject, name,
                                fmt::format("objects/{0}/{0}.object-meta.xml", name),
                                std::move(source_text), RowChange::Add);
        set(out, "label", "Invoice & Co");
        set(out, "pluralLabel", "Invoices");
        set(out, "description", "  ");
        set(out, "sharingModel", "ReadWrite");
        return out;
    }
    // Uses no prior permission outcomes, API version "65.0" and a check that never cancels.
    std::expected<SinglePackageReport, std::string>
    deploy(const std::vector<ComparisonRow>& rows, DeployMode mode,
           const std::vector<PackagedPermissionDocument>& documents = {}) {
        return deploy_single_package(deployer, rows, documents, {}, package, project, "target@x",
                                     mode, "65.0", never);
    }
};

// Holds a top-level nameField and a second one nested in <fields>. The source label "Old" differs
// from the property label, so the expected output shows which parts come from the source and which
// from the properties.
constexpr std::string_view kObjectSource =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
    "    <label>Old</label>\n"
    "    <nameField>\n        <label>Invoice Name</label>\n        <type>Text</type>\n"
    "    </nameField>\n"
    "    <fields><nameField>not this one</nameField></fields>\n"
    "</CustomObject>\n";

TEST_F(SinglePackageTest, ANewObjectTravelsWithAGeneratedDocument) {
    const std::vector<ComparisonRow> rows = {new_object("Invoice__c", std::string(kObjectSource))};
    auto report = deploy(rows, DeployMode::BestEffort);
    ASSERT_TRUE(report) << report.error();
    // The generated document takes label, pluralLabel and sharingModel from the properties. The
    // '&' is escaped, the blank description is left out, and only the top-level nameField is
    // copied from the source.
    EXPECT_EQ(
        single_package_read(package / "main/default/objects/Invoice__c/Invoice__c.object-meta.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <label>Invoice &amp; Co</label>\n"
        "    <pluralLabel>Invoices</pluralLabel>\n"
        "    <sharingModel>ReadWrite</sharingModel>\n"
        "    <nameField>\n        <label>Invoice Name</label>\n        <type>Text</type>\n"
        "    </nameField>\n"
        "</CustomObject>\n");
    // The API version passed to the deploy becomes sourceApiVersion, and "force-app" is the
    // default package directory.
    EXPECT_EQ(single_package_read(project / "sfdx-project.json"),
              "{\n  \"packageDirectories\": [{\"path\": \"force-app\", \"default\": true}],\n"
              "  \"name\": \"tarnwick-temp\",\n  \"namespace\": \"\",\n"
              "  \"sourceApiVersion\": \"65.0\"\n}\n");
    ASSERT_EQ(deployer.deployed.size(), 1u);
    EXPECT_THAT(deployer.deployed[0], ElementsAre(Pair("CustomObject", "Invoice__c")));
    EXPECT_EQ(report->outcomes.at(0).message, "Component deployed successfully.");
    // The counts come straight from the fake deployer.
    EXPECT_TRUE(report->package_deployed);
    EXPECT_EQ(report->components_deployed, 3u);
    EXPECT_FALSE(report->quick_deploy_offer) << "only a validation offers one";
}

TEST_F(SinglePackageTest, ACustomSettingKeepsFourElementsAndNoNameField) {
    // The source has no nameField, yet a custom setting generates without one.
    ComparisonRow setting = new_object("Prefs__c", "<CustomObject/>");
    set(setting, "customSettingsType", "List");
    set(setting, "visibility", "Public");
    set(setting, "enableHistory", "true");
    set(setting, "description", "Per user");
    const auto generated = generate_object_document(*setting.component);
    ASSERT_TRUE(generated) << generated.error();
    // Four elements remain in a fixed order. pluralLabel and sharingModel, set by new_object, and
    // enableHistory, set just above, are all absent.
    EXPECT_EQ(*generated, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                          "    <label>Invoice &amp; Co</label>\n"
                          "    <description>Per user</description>\n"
                          "    <visibility>Public</visibility>\n"
                          "    <customSettingsType>List</customSettingsType>\n"
                          "</CustomObject>\n");
    // A platform event names no nameField and deploys as a custom object.
    ComparisonRow event = row(MetadataType::PlatformEvent, "Sold__e",
                              "objects/Sold__e/Sold__e.object-meta.xml", "<x/>", RowChange::Add);
    set(event, "label", "Sold");
    set(event, "publishBehavior", "PublishAfterCommit");
    EXPECT_EQ(*generate_object_document(*event.component),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
              "    <label>Sold</label>\n"
              "    <publishBehavior>PublishAfterCommit</publishBehavior>\n"
              "</CustomObject>\n");
}

TEST_F(SinglePackageTest, ANewBigObjectIsCreatedWithoutANameField) {
    // The source has no nameField here either.
    ComparisonRow big = new_object("Log__b", "<CustomObject/>");
    set(big, "label", "Log");
    set(big, "pluralLabel", "Logs");
    set(big, "sharingModel", "");
    set(big, "deploymentStatus", "Deployed");
    const auto generated = generate_object_document(*big.component);
    ASSERT_TRUE(generated) << generated.error();
    // sharingModel was set empty and is left out; deploymentStatus is kept.
    EXPECT_EQ(*generated, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                          "    <label>Log</label>\n"
                          "    <pluralLabel>Logs</pluralLabel>\n"
                          "    <deploymentStatus>Deployed</deploymentStatus>\n"
                          "</CustomObject>\n");
}

TEST_F(SinglePackageTest, AMissingNameFieldFailsTheRowOrTheWholeDeploy) {
    const auto rows = std::vector<ComparisonRow>{
        new_object("Bare__c", "<CustomObject xmlns=\"http://soap.sforce.com/2006/04/metadata\"/>"),
        row(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<ApexClass/>")};
    // Bare__c's source has no nameField, so its document cannot be generated.
    const std::string text =
        "Cannot create CustomObject 'Bare__c': its source metadata has no nameField element.";
    // Best Effort fails only that row, keeps the row order in the outcomes, and sends Svc alone.
    auto best = deploy(rows, DeployMode::BestEffort);
    ASSERT_TRUE(best) << best.error();
    ASSERT_EQ(best->outcomes.size(), 2u);
    EXPECT_EQ(best->outcomes[0].message, text);
    EXPECT_EQ(best->outcomes[0].status, OutcomeStatus::Failed);
    EXPECT_EQ(best->outcomes[1].status, OutcomeStatus::Succeeded);
    EXPECT_THAT(deployer.deployed.at(0), ElementsAre(Pair("ApexClass", "Svc")));

    TempFolder other;
    FakeDeployer untouched;
    // All or Nothing turns the same generation failure into an error for the whole call. By then
    // only the workspace scaffolding had been written, and the deployer was never called.
    auto all = deploy_single_package(untouched, rows, {}, {}, other.path() / "p/force-app",
                                     other.path() / "p", "target@x", DeployMode::AllOrNothing,
                                     "65.0", never);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), text);
    EXPECT_THAT(single_package_files_below(other.path() / "p"),
                ElementsAre(".forceignore", "sfdx-project.json"));
    EXPECT_TRUE(untouched.deployed.empty());
}

TEST_F(SinglePackageTest, NothingToDeployWhenEveryRowFailsGeneration) {
    // The only row fails generation, so there is nothing to send. The report still says
    // package_deployed, but no counts are reported.
    auto report = deploy({new_object("Bare__c", "<CustomObject/>")}, DeployMode::BestEffort);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->package_deployed);
    EXPECT_TRUE(deployer.deployed.empty());
    EXPECT_FALSE(report->components_deployed);
    EXPECT_FALSE(report->test_counts);
    ASSERT_EQ(report->outcomes.size(), 1u);
}

TEST_F(SinglePackageTest, EditedNewObjectsAndUpdatedObjectsTravelAsTheyAre) {
    // Marked as edited, this new object is copied from its source text instead of being generated.
    ComparisonRow edited = new_object("Edited__c", "<CustomObject><label>E</label></CustomObject>");
    edited.edited = true;
    ComparisonRow updated =
        row(MetadataType::CustomObject, "Account", "objects/Account/Account.object-meta.xml",
            "<CustomObject><whole/></CustomObject>");
    ComparisonRow mdt =
        row(MetadataType::CustomMetadataType, "Conf__mdt",
            "objects/Conf__mdt/Conf__mdt.object-meta.xml", "<CustomObject><mdt/></CustomObject>");
    // Updated objects and the custom metadata type also travel as their source text.
    auto report = deploy({edited, updated, mdt}, DeployMode::ValidateOnly);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(
        single_package_read(package / "main/default/objects/Edited__c/Edited__c.object-meta.xml"),
        "<CustomObject><label>E</label></CustomObject>");
    EXPECT_EQ(single_package_read(package / "main/default/objects/Account/Account.object-meta.xml"),
              "<CustomObject><whole/></CustomObject>");
    // The custom metadata type is sent under the CustomObject type. The three rows come out
    // ordered by name (Account, Conf__mdt, Edited__c), not in the order they were given.
    EXPECT_THAT(deployer.deployed.at(0),
                ElementsAre(Pair("CustomObject", "Account"), Pair("CustomObject", "Conf__mdt"),
                            Pair("CustomObject", "Edited__c")));
    EXPECT_EQ(report->outcomes[0].message, "Component would deploy successfully.");
    // ValidateOnly with the default tested answer offers a quick deploy with the fake's job id and
    // the target alias.
    ASSERT_TRUE(report->quick_deploy_offer);
    EXPECT_EQ(report->quick_deploy_offer->validated_job_id, "0AfJ");
    EXPECT_EQ(report->quick_deploy_offer->target_alias, "target@x");
    EXPECT_EQ(report->test_counts->run, 2u);
}

TEST_F(SinglePackageTest, PermissionDocumentsAloneStillDeploy) {
    PackagedPermissionDocument admin{{PermissionContainerKind::Profile, "Admin"},
                                     "System Administrator",
                                     "<Profile/>",
                                     {{PermissionSubject::object("Account"), ObjectAccess{}}}};
    PackagedPermissionDocument sales{
        {PermissionContainerKind::PermissionSet, "Sales"}, "Sales", "<PermissionSet/>", {}};
    // An outcome decided earlier is passed in and appears first in the report, before the outcomes
    // of this deploy.
    PermissionOutcomeRow decided;
    decided.container_api_name = "Old";
    decided.status = PermissionOutcomeStatus::Skipped;
    auto report =
        deploy_single_package(deployer, {}, std::vector{admin, sales}, {decided}, package, project,
                              "target@x", DeployMode::AllOrNothing, "65.0", never);
    ASSERT_TRUE(report) << report.error();
    // Sales has no planned changes but is still packaged and sent. The list is ordered
    // PermissionSet before Profile.
    EXPECT_THAT(deployer.deployed.at(0),
                ElementsAre(Pair("PermissionSet", "Sales"), Pair("Profile", "Admin")));
    EXPECT_EQ(single_package_read(package / "main/default/profiles/Admin.profile-meta.xml"),
              "<Profile/>");
    EXPECT_EQ(
        single_package_read(package / "main/default/permissionsets/Sales.permissionset-meta.xml"),
        "<PermissionSet/>");
    // One earlier outcome plus Admin's single change gives 2, since Sales adds none.
    ASSERT_EQ(report->permission_outcomes.size(), 2u);
    EXPECT_EQ(report->permission_outcomes[0].container_api_name, "Old");
    EXPECT_EQ(report->permission_outcomes[1].message, "Permission metadata deployed successfully.");

    TempFolder other;
    PackagedPermissionDocument bad{{PermissionContainerKind::Profile, "ns__Admin"}, "", "<P/>", {}};
    // A namespaced profile name fails the permission packaging with an error rather than an abort.
    EXPECT_EQ(deploy_single_package(deployer, {}, std::vector{bad}, {}, other.path() / "f",
                                    other.path(), "t", DeployMode::BestEffort, "65.0", never)
                  .error(),
              "Temporary permission deployment workspace, packaging, or deployment failed. "
              "IllegalArgumentException");
    PackagedPermissionDocument twice = admin;
    // A second copy of the same container collides with the first one's destination file.
    EXPECT_EQ(deploy_single_package(deployer, {}, std::vector{admin, twice}, {},
                                    other.path() / "g/force-app", other.path() / "g", "t",
                                    DeployMode::BestEffort, "65.0", never)
                  .error(),
              "Permission container destination already exists in the package workspace");
}

TEST_F(SinglePackageTest, ACliFailureStillGivesAReport) {
    // A gateway error still produces a report whose rows and permission outcomes carry the error
    // text.
    deployer.answer = std::unexpected(DeployGatewayError{"Salesforce metadata deployment was "
                                                         "cancelled."});
    PackagedPermissionDocument admin{{PermissionContainerKind::Profile, "Admin"},
                                     "Admin",
                                     "<Profile/>",
                                     {{PermissionSubject::apex_class("Svc"), EnabledAccess{1}}}};
    auto report = deploy_single_package(
        deployer,
        std::vector{row(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<A/>")},
        std::vector{admin}, {}, package, project, "target@x", DeployMode::BestEffort, "65.0",
        never);
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->package_deployed);
    EXPECT_EQ(report->outcomes.at(0).message, "Salesforce metadata deployment was cancelled.");
    EXPECT_EQ(report->permission_outcomes.at(0).status, PermissionOutcomeStatus::Failed);
}

// Stopping `sf` does not stop a deployment the org has accepted: a deploy the cancel cut off
// leaves every packaged row and permission outcome unknown, in every mode. An answer the target
// gave before the cancel still tells what happened, and a cancel that kept `sf` from starting
// sent nothing: the deployer says which, the cancel check alone never does.
TEST_F(SinglePackageTest, ADeployTheCancelCutOffMayStillComplete) {
    struct Cancelled final : CancelCheck {
        bool is_cancelled() const override { return true; }
    } cancelled;
    const PackagedPermissionDocument admin{
        {PermissionContainerKind::Profile, "Admin"},
        "Admin",
        "<Profile/>",
        {{PermissionSubject::apex_class("Svc"), EnabledAccess{1}}}};
    const DeployAnswer cut_off =
        std::unexpected(DeployGatewayError{"Salesforce metadata deployment was cancelled.", true});
    const DeployAnswer not_started =
        std::unexpected(DeployGatewayError{"Salesforce metadata deployment was cancelled.", false});
    const DeployAnswer rejected = DeployResult{DeployResult::Rejected{"Deploy rejected", {}}};
    // Three modes times three answers makes nine cases, each in a fresh folder, while the same
    // deployer records every call.
    for (const DeployMode mode :
         {DeployMode::BestEffort, DeployMode::AllOrNothing, DeployMode::ValidateOnly}) {
        for (const DeployAnswer& answer : {cut_off, not_started, rejected}) {
            TempFolder folder;
            deployer.answer = answer;
            auto report =
                deploy_single_package(deployer,
                                      std::vector{row(MetadataType::ApexClass, "Svc",
                                                      "classes/Svc.cls-meta.xml", "<A/>")},
                                      std::vector{admin}, {}, folder.path() / "p/force-app",
                                      folder.path() / "p", "target@x", mode, "65.0", cancelled);
            ASSERT_TRUE(report) << report.error();
            // Only an error flagged as cut off by the cancel makes the outcome unknown. A
            // rejection answered before the cancel, or a cancel before the CLI started, keeps its
            // own text.
            const bool unknown = !answer.has_value() && answer.error().cut_off_by_cancel;
            const std::string text = unknown  ? std::string(kPackageCancelledText)
                                     : answer ? std::string("Deploy rejected")
                                              : answer.error().message;
            EXPECT_EQ(report->may_still_complete, unknown);
            EXPECT_FALSE(report->package_deployed);
            EXPECT_EQ(report->outcomes.at(0).status, OutcomeStatus::Failed);
            EXPECT_EQ(report->outcomes.at(0).message, text);
            EXPECT_EQ(report->permission_outcomes.at(0).status, PermissionOutcomeStatus::Failed);
            EXPECT_EQ(report->permission_outcomes.at(0).message, text);
        }
    }
}

TEST_F(SinglePackageTest, BrokenPreconditionsAbortBeforeAnyFileIsWritten) {
    // The namespace prefix sits in the field part of the name, which aborts the deploy.
    ComparisonRow namespaced = row(MetadataType::CustomField, "Account.ns__F__c",
                                   "objects/Account/fields/ns__F__c.field-meta.xml", "<F/>");
    EXPECT_THROW((void)deploy({namespaced}, DeployMode::BestEffort), Abort);
    // A tracking-only scope skips that check, and the deploy returns a report.
    namespaced.scope = DeployScope::TrackingOnly;
    EXPECT_TRUE(deploy({namespaced}, DeployMode::BestEffort));

    TempFolder fresh;
    // Returns the abort message and asserts the project folder was never created, or returns "<no
    // abort>" when none is thrown.
    const auto attempt = [&](std::vector<ComparisonRow> rows, std::string_view target) {
        FakeDeployer unused;
        try {
            (void)deploy_single_package(unused, rows, {}, {}, fresh.path() / "p/force-app",
                                        fresh.path() / "p", target, DeployMode::BestEffort, "65.0",
                                        never);
        } catch (const Abort& abort) {
            EXPECT_FALSE(fs::exists(fresh.path() / "p"));
            return std::string(abort.what());
        }
        return std::string("<no abort>");
    };
    const auto profile = *metadata_type_from_api_type_name("Profile");
    const ComparisonRow svc =
        row(MetadataType::ApexClass, "Svc", "classes/Svc.cls-meta.xml", "<A/>");
    EXPECT_EQ(
        attempt({row(profile, "ns__Admin", "profiles/ns__Admin.profile-meta.xml", "<P/>")}, "t"),
        "Namespaced components cannot be deployed");
    // An alias of only a space counts as blank.
    EXPECT_EQ(attempt({svc}, " "), "Target Salesforce alias must not be blank");
    EXPECT_EQ(attempt({svc, svc}, "t"), "Duplicate component keys cannot be deployed");
    ComparisonRow unchanged = svc;
    unchanged.change = RowChange::NoChange;
    // A row with no change cannot be packaged as metadata.
    EXPECT_THAT(attempt({unchanged}, "t"),
                ::testing::StartsWith("Svc cannot be deployed as metadata: "));
    // "a..b" holds an empty segment between its dots, which is reported as a blank name.
    EXPECT_EQ(
        attempt({row(MetadataType::ApexClass, "a..b", "classes/x.cls-meta.xml", "<A/>")}, "t"),
        "Component API names must not be blank");
    // A name starting with a digit is rejected as invalid rather than blank.
    EXPECT_EQ(attempt({row(MetadataType::ApexClass, "1a", "classes/x.cls-meta.xml", "<A/>")}, "t"),
              "Component API names are invalid");
    // A namespace prefix only on the object part of a field name does not abort, unlike
    // Account.ns__F__c above.
    EXPECT_EQ(attempt({row(MetadataType::CustomField, "ns__Obj__c.F__c",
                           "objects/ns__Obj__c/fields/F__c.field-meta.xml", "<F/>")},
                      "t"),
              "<no abort>");
}

} // namespace
} // namespace wrenfold
