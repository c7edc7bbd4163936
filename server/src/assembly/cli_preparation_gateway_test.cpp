/*
 * Exercises CliPreparationGateway against a queued CLI runner, an in-memory log sink, a stage sink
 * and scripted record services that note the time limits, folders and deployer settings the
 * gateway hands them. Each test builds a gateway over a fresh temporary workspace root. services()
 * closes over the fixture, so the bodies, the count failure and the seen list can change between
 * calls on the same gateway. The tests cover the CLI time limits, keeping secret values out of
 * failure texts and logs, cancellations keeping their kind, creating and removing private
 * workspaces under the "tarnwick" folder, stage reporting, and how the key field deploy's failure
 * detail is chosen.
 */
#include "assembly/cli_preparation_gateway.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "assembly/port_errors.h"
#include "logging/memory_log_sink.h"
#include "metadata/retrieval/workspace.h"
#include "support/catalogue_fixture.h"
#include "support/deploy_answers.h"
#include "support/queued_runner.h"
#include "support/stage_sink.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::Json;

// The marker planted in failure texts. A test fails if it shows up in a returned error or in any
// log line.
constexpr std::string_view kPlanted = "AQplantedsecretvalue";

// A failure message in which the marker sits as the value of an accessToken pair, so redaction has
// a value to replace.
std::string planted_message() {
    return R"(Session invalid: "accessToken":"00D000000000001!AQplantedsecretvalue")";
}

// Collects every logged line that contains text, by plain substring match. The result is empty
// when no line does.
std::vector<std::string> log_lines_with(const MemoryLogSink& sink, std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& line : sink.lines()) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Counts log lines whose JSON "event" is "failure". Lines without an event default to "" and count
// as none. Each sink line must parse as JSON, or Json::parse throws.
std::size_t failure_records(const MemoryLogSink& sink) {
    std::size_t count = 0;
    for (const std::string& line : sink.lines()) {
        count += Json::parse(line).value("event", "") == "failure" ? 1 : 0;
    }
    return count;
}

// What the services saw of the gateway: the limits, the folders and the deployer.
struct SeenCall {
    // Stays zero when the service gets no OrgCommandContext, as in the deploy.
    std::chrono::nanoseconds command_timeout{};
    std::chrono::nanoseconds bulk_timeout{};
    fs::path folder;
    // Taken while the service runs, so it shows the workspace existed during the call, not after
    // it.
    bool folder_existed = false;
    // Set only when the deployer handed over is a DeployRequestSettings.
    std::optional<DeployOptions> deploy_options;
};

class CliPreparationGatewayTest : public ::testing::Test {
protected:
    testing::TempFolder workspace_root;
    // Answers CLI calls in the order they were queued with then(), and records each call's command
    // and timeout.
    std::shared_ptr<testing::QueuedRunner> runner = std::make_shared<testing::QueuedRunner>();
    std::shared_ptr<MemoryLogSink> log_sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionLogger> logger = new_session_logger(log_sink, LogLevel::Standard);
    std::shared_ptr<const CliGateway> cli =
        std::make_shared<const CliGateway>("sf", runner, logger, nullptr);
    std::shared_ptr<testing::StageSink> stages = std::make_shared<testing::StageSink>();
    std::shared_ptr<ProgressReporter> progress = new_progress_reporter(stages);
    NeverCancelled never;
    // One entry per service call, in call order. describe_object and list_profiles do not go
    // through the services, so they add nothing.
    std::vector<SeenCall> seen;
    // Counts only deploy and fill service calls. It proves that neither runs when the workspace
    // cannot be prepared.
    int service_calls = 0;
    // What the deploy and the fill do inside their workspace, and give back.
    std::function<std::expected<void, std::string>(MetadataDeployer&, const fs::path&,
                                                   const CancelCheck&)>
        deploy_body = [](MetadataDeployer&, const fs::path&,
                         const CancelCheck&) -> std::expected<void, std::string> { return {}; };
    // The default fill outcome is two records filled.
    std::function<ExternalIdFillOutcome(const fs::path&)> fill_body = [](const fs::path&) {
        return ExternalIdFillOutcome{ExternalIdFillOutcome::Filled{2}};
    };
    // When set, the count service returns this error, but only after its CLI call succeeded.
    std::optional<RestError> count_failure;

    // Builds the four services fresh on each call. They capture this, so the fixture must outlive
    // any gateway built from them.
    PreparationServices services() {
        return PreparationServices{
            [this](const OrgCommandContext& context, std::string_view alias,
                   std::string_view object_name, std::optional<std::string_view> key_field,
                   const CancelCheck& cancel) -> std::expected<std::uint32_t, RestError> {
                // The count keeps only the limits it got; the folder and deploy options stay
                // empty.
                seen.push_back({context.command_timeout, context.bulk_timeout, {}, false, {}});
                const std::vector<std::string> query{
                    "data",
                    "query",
                    "--query",
                    fmt::format("SELECT COUNT() FROM {}{}", object_name,
                                key_field ? fmt::format(" WHERE {} = null", *key_field) : ""),
                    "--target-org",
                    std::string(alias)};
                // The count runs its query through the gateway's CLI gateway with the command
                // limit, so the runner records that limit. A CLI failure is returned before
                // count_failure is looked at.
                auto output = context.gateway.run_sf_command(query, std::nullopt,
                                                             context.command_timeout, cancel);
                if (!output) {
                    return std::unexpected(RestError::cli(output.error()));
                }
                if (count_failure) {
                    return std::unexpected(*count_failure);
                }
                return 7u;
            },
            [this](const OrgCommandContext& context, std::string_view, std::string_view,
                   std::string_view,
                   const CancelCheck&) -> std::expected<std::vector<std::string>, RestError> {
                // The query never reaches the runner and always answers with a CLI cancellation,
                // which lets the tests see whether the gateway keeps that kind.
                seen.push_back({context.command_timeout, context.bulk_timeout, {}, false, {}});
                return std::unexpected(
                    RestError::cli(CliCancelled{"Salesforce CLI was cancelled."}));
            },
            [this](MetadataDeployer& deployer, const fs::path& root, std::string_view,
                   std::span<const std::string>, const std::optional<std::string>&,
                   std::string_view api_version,
                   const CancelCheck& cancel) -> std::expected<void, std::string> {
                ++service_calls;
                EXPECT_EQ(api_version, "65.0");
                // Null when the deployer is some other MetadataDeployer, which leaves
                // deploy_options empty.
                const auto* settings = dynamic_cast<DeployRequestSettings*>(&deployer);
                seen.push_back({{},
                                {},
                                root,
                                fs::is_directory(root),
                                settings ? std::optional(settings->options()) : std::nullopt});
                // The test's body decides what the deploy does inside the workspace and what it
                // returns.
                return deploy_body(deployer, root, cancel);
            },
            [this](const OrgCommandContext& context, std::string_view, std::string_view,
                   std::string_view, std::span<const std::string>, const fs::path& folder,
                   const CancelCheck&) -> ExternalIdFillOutcome {
                ++service_calls;
                seen.push_back({context.command_timeout,
                                context.bulk_timeout,
                                folder,
                                fs::is_directory(folder),
                                {}});
                // The folder and its existence are recorded before the body runs, so a body that
                // moves the folder does not change what was seen.
                return fill_body(folder);
            }};
    }

    // Builds a gateway over folder with the fixture's CLI gateway, progress reporter, logger and
    // services.
    CliPreparationGateway gateway(std::string folder) {
        return CliPreparationGateway(std::move(folder), cli, progress, logger, services());
    }
    CliPreparationGateway gateway() { return gateway(workspace_root.path().string()); }

    // The parent folder in which the gateway is expected to make its workspaces.
    fs::path tarnwick() const { return workspace_root.path() / "tarnwick"; }
    // True both when the folder was never made and when every workspace in it was removed.
    bool tarnwick_is_empty() const { return !fs::exists(tarnwick()) || fs::is_empty(tarnwick()); }
};

// Five CLI answers are queued in the order the calls use them: one for describe, one for the
// count, three for list_profiles. The query and fill services make no CLI call, so five runner
// calls and three seen service calls are expected.
TEST_F(CliPreparationGatewayTest, RecordCallsWaitTwoMinutesAndOnlyTheBulkJobLonger) {
    runner
        ->then(
            R"({"status":0,"result":{"name":"Product2","fields":[{"name":"Name","type":"string"}]}})")
        .then(R"({"status":0,"result":{"records":[],"totalSize":7,"done":true}})")
        .then(R"({"status":0,"result":{"nonScratchOrgs":[{"alias":"src","username":"a@b.c",)"
              R"("orgId":"00D000000000001AAA"}]}})")
        .then(R"({"status":0,"result":{"records":[{"ProfileId":"00e000000000001AAA"}],)"
              R"("totalSize":1,"done":true}})")
        .then(R"({"status":0,"result":[{"fullName":"Admin","id":"00e000000000001AAA"}]})");
    const auto preparation = gateway();
    auto described = preparation.describe_object("src", "Product2", never);
    ASSERT_TRUE(described && described->has_value());
    auto counted = preparation.count_records("src", "Product2", "TarnwickExternalId__c", never);
    ASSERT_TRUE(counted) << counted.error().text();
    EXPECT_EQ(*counted, 7u);
    auto profile = preparation.list_profiles("src", never);
    ASSERT_TRUE(profile) << profile.error().text();
    // The expected name is the listed profile whose id matches the queried ProfileId.
    EXPECT_EQ(*profile, std::optional<std::string>("Admin"));
    (void)preparation.query_records("src", "Product2", "TarnwickExternalId__c", never);
    (void)preparation.fill_external_ids("src", "Product2", "TarnwickExternalId__c",
                                        std::vector<std::string>{"01t000000000001AAA"}, never);

    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].command,
              (std::vector<std::string>{"sf", "sobject", "describe", "--sobject", "Product2",
                                        "--target-org", "src", "--json"}));
    // Index 4 holds the query text because "sf" is prepended to the service's command. A key field
    // was given, so the WHERE clause is present.
    EXPECT_EQ(calls[1].command.at(4),
              "SELECT COUNT() FROM Product2 WHERE TarnwickExternalId__c = null");
    // Every CLI call gets the 120 s limit, including the three made for list_profiles. The 660 s
    // bulk limit reaches the services only through the context.
    for (const auto& call : calls) {
        EXPECT_EQ(call.timeout, std::chrono::seconds(120)) << call.command.at(1);
    }
    ASSERT_EQ(seen.size(), 3u);
    for (const SeenCall& call : seen) {
        EXPECT_EQ(call.command_timeout, std::chrono::seconds(120));
        EXPECT_EQ(call.bulk_timeout, std::chrono::seconds(660));
    }
}

// The runner holds only the describe failure. count_failure makes the count service answer with
// the planted message.
TEST_F(CliPreparationGatewayTest, FailureTextsLeaveWithoutSecretsAndACancelStaysOne) {
    runner->then(testing::sf_failure("INVALID_SESSION_ID", planted_message(), 1, "Describe").dump(),
                 1);
    const auto preparation = gateway();
    count_failure = RestError::message(planted_message());
    auto described = preparation.describe_object("src", "Product2", never);
    ASSERT_FALSE(described);
    auto counted = preparation.count_records("src", "Product2", std::nullopt, never);
    ASSERT_FALSE(counted);
    // Only the value after accessToken is replaced; the rest of the message stays word for word.
    EXPECT_EQ(counted.error().text(), R"(Session invalid: "accessToken":"[REDACTED]")");
    // Both the CLI-born describe failure and the service's failure come back as plain message
    // errors without the marker.
    for (const RestError* error : {&described.error(), &counted.error()}) {
        EXPECT_EQ(error->text().find(kPlanted), std::string::npos) << error->text();
        EXPECT_EQ(error->kind(), RestError::Kind::Message);
    }
    // The logger must not have written the marker either.
    EXPECT_TRUE(log_lines_with(*log_sink, kPlanted).empty());

    // A cancelled query stays a cancellation (of the CLI's own kind), not a failure text.
    auto queried = preparation.query_records("src", "Product2", "TarnwickExternalId__c", never);
    // The query service's CLI cancellation must stay a CliError of kind Cancelled, and the app
    // error mapping must see it as a cancellation.
    ASSERT_FALSE(queried);
    ASSERT_NE(queried.error().cli_error(), nullptr);
    EXPECT_EQ(queried.error().cli_error()->kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(app_error_from_rest_error(queried.error()).kind, ErrorKind::Cancelled);

    // This check is already cancelled: describe and list_profiles must report a cancellation, not
    // a failure.
    testing::CancelWhen cancelled([] { return true; });
    auto profiles_cancelled = preparation.list_profiles("src", cancelled);
    ASSERT_FALSE(profiles_cancelled);
    EXPECT_EQ(app_error_from_rest_error(profiles_cancelled.error()).kind, ErrorKind::Cancelled);
    auto describe_cancelled = preparation.describe_object("src", "Product2", cancelled);
    ASSERT_FALSE(describe_cancelled);
    EXPECT_EQ(app_error_from_rest_error(describe_cancelled.error()).kind, ErrorKind::Cancelled);
}

// The body reads the project file the gateway wrote before calling the service. It then deploys
// through the deployer it was given, which consumes the queued deploy answer.
TEST_F(CliPreparationGatewayTest, TheKeyFieldDeploysFromAPrivateWorkspaceThatIsGoneAfterwards) {
    runner->then(testing::sf_deploy_envelope(testing::sf_deploy_result(true), 0).dump());
    std::string project_file;
    deploy_body = [&](MetadataDeployer& deployer, const fs::path& root,
                      const CancelCheck& cancel) -> std::expected<void, std::string> {
        // The project file sits under source-project inside the workspace root.
        std::ifstream project(root / "source-project" / "sfdx-project.json");
        project_file.assign(std::istreambuf_iterator<char>(project), {});
        fs::create_directories(root / "force-app");
        auto answer =
            deployer.deploy_metadata(root / "force-app", root, "tgt",
                                     {{"CustomField", "Product2.TarnwickExternalId__c"}}, cancel);
        if (!answer) {
            return std::unexpected(answer.error().message);
        }
        return {};
    };
    const auto preparation = gateway();
    const std::vector<std::string> objects{"Product2"};
    ASSERT_TRUE(preparation.deploy_key_field("tgt", objects, std::string("Admin"), never));
    ASSERT_EQ(seen.size(), 1u);
    // The workspace is a "tarnwick-" folder directly under the tarnwick folder of the workspace
    // root.
    EXPECT_EQ(seen[0].folder.parent_path(), tarnwick());
    EXPECT_TRUE(seen[0].folder.filename().string().starts_with("tarnwick-"));
    EXPECT_TRUE(seen[0].folder_existed);
    // The workspace was prepared with the fixed API version 65.0.
    EXPECT_NE(project_file.find(R"("sourceApiVersion": "65.0")"), std::string::npos)
        << project_file;
    // The workspace is gone once the call returns.
    EXPECT_FALSE(fs::exists(seen[0].folder));
    ASSERT_TRUE(seen[0].deploy_options);
    // 1860 seconds is 31 minutes, one minute more than the CLI command's --wait of 30 minutes.
    // Tests are not run.
    EXPECT_EQ(seen[0].deploy_options->timeout, std::chrono::seconds(1860));
    EXPECT_FALSE(seen[0].deploy_options->tests);
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].timeout, std::chrono::seconds(1860));
    EXPECT_EQ(calls[0].command,
              (std::vector<std::string>{"sf", "project", "deploy", "start", "--source-dir",
                                        (seen[0].folder / "force-app").string(), "--target-org",
                                        "tgt", "--wait", "30", "--json"}));
    // No other workspace is left in the parent folder.
    EXPECT_TRUE(tarnwick_is_empty());
}

// The same gateway runs each case, and every body leaves files in its workspace. After success,
// nothing to fill, a failure and a cancellation alike, the workspace must be gone and the outcome
// passed back unchanged.
TEST_F(CliPreparationGatewayTest, TheWorkspaceGoesWhateverTheDeployOrFillGave) {
    struct Case {
        const char* name;
        std::expected<void, std::string> deployed;
        ExternalIdFillOutcome filled;
    };
    const Case cases[] = {
        {"success", {}, {ExternalIdFillOutcome::Filled{3}}},
        {"nothing to fill", {}, {ExternalIdFillOutcome::NothingToFill{}}},
        {"failure",
         std::unexpected(std::string("The org refused the field.")),
         {ExternalIdFillOutcome::FillFailed{"The external ID could not be filled in."}}},
        {"cancellation",
         std::unexpected(std::string("Salesforce metadata deployment was cancelled.")),
         {ExternalIdFillOutcome::FillCancelled{"Salesforce CLI was cancelled."}}},
    };
    const auto preparation = gateway();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that each case sees exactly its own deploy and fill.
        seen.clear();
        deploy_body = [&](MetadataDeployer&, const fs::path& root, const CancelCheck&) {
            fs::create_directories(root / "force-app" / "objects");
            return c.deployed;
        };
        fill_body = [&](const fs::path& folder) {
            std::ofstream(folder / "Product2-keys.csv") << "Id,TarnwickExternalId__c\n";
            return c.filled;
        };
        EXPECT_EQ(preparation.deploy_key_field("tgt", std::vector<std::string>{"Product2"},
                                               std::nullopt, never),
                  c.deployed);
        EXPECT_EQ(preparation.fill_external_ids("tgt", "Product2", "TarnwickExternalId__c",
                                                std::vector<std::string>{"01t000000000001AAA"},
                                                never),
                  c.filled);
        ASSERT_EQ(seen.size(), 2u);
        // The deploy and the fill each get their own workspace.
        EXPECT_NE(seen[0].folder, seen[1].folder);
        EXPECT_EQ(seen[1].folder.parent_path(), tarnwick());
        EXPECT_TRUE(tarnwick_is_empty());
    }
    // No case logs a failure record, since every workspace was removed.
    EXPECT_EQ(failure_records(*log_sink), 0u);
}

// The workspace folder's parents do not exist. The expected text comes from the workspace helpers
// themselves, and the gateway must return it from both calls.
TEST_F(CliPreparationGatewayTest, AWorkspaceThatCannotBePreparedIsTheAnswerAndNothingRuns) {
    const std::string missing = (workspace_root.path() / "gone" / "deeper").string();
    auto settings = workspace_settings_for(missing);
    ASSERT_TRUE(settings);
    auto expected = prepare_workspace(*settings, "65.0");
    ASSERT_FALSE(expected);
    const std::string text = format_workspace_error(expected.error());

    const auto preparation = gateway(missing);
    auto deployed = preparation.deploy_key_field("tgt", std::vector<std::string>{"Product2"},
                                                 std::nullopt, never);
    ASSERT_FALSE(deployed);
    EXPECT_EQ(deployed.error(), text);
    EXPECT_EQ(preparation.fill_external_ids("tgt", "Product2", "TarnwickExternalId__c",
                                            std::vector<std::string>{"01t000000000001AAA"}, never),
              (ExternalIdFillOutcome{ExternalIdFillOutcome::FillFailed{text}}));
    // Neither a service nor the CLI runs when the workspace could not be made.
    EXPECT_EQ(service_calls, 0);
    EXPECT_TRUE(runner->calls().empty());
}

// The org has taken the change when the removal fails: the success stands, the workspace left
// behind is logged once. After a failed change only the change's own failure is given.
TEST_F(CliPreparationGatewayTest, AWorkspaceThatCannotBeRemovedAfterASuccessIsLoggedOnly) {
    // Holds both the moved-aside folder and the new one at the old path, so both can be removed at
    // the end.
    std::vector<fs::path> moved;
    // Swapping the root for another folder makes the identity check refuse the removal.
    auto swap_root = [&](const fs::path& root) {
        // The real workspace is renamed away and an empty folder takes its path.
        const fs::path aside = root.string() + "-aside";
        fs::rename(root, aside);
        fs::create_directory(root);
        moved.push_back(aside);
        moved.push_back(root);
    };
    deploy_body = [&](MetadataDeployer&, const fs::path& root,
                      const CancelCheck&) -> std::expected<void, std::string> {
        swap_root(root);
        return {};
    };
    fill_body = [&](const fs::path& folder) {
        swap_root(folder);
        return ExternalIdFillOutcome{ExternalIdFillOutcome::Filled{1}};
    };
    const auto preparation = gateway();
    // Both calls still succeed, because the org has already taken the change.
    EXPECT_TRUE(preparation.deploy_key_field("tgt", std::vector<std::string>{"Product2"},
                                             std::nullopt, never));
    EXPECT_EQ(preparation.fill_external_ids("tgt", "Product2", "TarnwickExternalId__c",
                                            std::vector<std::string>{"01t000000000001AAA"}, never),
              (ExternalIdFillOutcome{ExternalIdFillOutcome::Filled{1}}));
    // One failure record for each of the two workspaces that could not be removed.
    EXPECT_EQ(failure_records(*log_sink), 2u);

    // After a failed fill, the leftover workspace adds no record. Only the fill's own failure
    // comes back.
    fill_body = [&](const fs::path& folder) {
        swap_root(folder);
        return ExternalIdFillOutcome{ExternalIdFillOutcome::FillFailed{"The bulk job failed."}};
    };
    EXPECT_EQ(preparation.fill_external_ids("tgt", "Product2", "TarnwickExternalId__c",
                                            std::vector<std::string>{"01t000000000001AAA"}, never),
              (ExternalIdFillOutcome{ExternalIdFillOutcome::FillFailed{"The bulk job failed."}}));
    EXPECT_EQ(failure_records(*log_sink), 2u);
    // The test removes both folders of each swap itself, since the gateway refused to.
    for (const fs::path& folder : moved) {
        fs::remove_all(folder);
    }
}

// Stages reported before set_operation_id are dropped. Afterwards each is written as its name,
// followed by ":" and the detail when one is given; the counts do not appear in the sink line.
TEST_F(CliPreparationGatewayTest, StagesAreReportedOnlyInsideAnOperation) {
    const auto preparation = gateway();
    preparation.report_stage(ProgressStage::CountingUnkeyedRecords, 1, 4, std::nullopt);
    EXPECT_TRUE(stages->stages.empty());
    progress->set_operation_id(9);
    preparation.report_stage(ProgressStage::CountingUnkeyedRecords, 1, 4, std::nullopt);
    preparation.report_stage(ProgressStage::CreatingExternalIdField, std::nullopt, std::nullopt,
                             "tgt");
    EXPECT_EQ(stages->stages,
              (std::vector<std::string>{"countingUnkeyedRecords", "creatingExternalIdField:tgt"}));
    // A gateway with a null progress reporter drops the stage, so the sink keeps its two entries.
    CliPreparationGateway(workspace_root.path().string(), cli, nullptr, nullptr, services())
        .report_stage(ProgressStage::FillingExternalId, 1, 2, "Product2");
    EXPECT_EQ(stages->stages.size(), 2u);
}

// Answers every deploy with one scripted result.
class KeyFieldAnswerDeployer final : public MetadataDeployer {
public:
    explicit KeyFieldAnswerDeployer(DeployAnswer answer) : answer_(std::move(answer)) {}
    DeployAnswer deploy_metadata(const fs::path&, const fs::path&, std::string_view,
                                 const DeployComponents&, const CancelCheck&) override {
        return answer_;
    }
    // The deployer gives no test counts, summary or deployed count; only the deploy answer matters
    // here.
    std::optional<TestsSummary> test_counts() const override { return std::nullopt; }
    std::optional<std::string> test_failure_summary() const override { return std::nullopt; }
    std::optional<std::uint64_t> components_deployed() const override { return std::nullopt; }

private:
    DeployAnswer answer_;
};

// Succeeded gives success. A rejection with a component failure gives that failure's problem,
// spaces kept. A rejection without components gives its summary "Deploy failed.". ComponentsFailed
// gives the first problem rather than "2 failed". A gateway error gives its own message.
TEST_F(CliPreparationGatewayTest, TheKeyFieldDeployDetailIsTheFirstComponentProblemElseTheSummary) {
    const ComponentFailure duplicate{"CustomField", "Product2.TarnwickExternalId__c",
                                     "  duplicate value  "};
    struct Case {
        DeployAnswer answer;
        std::expected<void, std::string> detail;
    };
    const std::vector<Case> cases{
        {DeployResult{DeployResult::Succeeded{"0Af", false}}, {}},
        {DeployResult{DeployResult::Rejected{"Deploy failed.", {duplicate}}},
         std::unexpected(std::string("  duplicate value  "))},
        {DeployResult{DeployResult::Rejected{"Deploy failed.", {}}},
         std::unexpected(std::string("Deploy failed."))},
        {DeployResult{DeployResult::ComponentsFailed{{duplicate}, "2 failed", false}},
         std::unexpected(std::string("  duplicate value  "))},
        {std::unexpected(DeployGatewayError{"The deploy timed out."}),
         std::unexpected(std::string("The deploy timed out."))}};
    for (const Case& c : cases) {
        // A fresh deployer per case, holding that case's answer.
        KeyFieldAnswerDeployer deployer(c.answer);
        // This deployer ignores the paths, alias and components, so only the answer decides the
        // result.
        EXPECT_EQ(deploy_key_field_package(deployer, "/p/force-app", "/p", "dev",
                                           {{"Profile", "Admin"}}, never),
                  c.detail);
    }
}

} // namespace
} // namespace wrenfold
