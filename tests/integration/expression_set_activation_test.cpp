// The version status rewrite and the activation after the deploy over the real expression set
// version ports and the fake `sf`: an Active version the target already runs another version for
// goes Inactive, and afterwards the target's active version is deactivated before the deployed
// one is activated, each by one PATCH of its record.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/deploy/version_activation.h"
#include "app/deploy/version_status_rewrite.h"
#include "assembly/record_ports.h"
#include "cli/process_runner.h"
#include "support/deploy_phase_fixture.h"
#include "support/expression_set_fixture.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using testing::Json;

// Runs the version status rewrite and the activation after deploy against a fake `sf` through the
// real listing and activation ports, once for each recorded CLI version. A query rule returns the
// set's version records, and PATCH rules answer each version's record path. The rewrite runs
// before deploy: it turns an Active document Inactive and records the version the target already
// runs. Activation then uses that record to deactivate the running version and activate the
// deployed one. The second test checks that a failing PATCH whose error text holds a session id
// yields a row message without it.
constexpr std::string_view kDeployed = "0kX000000000001AAA";
constexpr std::string_view kRunning = "0kX000000000003AAA";

// A query record shaped as the CLI returns it: attributes with type and url, then Id, ApiName and
// IsActive.
Json version(std::string_view id, std::string_view api_name, bool active) {
    return Json{
        {"attributes",
         {{"type", "ExpressionSetVersion"},
          {"url", fmt::format("/services/data/v62.0/sobjects/ExpressionSetVersion/{}", id)}}},
        {"Id", id},
        {"ApiName", api_name},
        {"IsActive", active}};
}

// The record path that PATCH rules match on and that the test compares with argv[3].
std::string patch_path(std::string_view id) {
    return fmt::format("/services/data/v62.0/sobjects/ExpressionSetVersion/{}", id);
}

// Against both recorded CLI versions of the fake.
class ExpressionSetActivation : public ::testing::TestWithParam<std::string> {};

TEST_P(ExpressionSetActivation, TheRunningVersionIsDeactivatedBeforeTheDeployedOneIsActivated) {
    testing::FakeSf sf;
    // The fake imitates the recorded CLI version given by the suite parameter.
    sf.cli_version(GetParam());
    const Json records = Json::array(
        {version(kDeployed, "Pricing_V1", false), version(kRunning, "Pricing_V3", true)});
    // Only a query containing the set's ApiName filter matches this rule.
    sf.add_rule(Json{{"args_prefix", {"data", "query"}},
                     {"args_containing", {"ExpressionSet.ApiName = 'Pricing'"}},
                     {"json", testing::sf_success(
                                  Json{{"records", records}, {"totalSize", 2}, {"done", true}})}});
    // One PATCH rule per record, each answering 204 with an empty body.
    for (const std::string_view id : {kRunning, kDeployed}) {
        sf.add_rule(
            Json{{"args_prefix", {"api", "request", "rest", patch_path(id), "--method", "PATCH"}},
                 {"json", testing::sf_success(Json{
                              {"statusCode", 204}, {"headers", Json::object()}, {"body", ""}})}});
    }
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    // Only the two version ports are supplied; every other port stays default.
    const App app =
        App(AppPorts{})
            .with_expression_set_versions(make_expression_set_version_listing_port(gateway),
                                          make_expression_set_version_activation_port(gateway));
    auto comparison = testing::org_comparison();
    comparison->target_classification = OrgProductionStatus::NotProduction;

    // One Add row for Pricing_V1 whose document says Active, while the records show Pricing_V3
    // active in the target.
    std::vector<ComparisonRow> rows = {
        testing::deploy_row(testing::version_type(), "Pricing_V1",
                            testing::version_document("Pricing", "Active"), RowChange::Add)};
    const NeverCancelled never;
    const auto rewrite =
        rewrite_version_statuses(app, *comparison, rows, DeployMode::BestEffort, never);
    ASSERT_TRUE(rewrite) << app_error_text(rewrite.error());
    ASSERT_EQ(rewrite->rewritten.size(), 1u);
    // The row's document itself is rewritten in place to Inactive.
    EXPECT_EQ(rows[0].component->text, testing::version_document("Pricing", "Inactive"));

    // The package deployed the version inactive.
    std::vector<ComponentOutcomeRow> results = {testing::outcome_of(rows[0], "")};
    // The outcome row carries an empty message, and activation fills it in.
    activate_rewritten_versions(app, *comparison, rewrite->rewritten, results,
                                DeployMode::BestEffort, never);
    EXPECT_EQ(results[0].message, "Activated in the target; Pricing_V3 deactivated.");

    const auto calls = sf.calls();
    // Two queries come before any PATCH, then the two PATCHes.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].argv[0], "data");
    EXPECT_EQ(calls[1].argv[0], "data");
    const std::vector<std::pair<std::string_view, std::string>> patches = {
        {kRunning, R"({"IsActive":false})"}, {kDeployed, R"({"IsActive":true})"}};
    // The running version is set false first and the deployed one true second; argv positions 3,
    // 5, 8 and 9 hold the path, method, target-org flag and its value.
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const testing::FakeSfCall& call = calls[2 + i];
        ASSERT_GE(call.argv.size(), 10u);
        EXPECT_EQ(call.argv[3], patch_path(patches[i].first));
        EXPECT_EQ(call.argv[5], "PATCH");
        EXPECT_EQ(call.argv[8], "--target-org");
        EXPECT_EQ(call.argv[9], "tgt@example.com");
        // Each PATCH sends exactly one body, the IsActive JSON.
        EXPECT_EQ(call.bodies, std::vector<std::string>{patches[i].second});
    }
}

// Only the deployed version is listed, and its PATCH fails with an error text that carries a
// session token twice.
TEST_P(ExpressionSetActivation, ASessionIdInTheCliFailureReachesNoRow) {
    testing::FakeSf sf;
    sf.cli_version(GetParam());
    const Json records = Json::array({version(kDeployed, "Pricing_V1", false)});
    sf.add_rule(Json{{"args_prefix", {"data", "query"}},
                     {"json", testing::sf_success(
                                  Json{{"records", records}, {"totalSize", 1}, {"done", true}})}});
    sf.add_rule(Json{{"args_prefix", {"api", "request", "rest", patch_path(kDeployed)}},
                     {"json", testing::sf_failure("INVALID_SESSION_ID",
                                                  "Session 00D000000000002!AQ8secretToken expired "
                                                  "for Bearer 00D000000000002!AQ8secretToken",
                                                  1, "Rest")},
                     {"exit", 1}});
    auto gateway = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    const App app =
        App(AppPorts{})
            .with_expression_set_versions(make_expression_set_version_listing_port(gateway),
                                          make_expression_set_version_activation_port(gateway));
    auto comparison = testing::org_comparison();
    comparison->target_classification = OrgProductionStatus::NotProduction;
    // The rewritten version is built directly, so no rewrite runs in this test.
    const std::vector<RewrittenVersion> versions = {
        {{testing::version_type(), "Pricing_V1"}, "Pricing", "Pricing_V1", "Pricing_V3"}};
    // The deploy reported the version Succeeded with no message.
    std::vector<ComponentOutcomeRow> results = {{"Pricing_V1", testing::version_type(), "",
                                                 OutcomeOperation::Add, OutcomeStatus::Succeeded}};
    activate_rewritten_versions(app, *comparison, versions, results, DeployMode::BestEffort,
                                NeverCancelled());
    // An activation failure is reported in the row's message, not returned as an error.
    EXPECT_TRUE(results[0].message.starts_with("Activation failed: Pricing_V1 could not be "
                                               "activated ("))
        << results[0].message;
    EXPECT_EQ(results[0].message.find("AQ8secretToken"), std::string::npos) << results[0].message;
    // Only the query and the failed PATCH are sent.
    EXPECT_EQ(sf.calls().size(), 2u);
}

// Each test runs once for each entry of kRecordedCliVersions.
INSTANTIATE_TEST_SUITE_P(RecordedCliVersions, ExpressionSetActivation,
                         ::testing::ValuesIn(testing::kRecordedCliVersions));

} // namespace
} // namespace wrenfold
