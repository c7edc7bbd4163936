// The metadata package step and the retry after Salesforce unexpected errors over the real
// single-package port adapter and the fake `sf`: the second `project deploy start` carries only
// the rows that failed with the generic text, as files in a project of their own.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/deploy/package_step.h"
#include "app/deploy/unexpected_error_retries.h"
#include "assembly/metadata_deploy_ports.h"
#include "cli/process_runner.h"
#include "support/deploy_answers.h"
#include "support/deploy_phase_fixture.h"
#include "support/fake_sf.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::Json;

// Tests the metadata package step and its retry after unexpected errors through the real
// single-package deploy port and a fake `sf`. The fixture writes Apex classes into a source
// project and builds matching comparison rows, and `app()` wires the package port over the
// workspace and the fake's gateway. The test deploys four classes, makes the first start fail
// three of them, two with this generic text, then runs the retry. It then compares the files the
// fake snapshotted for each start. A failure counts as generic here only when it carries this
// text.
constexpr std::string_view kPackageStepRetryGeneric =
    "An unexpected error occurred. Please include this ErrorId if you contact support: "
    "1234567-89 (-1015)";

// Reads the whole file in binary, so contents compare byte for byte.
std::string package_step_retry_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Maps each regular file under folder, keyed by its relative path with forward slashes, to its
// contents; directories are skipped, and the ordered map makes comparisons independent of
// directory order.
std::map<std::string, std::string> package_step_retry_tree_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] =
                package_step_retry_read(entry.path());
        }
    }
    return files;
}

class PackageStepRetryTest : public ::testing::Test {
protected:
    testing::FakeSf sf;
    testing::TempFolder workspace;
    testing::TempFolder source;
    testing::TempFolder snapshots;
    // Progress goes to a stage sink that no test checks.
    std::shared_ptr<ProgressReporter> progress =
        new_progress_reporter(std::make_shared<testing::StageSink>());
    std::shared_ptr<const CliGateway> gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    // Supplies the ports that app() doesn't replace.
    testing::RecordingTarget orgs;

    // An Apex class with its sidecar and body, as files of the source project.
    ComparisonRow apex_class(const std::string& name) {
        // create_directories does nothing once the folder exists, so later classes reuse it.
        const fs::path folder = source.path() / "force-app/main/default/classes";
        fs::create_directories(folder);
        const std::string sidecar = "<ApexClass/>\n";
        const std::string body = fmt::format("public class {} {{}}\n", name);
        // The temporary streams close at the end of each statement, so both files exist before the
        // row points at them.
        std::ofstream(folder / (name + ".cls-meta.xml"), std::ios::binary) << sidecar;
        std::ofstream(folder / (name + ".cls"), std::ios::binary) << body;
        ComparisonRow row = testing::deploy_row(MetadataType::ApexClass, name, sidecar);
        row.component.modify([&](ComponentDocument& document) {
            // Properties sized to the type's compared-property count; the document path points at
            // the sidecar and the code file at the class body.
            document.properties.resize(
                MetadataType::ApexClass.descriptor().compared_properties.size());
            document.path = folder / (name + ".cls-meta.xml");
            document.code_file = CodeFile{"classes/" + name + ".cls", 1, body};
        });
        return row;
    }

    App app() {
        AppPorts ports = orgs.ports();
        // Only the single-package deploy port is replaced, with both trailing collaborators null.
        ports.single_package_deploy =
            make_single_package_deploy_port(workspace.path(), progress, gateway, nullptr, nullptr);
        return App(std::move(ports));
    }
};

TEST_F(PackageStepRetryTest, TheSecondDeploySendsOnlyTheRowsThatFailedWithTheGenericText) {
    const Json first_failures =
        Json::array({testing::sf_component_failure("ApexClass", "Alpha", "classes/Alpha.cls",
                                                   std::string(kPackageStepRetryGeneric)),
                     testing::sf_component_failure("ApexClass", "Beta", "classes/Beta.cls",
                                                   std::string(kPackageStepRetryGeneric)),
                     testing::sf_component_failure("ApexClass", "Gamma", "classes/Gamma.cls",
                                                   "Variable does not exist: missingField")});
    Json first = testing::sf_deploy_result(false, first_failures);
    first["status"] = "Failed";
    first["rollbackOnError"] = false;
    // "times 1" limits this rule to the first start, so the second start falls through to the next
    // rule; both snapshot to "sent", and the second snapshot lands in "sent.1".
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"times", 1},
                     {"snapshot_source_dir", (snapshots.path() / "sent").string()},
                     {"json", testing::sf_deploy_envelope(first, 1)},
                     {"exit", 1}});
    // The retry's answer reports two components deployed, matching Alpha and Beta.
    Json second = testing::sf_deploy_result(true);
    second["numberComponentsDeployed"] = 2;
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"snapshot_source_dir", (snapshots.path() / "sent").string()},
                     {"json", testing::sf_deploy_envelope(second, 0)}});

    const auto comparison = testing::org_comparison();
    const std::vector<ComparisonRow> rows = {apex_class("Alpha"), apex_class("Beta"),
                                             apex_class("Gamma"), apex_class("Delta")};
    const App deploy_app = app();
    NeverCancelled never;
    auto step = deploy_metadata_package(deploy_app, *comparison, rows, rows, {}, FlsMode::None,
                                        std::nullopt, DeployMode::BestEffort, std::nullopt, never);
    ASSERT_TRUE(step) << app_error_text(step.error());
    // The package counts as deployed even though three components failed.
    ASSERT_TRUE(step->outcome.package_deployed);
    std::map<std::string, std::string> first_messages;
    FailureMessages messages;
    // Messages are kept by name for the checks and by outcome key for the retry, which reads
    // failure texts from messages.
    for (const ComponentOutcomeRow& row : step->outcome.rows) {
        first_messages[row.name] = row.message;
        messages[outcome_key(row)] = row.message;
    }
    EXPECT_NE(first_messages["Alpha"].find("An unexpected error occurred."), std::string::npos);
    EXPECT_NE(first_messages["Gamma"].find("Variable does not exist"), std::string::npos);

    // Two components are resent: Alpha and Beta carry the generic text, Gamma has a specific
    // reason, and Delta never failed.
    const std::size_t sent =
        retry_without_failed_components(deploy_app, *comparison, step->prepared, step->outcome,
                                        DeployMode::BestEffort, messages, never);
    EXPECT_EQ(sent, 2u);

    const std::vector<testing::FakeSfCall> calls = sf.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const testing::FakeSfCall& call : calls) {
        ASSERT_GE(call.argv.size(), 3u);
        EXPECT_EQ(call.argv[0], "project");
        EXPECT_EQ(call.argv[2], "start");
    }
    // The second package holds only Alpha and Beta, sidecar and body each, with paths starting at
    // main/default.
    const std::map<std::string, std::string> retried =
        package_step_retry_tree_of(snapshots.path() / "sent.1");
    EXPECT_EQ(retried, (std::map<std::string, std::string>{
                           {"main/default/classes/Alpha.cls", "public class Alpha {}\n"},
                           {"main/default/classes/Alpha.cls-meta.xml", "<ApexClass/>\n"},
                           {"main/default/classes/Beta.cls", "public class Beta {}\n"},
                           {"main/default/classes/Beta.cls-meta.xml", "<ApexClass/>\n"}}));
    // Four classes at two files each give eight.
    EXPECT_EQ(package_step_retry_tree_of(snapshots.path() / "sent").size(),
              8u); // the first package held all four

    // The retry updated step->outcome.rows in place; these pointers hold as long as the rows
    // aren't changed.
    std::map<std::string, const ComponentOutcomeRow*> lines;
    for (const ComponentOutcomeRow& row : step->outcome.rows) {
        lines[row.name] = &row;
    }
    // Retried rows turn Succeeded with a note appended, while Gamma keeps Failed and its first
    // message.
    EXPECT_EQ(lines["Alpha"]->status, OutcomeStatus::Succeeded);
    EXPECT_TRUE(lines["Alpha"]->message.ends_with(
        "Retried without the components the target gave a specific reason for, after Salesforce "
        "unexpected error."))
        << lines["Alpha"]->message;
    EXPECT_EQ(lines["Beta"]->status, OutcomeStatus::Succeeded);
    EXPECT_EQ(lines["Gamma"]->status, OutcomeStatus::Failed);
    EXPECT_EQ(lines["Gamma"]->message, first_messages["Gamma"]);
}

} // namespace
} // namespace wrenfold
