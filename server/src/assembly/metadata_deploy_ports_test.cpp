/*
 * Tests the deploy ports against a fake `sf` program that records each call's arguments and
 * working folder, and can snapshot the source folder it was sent. A fixture builds a seven-row
 * package of mixed metadata, with source files written under a temporary `force-app/main/default`.
 * It runs that package through the single-package port in each deploy mode and checks the bytes
 * that reached `sf`, the mode flags and the report. It also checks the naming and removal of
 * project folders, a cancelled hanging deploy, early refusal when permissions need a source org,
 * the permission rules on the `tarnwick` parent, and the quick deploy port's stage, time limit and
 * error shape.
 */
#include "assembly/metadata_deploy_ports.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "platform/current_process.h"
#include "platform/file_status.h"
#include "support/catalogue_fixture.h"
#include "support/deploy_answers.h"
#include "support/fake_sf.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Json;
using testing::sf_deploy_envelope;
using testing::sf_deploy_result;

// Reads in binary mode so line endings such as `\r\n` come back exactly as stored.
std::string deploy_ports_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates any missing parent folders first; binary mode keeps `\r\n` from being rewritten.
void deploy_ports_write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every file below a folder with its bytes, by relative path.
std::map<std::string, std::string> deploy_ports_tree_of(const fs::path& folder) {
    // Keys are paths relative to `folder`, and the ordered map makes two trees compare equal
    // regardless of iteration order. Folders themselves are skipped; only regular files count.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).string()] =
                deploy_ports_read(entry.path());
        }
    }
    return files;
}

constexpr std::string_view kDeployPortsNamespace = "http://soap.sforce.com/2006/04/metadata";

// A complete object source that includes `sharingModel`; the expected generated object in the
// first test has no `sharingModel` but gains `pluralLabel`.
const std::string kDeployPortsObjectSource = fmt::format(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomObject xmlns=\"{}\">\n"
    "    <label>Invoice</label>\n"
    "    <nameField>\n        <label>Invoice Number</label>\n        <type>AutoNumber</type>\n"
    "    </nameField>\n    <sharingModel>Private</sharingModel>\n</CustomObject>\n",
    kDeployPortsNamespace);
// Three labels share one file, but only Greeting and Farewell are selected as rows, so
// "Unselected" must not reach the deploy.
const std::string kLabelsSource = fmt::format(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomLabels xmlns=\"{}\">\n"
    "    <labels>\n        <fullName>Greeting</fullName>\n        <value>Hello</value>\n"
    "    </labels>\n"
    "    <labels>\n        <fullName>Unselected</fullName>\n        <value>No</value>\n"
    "    </labels>\n"
    "    <labels>\n        <fullName>Farewell</fullName>\n        <value>Bye</value>\n"
    "    </labels>\n</CustomLabels>\n",
    kDeployPortsNamespace);

class DeployPortsTest : public ::testing::Test {
protected:
    // Set in the constructor so the reporter already carries an operation id when any test runs.
    DeployPortsTest() { progress->set_operation_id(5); }

    testing::FakeSf sf;
    testing::TempFolder workspace;
    testing::TempFolder source;
    testing::TempFolder snapshots;
    std::shared_ptr<testing::StageSink> sink = std::make_shared<testing::StageSink>();
    std::shared_ptr<ProgressReporter> progress = new_progress_reporter(sink);
    // A real process runner executes the fake `sf` program, so each deploy is an actual child
    // process.
    std::shared_ptr<const CliGateway> gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    NeverCancelled never;

    // With no git runner and no logger, there is no git source, and removal failures are not
    // logged.
    SinglePackageDeployPort port() {
        return make_single_package_deploy_port(workspace.path(), progress, gateway, nullptr,
                                               nullptr);
    }

    // Writes the file only when `relative` is non-empty, so bundle rows carry their files in
    // `bundle_files` instead. `properties` is sized to the type's compared properties so indexed
    // writes such as `properties[0]` stay in range.
    ComparisonRow row(MetadataType type, std::string name, std::string relative, std::string text,
                      RowChange change = RowChange::Add) {
        ComponentDocument document;
        document.name = std::move(name);
        document.metadata_type = type;
        document.properties.resize(type.descriptor().compared_properties.size());
        if (!relative.empty()) {
            document.path = source.path() / "force-app/main/default" / relative;
            deploy_ports_write(document.path, text);
        }
        document.text = std::move(text);
        ComparisonRow out;
        out.component = std::move(document);
        out.change = change;
        out.deployable = true;
        return out;
    }

    // A new object, one of its fields, two labels, a Lightning web component, an Apex class with
    // its body and a profile.
    std::vector<ComparisonRow> mixed_package() {
        std::vector<ComparisonRow> rows;
        rows.push_back(row(MetadataType::CustomObject, "Invoice__c",
                           "objects/Invoice__c/Invoice__c.object-meta.xml",
                           kDeployPortsObjectSource));
        // These two properties are what make the expected generated object carry
        // `<label>Invoice</label>` and `<pluralLabel>Invoices</pluralLabel>`.
        rows.back().component.modify([](ComponentDocument& document) {
            document.properties[0] = PropertyValue::text("Invoice");
            document.properties[1] = PropertyValue::text("Invoices");
        });
        rows.push_back(row(MetadataType::CustomField, "Invoice__c.Amount__c",
                           "objects/Invoice__c/fields/Amount__c.field-meta.xml",
                           "<CustomField>\r\n<fullName>Amount__c</fullName></CustomField>\n"));
        const auto label = *metadata_type_from_api_type_name("CustomLabel");
        // Greeting is an update and Farewell an add, yet both come from the same labels file and
        // must merge into one file in the package.
        rows.push_back(row(label, "Greeting", "labels/CustomLabels.labels-meta.xml", kLabelsSource,
                           RowChange::Update));
        rows.push_back(
            row(label, "Farewell", "labels/CustomLabels.labels-meta.xml", kLabelsSource));
        // An empty path and text: the bundle exists only through its three `bundle_files`.
        ComparisonRow bundle = row(MetadataType::LightningComponentBundle, "invoiceList", "", "");
        bundle.component.modify([](ComponentDocument& document) {
            document.bundle_files = {{"invoiceList.html", "<template></template>\n"},
                                     {"invoiceList.js", "export default class {}\n"},
                                     {"invoiceList.js-meta.xml", "<LightningComponentBundle/>\n"}};
        });
        rows.push_back(std::move(bundle));
        rows.push_back(row(MetadataType::ApexClass, "InvoiceService",
                           "classes/InvoiceService.cls-meta.xml", "<ApexClass/>\n",
                           RowChange::Update));
        rows.back().component.modify([](ComponentDocument& document) {
            // The non-ASCII `é` checks that the code file travels byte for byte.
            document.code_file = CodeFile{"classes/InvoiceService.cls", 1,
                                          "public class InvoiceService { /* é */ }\n"};
        });
        const auto profile = *metadata_type_from_api_type_name("Profile");
        // A file name containing a space checks that such paths survive into the package.
        rows.push_back(row(profile, "Sales Rep", "profiles/Sales Rep.profile-meta.xml",
                           "<Profile><custom>true</custom></Profile>\n", RowChange::Update));
        return rows;
    }

    SinglePackageDeployRequest request(DeployMode mode,
                                       std::optional<std::vector<std::string>> tests = {}) {
        SinglePackageDeployRequest out;
        out.rows = mixed_package();
        out.mode = mode;
        out.tests = std::move(tests);
        // `argv[6]` of each call is checked against this username.
        out.target_username = "target@example.com";
        out.api_version = "64.0";
        return out;
    }

    fs::path tarnwick() const { return workspace.path() / "tarnwick"; }
};

// All three modes use one rule, so `sf` snapshots its source three times: "sent", then "sent.1",
// then "sent.2", matched here by loop index. Each snapshot must equal `expected`, which has seven
// rows yielding nine files.
TEST_F(DeployPortsTest, AMixedPackageTravelsByteForByteInEveryMode) {
    struct Case {
        DeployMode mode;
        std::optional<std::vector<std::string>> tests;
        std::vector<std::string> flags;
        std::string success_text;
    };
    const std::vector<Case> cases = {
        {DeployMode::ValidateOnly,
         std::vector<std::string>{"InvoiceServiceTest"},
         {"--dry-run", "--test-level", "RunSpecifiedTests", "--tests", "InvoiceServiceTest"},
         "Component would deploy successfully."},
        {DeployMode::BestEffort,
         std::nullopt,
         {"--ignore-errors"},
         "Component deployed successfully."},
        {DeployMode::AllOrNothing, std::nullopt, {}, "Component deployed successfully."},
    };
    Json result = sf_deploy_result(true);
    result["runTestsEnabled"] = true;
    // The fake reports eight components deployed although there are seven rows; the report must
    // pass 8 through, while `outcomes` has one entry per row.
    result["numberComponentsDeployed"] = 8;
    result["numberTestsTotal"] = 1;
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"snapshot_source_dir", (snapshots.path() / "sent").string()},
                     {"json", sf_deploy_envelope(result, 0)}});
    // The object as the deploy builds it from the row's properties and source: `pluralLabel` added
    // and `sharingModel` left out.
    const std::string generated = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomObject xmlns=\"{}\">\n"
        "    <label>Invoice</label>\n    <pluralLabel>Invoices</pluralLabel>\n"
        "    <nameField>\n        <label>Invoice Number</label>\n        <type>AutoNumber</type>\n"
        "    </nameField>\n</CustomObject>\n",
        kDeployPortsNamespace);
    const std::map<std::string, std::string> expected = {
        {"main/default/classes/InvoiceService.cls", "public class InvoiceService { /* é */ }\n"},
        {"main/default/classes/InvoiceService.cls-meta.xml", "<ApexClass/>\n"},
        {"main/default/labels/CustomLabels.labels-meta.xml",
         fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomLabels xmlns=\"{}\">\n"
                     "    <labels>\n        <fullName>Farewell</fullName>\n"
                     "        <value>Bye</value>\n    </labels>\n"
                     "    <labels>\n        <fullName>Greeting</fullName>\n"
                     "        <value>Hello</value>\n    </labels>\n</CustomLabels>\n",
                     kDeployPortsNamespace)},
        {"main/default/lwc/invoiceList/invoiceList.html", "<template></template>\n"},
        {"main/default/lwc/invoiceList/invoiceList.js", "export default class {}\n"},
        {"main/default/lwc/invoiceList/invoiceList.js-meta.xml", "<LightningComponentBundle/>\n"},
        {"main/default/objects/Invoice__c/Invoice__c.object-meta.xml", generated},
        {"main/default/objects/Invoice__c/fields/Amount__c.field-meta.xml",
         "<CustomField>\r\n<fullName>Amount__c</fullName></CustomField>\n"},
        {"main/default/profiles/Sales Rep.profile-meta.xml",
         "<Profile><custom>true</custom></Profile>\n"},
    };
    const SinglePackageDeployPort deploy = port();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto report = deploy(request(c.mode, c.tests), never);
        ASSERT_TRUE(report) << app_error_text(report.error());
        const fs::path sent = snapshots.path() / (i == 0 ? "sent" : fmt::format("sent.{}", i));
        EXPECT_EQ(deploy_ports_tree_of(sent), expected);
        ASSERT_EQ(report->outcomes.size(), 7u);
        for (const auto& outcome : report->outcomes) {
            EXPECT_EQ(outcome.message, c.success_text) << outcome.name;
        }
        EXPECT_EQ(report->components_deployed, 8u);
        EXPECT_EQ(report->quick_deploy_offer.has_value(), c.mode == DeployMode::ValidateOnly);
        const testing::FakeSfCall call = sf.calls().at(i);
        // Arguments from index 10 onward are the mode flags, so AllOrNothing must add none.
        std::vector<std::string> tail(call.argv.begin() + 10, call.argv.end());
        EXPECT_EQ(tail, c.flags);
        EXPECT_EQ(call.argv[6], "target@example.com");
        // The working folder `sf` ran in is the project folder, which must be gone once the call
        // returns.
        EXPECT_FALSE(fs::exists(call.cwd)) << "the project is gone after the call";
    }
    EXPECT_TRUE(fs::is_empty(tarnwick()));
    EXPECT_THAT(sink->stages,
                ElementsAre("deployingPackage", "deployingPackage", "deployingPackage"));
}

TEST_F(DeployPortsTest, EachCallTakesTheNextProjectAndLeavesNoneBehind) {
    const fs::path hang_pids = snapshots.path() / "pids";
    // Each rule has `times: 1` and they are used in order: success, then a component failure with
    // exit code 1, then a hang whose grandchild would live for 600 seconds.
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"times", 1},
                     {"json", sf_deploy_envelope(sf_deploy_result(true), 0)}});
    sf.add_rule(Json{
        {"args_prefix", {"project", "deploy", "start"}},
        {"times", 1},
        {"json", sf_deploy_envelope(
                     sf_deploy_result(false, Json::array({testing::sf_component_failure(
                                                 "ApexClass", "InvoiceService",
                                                 "classes/InvoiceService.cls", "Compile error")})),
                     1)},
        {"exit", 1}});
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"hang", true},
                     {"pid_file", hang_pids.string()},
                     {"grandchild", {{"seconds", 600}}}});
    const SinglePackageDeployPort deploy = port();
    ASSERT_TRUE(deploy(request(DeployMode::BestEffort), never));
    auto failed = deploy(request(DeployMode::BestEffort), never);
    ASSERT_TRUE(failed) << app_error_text(failed.error());
    // Index 5 is the Apex class, the sixth row of `mixed_package`; a failed component still yields
    // a report with the package marked deployed.
    EXPECT_EQ(failed->outcomes.at(5).message, "Compile error");
    EXPECT_EQ(failed->outcomes.at(5).status, OutcomeStatus::Failed);
    EXPECT_TRUE(failed->package_deployed);
    // Cancels only after the hanging `sf` has written its pid file, so cancellation hits a running
    // process.
    testing::CancelWhen cancel([&] { return fs::exists(hang_pids); });
    auto cancelled = deploy(request(DeployMode::BestEffort), cancel);
    ASSERT_TRUE(cancelled) << app_error_text(cancelled.error());
    EXPECT_EQ(cancelled->outcomes.at(0).message, kPackageCancelledText);
    EXPECT_TRUE(cancelled->may_still_complete);
    EXPECT_FALSE(cancelled->package_deployed);
    std::ifstream pids(hang_pids);
    int pid = 0;
    int group = 0;
    // The file holds the pid and process group; the test then waits until no process in that group
    // remains, grandchild included.
    ASSERT_TRUE(pids >> pid >> group);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); }));

    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::uint64_t> numbers;
    const std::string prefix = fmt::format("single-package-{}-", platform::current_process_id());
    for (const auto& call : calls) {
        const std::string folder = fs::path(call.cwd).filename().string();
        ASSERT_EQ(folder.rfind(prefix, 0), 0u) << folder;
        numbers.push_back(std::stoull(folder.substr(prefix.size())));
        // `argv[4]` must be the `force-app` folder inside that call's own project.
        EXPECT_EQ(call.argv[4], (fs::path(call.cwd) / "force-app").string());
    }
    // Consecutive calls take consecutive counter values.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
    EXPECT_TRUE(fs::is_empty(tarnwick()));

    // A project that cannot be built fails the call and goes all the same.
    SinglePackageDeployRequest broken = request(DeployMode::AllOrNothing);
    // Source without `nameField` cannot be turned into a package, so the call fails before
    // reaching `sf` (still three calls), and its project folder is still removed.
    broken.rows[0].component.modify(
        [](ComponentDocument& document) { document.text = "<CustomObject/>"; });
    auto refused = deploy(broken, never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()),
              "Cannot create CustomObject 'Invoice__c': its source metadata has no nameField "
              "element.");
    EXPECT_TRUE(fs::is_empty(tarnwick()));
    EXPECT_EQ(sf.calls().size(), 3u);
}

TEST_F(DeployPortsTest, PermissionsThatMustTravelNeedTheSourceOrgFirst) {
    SinglePackageDeployRequest with_permissions = request(DeployMode::AllOrNothing);
    // Additive mode with an edit on an object asks for permission documents, which need a source
    // org.
    with_permissions.fls_mode = FlsMode::Additive;
    with_permissions.permission_edits.subjects.insert(PermissionSubject::object("Invoice__c"));
    // The source side names no org: nothing is listed, retrieved or deployed.
    auto refused = port()(with_permissions, never);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
    EXPECT_EQ(app_error_text(refused.error()),
              "This operation requires a Salesforce org endpoint.");
    EXPECT_TRUE(sf.calls().empty());
    // Preparation comes before project creation, so not even the `tarnwick` parent is made.
    EXPECT_FALSE(fs::exists(tarnwick())) << "no project is made for a call that stops early";
}

TEST_F(DeployPortsTest, ProjectFoldersAreNewPrivateFoldersInAPrivateParent) {
    const fs::path elsewhere = snapshots.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // A symbolic link in place of `tarnwick` must be refused without anything being written into
    // its target.
    fs::create_symlink(elsewhere, tarnwick());
    auto linked = create_single_package_project(workspace.path());
    ASSERT_FALSE(linked);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(tarnwick());

    // A folder an earlier process with the same id left behind is passed over, untouched.
    fs::create_directories(tarnwick());
    fs::permissions(tarnwick(), fs::perms::owner_all, fs::perm_options::replace);
    // The next counter value names a folder that already exists, so creation has to move on to the
    // next value and leave the stale file alone.
    const std::string taken = fmt::format("single-package-{}-{}", platform::current_process_id(),
                                          next_single_package_sequence());
    deploy_ports_write(tarnwick() / taken / "force-app/stale.txt", "stale");
    auto project = create_single_package_project(workspace.path());
    ASSERT_TRUE(project) << project.error();
    EXPECT_NE(project->project_folder.filename().string(), taken);
    EXPECT_EQ(deploy_ports_read(tarnwick() / taken / "force-app/stale.txt"), "stale");
    EXPECT_EQ(project->package_folder, project->project_folder / "force-app");
    const auto status = platform::status_no_follow(project->project_folder);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, platform::FileKind::Directory);
    // Only the permission bits are compared; the new project folder must be owner-only.
    EXPECT_EQ(status->permissions & 0777u, 0700u);
}

// The deploy judges the folder by the rule the comparison workspaces use: a folder of ours that
// others may read (0755) is accepted by both; one others may write into is refused with the folder
// and the reason.
TEST_F(DeployPortsTest, TheProjectParentIsJudgedAsTheWorkspacesJudgeIt) {
    fs::create_directories(tarnwick());
    fs::permissions(tarnwick(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    auto project = create_single_package_project(workspace.path());
    ASSERT_TRUE(project) << project.error();
    fs::permissions(tarnwick(), fs::perms::all, fs::perm_options::replace);
    auto refused = create_single_package_project(workspace.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The temporary deploy project could not be created: Plugin temp "
                               "parent " +
                                   tarnwick().string() +
                                   " is insecure: plugin temp parent must be writable only by "
                                   "its owner");
    fs::permissions(tarnwick(), fs::perms::owner_all, fs::perm_options::replace);
}

// The fake service records the time limit and folder it receives, then fails, so the test can
// check the 1860-second limit, the path built from "/work/space", the Operation kind, "prod" as
// the detail, and the single stage report.
TEST_F(DeployPortsTest, QuickDeployReportsItsStageAndNamesTheAlias) {
    std::chrono::nanoseconds seen_limit{};
    fs::path folder;
    const QuickDeployPort quick = make_quick_deploy_port(
        progress, gateway, "/work/space",
        [&](const CliGateway&, std::chrono::nanoseconds limit, std::string_view, std::string_view,
            const fs::path& working,
            const CancelCheck&) -> std::expected<QuickDeployAnswer, std::string> {
            seen_limit = limit;
            folder = working;
            return std::unexpected("Quick deploy failed: job expired.");
        });
    auto refused = quick("0Af000000000001", "prod", NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()), "Quick deploy failed: job expired.");
    EXPECT_EQ(refused.error().detail, "prod");
    EXPECT_EQ(seen_limit, std::chrono::seconds(1860));
    EXPECT_EQ(folder, fs::path("/work/space"));
    EXPECT_EQ(sink->stages, (std::vector<std::string>{"deployingPackage"}));
}

} // namespace
} // namespace wrenfold
