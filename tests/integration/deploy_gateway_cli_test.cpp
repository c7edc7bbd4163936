// The deploy gateway and quick deploy over the real command gateway and process runner against
// the fake `sf`: the answers the real CLI gives for failed deploys and failed calls are read as
// failures, never as success, and cancellations and time-outs leave no process behind.
#include <atomic>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deployment/deploy_gateway.h"
#include "deployment/quick_deploy.h"
#include "support/catalogue_fixture.h"
#include "support/deploy_answers.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using testing::sf_component_failure;
using testing::sf_deploy_envelope;
using testing::sf_deploy_result;

// Drives the deploy gateway and quick deploy through the real CLI gateway and process runner
// against a scripted fake `sf`, and checks how each scripted answer turns into a result or an
// error. The fixture builds the exact argument lists the gateway should send, so a rule registered
// with `sf.answer` fires only when the gateway's argv matches word for word. Each test scripts its
// answers, then calls `deploy` or `quick_deploy`, then checks both the returned value and the
// calls the fake recorded. Tests that hang the fake also have it write a pid file, and
// `group_ended` reads that file to confirm the whole process group has gone.
struct DeployGatewayCli : testing::CatalogueFixture {
    testing::TempFolder project;
    // The two components handed to every deploy; the failure row in the first test names the
    // second one.
    DeployComponents components{{"ApexClass", "Foo"}, {"CustomField", "Account.Bad__c"}};

    std::filesystem::path force_app() const { return project.path() / "force-app"; }

    // Start arguments in the order the gateway is expected to emit them; `--wait 30` and `--json`
    // must match as well, or an answer keyed on this list never fires.
    std::vector<std::string> start_args(std::string alias = "dev") const {
        return {"project",      "deploy",         "start",  "--source-dir", force_app().string(),
                "--target-org", std::move(alias), "--wait", "30",           "--json"};
    }
    // Follow-up report arguments for job `id`, always against alias "dev".
    std::vector<std::string> report_args(std::string id) const {
        return {"project",      "deploy", "report", "--job-id", std::move(id),
                "--target-org", "dev",    "--wait", "30",       "--json"};
    }

    // Runs one deploy with the project folder as working directory, the force-app folder as source
    // and the fixture's components.
    DeployAnswer deploy(DeployRequestSettings& settings, const CancelCheck& cancel,
                        std::string alias = "dev") {
        return settings.deploy_metadata(force_app(), project.path(), alias, components, cancel);
    }
    // Settings over a copy of the fixture's gateway with only the time limit changed, and a cancel
    // check that never fires.
    DeployAnswer deploy(std::chrono::nanoseconds timeout = kDeployTimeLimit) {
        DeployOptions options;
        options.timeout = timeout;
        DeployRequestSettings settings(std::make_shared<CliGateway>(gateway), options);
        return deploy(settings, never);
    }

    // Waits until every process of the group the pid file names has ended.
    static bool group_ended(const std::filesystem::path& pid_file) {
        std::ifstream in(pid_file);
        int pid = 0;
        int group = 0;
        // The pid file holds a process id followed by a group id; if it is missing or unreadable,
        // the group counts as not ended, so a fake that never started fails the check.
        if (!(in >> pid >> group)) {
            return false;
        }
        // Returns whatever wait_until reports once no live process remains in the group.
        return testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); });
    }
};

// A start that exits 1 with a failed result is not treated as a call failure: the answer is a
// value whose variant is ComponentsFailed, carrying the row's type, name and problem text but not
// its file path.
TEST_F(DeployGatewayCli, AFailedStartIsAFailureWithItsComponentRows) {
    sf.answer(start_args(),
              sf_deploy_envelope(
                  sf_deploy_result(false, Json::array({sf_component_failure(
                                              "CustomField", "Account.Bad__c",
                                              "force-app/main/default/objects/Account/fields/"
                                              "Bad__c.field-meta.xml",
                                              "Invalid type: Nope (2:5)")})),
                  1),
              1);
    auto answer = deploy();
    ASSERT_TRUE(answer) << answer.error().text();
    const auto* failed = std::get_if<DeployResult::ComponentsFailed>(&answer->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failures, (std::vector<ComponentFailure>{{"CustomField", "Account.Bad__c",
                                                                "Invalid type: Nope (2:5)"}}));
    EXPECT_FALSE(failed->has_unattributed);
    // One call only, run in the project folder rather than the test's own working directory.
    EXPECT_EQ(sf.calls().size(), 1u);
    EXPECT_EQ(sf.calls()[0].cwd, project.path().string());
}

// The start answer is not done and carries job 0AfQ, so the gateway follows up with a report; that
// report has envelope status 0 but a failed result with an errorMessage, which must come back as
// Rejected.
TEST_F(DeployGatewayCli, AFailedReportWithStatusZeroIsStillAFailure) {
    Json queued = {{"id", "0AfQ"}, {"done", false}, {"status", "Queued"}, {"files", Json::array()}};
    sf.answer(start_args(), sf_deploy_envelope(queued, 0));
    Json failed_job = sf_deploy_result(false, Json::array(), Json::array(), "0AfQ");
    failed_job["errorMessage"] = "The org is locked.";
    // The report result lacks zipSize and deployUrl, so parsing must not depend on them.
    failed_job.erase("zipSize");
    failed_job.erase("deployUrl");
    sf.answer(report_args("0AfQ"), sf_deploy_envelope(failed_job, 0));
    auto answer = deploy();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->value,
              (DeployResult{DeployResult::Rejected{"The org is locked.", {}}}.value));
    ASSERT_EQ(sf.calls().size(), 2u);
    // The second call reports on the job id taken from the start answer.
    EXPECT_EQ(sf.calls()[1].argv, report_args("0AfQ"));
}

// Each case is a start that fails without a deploy result; the error must begin with the case's
// text, stay within 2100 characters and hold no newline.
TEST_F(DeployGatewayCli, FailedCallsWithoutAResultGiveTheirOwnTexts) {
    struct Case {
        const char* name;
        Json rule;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        {"no such org",
         {{"sf_error", "org_not_found"}},
         "NamedOrgNotFoundError: Parsing --target-org  No authorization information found for "
         "dev. See more help with --help"},
        {"outside a project",
         {{"json", testing::sf_failure("InvalidProjectWorkspaceError",
                                       "/x does not contain a valid Salesforce DX project.", 1,
                                       "DeployMetadata")},
          {"exit", 1}},
         "InvalidProjectWorkspaceError: /x does not contain a valid Salesforce DX project."},
        {"Node too old",
         {{"sf_error", "node_crash"}},
         "Salesforce CLI returned malformed or missing JSON. /usr/lib/sf/node_modules/undici/lib/"
         "interceptor/decompress.js:78   zstd:"},
        {"unknown command", Json::object(),
         "Salesforce CLI returned malformed or missing JSON. fake sf: no rule matches"},
    };
    for (const Case& c : cases) {
        // A fresh fake per case, so rules and recorded calls don't carry over between cases.
        testing::FakeSf fake;
        // The "unknown command" case adds no rule, so the fake's own "no rule matches" output
        // reaches the gateway.
        if (!c.rule.empty()) {
            Json rule = c.rule;
            rule["args_prefix"] = {"project", "deploy", "start"};
            fake.add_rule(rule);
        }
        // Gateway with both trailing collaborators null and default deploy options.
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(fake.program().string(), std::make_shared<ProcessRunner>(),
                                         nullptr, nullptr),
            {});
        auto answer = deploy(settings, never);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_THAT(answer.error().text(), StartsWith(c.expected_start)) << c.name;
        EXPECT_LE(answer.error().text().size(), 2100u) << c.name;
        EXPECT_EQ(answer.error().text().find('\n'), std::string::npos) << c.name;
        // Exactly one call: a failed call is neither retried nor followed by a report.
        EXPECT_EQ(fake.calls().size(), 1u) << c.name;
    }
}

// The start prints job 0AfC, then hangs with a 600-second grandchild and writes the pid file; the
// cancel check turns true once that file exists, so cancellation arrives while the process runs.
TEST_F(DeployGatewayCli, CancellingMidDeployEndsEveryProcessAndDoesNotResume) {
    const auto pid_file = sf.folder() / "pids";
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"json", sf_deploy_envelope({{"id", "0AfC"}, {"done", false}}, 0)},
                     {"hang", true},
                     {"pid_file", pid_file.string()},
                     {"grandchild", {{"seconds", 600}}}});
    testing::CancelWhen cancel([&] { return std::filesystem::exists(pid_file); });
    DeployRequestSettings settings(std::make_shared<CliGateway>(gateway), {});
    auto answer = deploy(settings, cancel);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Salesforce metadata deployment was cancelled.");
    // Although a job id was printed, no report call follows a cancel.
    EXPECT_EQ(sf.calls().size(), 1u) << "a cancelled deploy is not resumed";
    // The grandchild must end along with the fake itself.
    EXPECT_TRUE(group_ended(pid_file));
}

// With a 3-second limit and a hanging start, the result depends on what the start printed: stderr
// only gives an error quoting it, JSON without an id gives a fixed error, and a job id leads to a
// report whose success makes the deploy succeed after two calls.
TEST_F(DeployGatewayCli, TimeOutsFollowAPrintedJobOrFail) {
    struct Case {
        const char* name;
        Json start;
        std::string expected; // empty: success
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {"no JSON",
         {{"stderr", "waiting for the org\n"}},
         "Salesforce CLI timed out with no recoverable job. waiting for the org",
         1},
        {"JSON without a job id",
         {{"json", sf_deploy_envelope({{"done", false}, {"status", "InProgress"}}, 0)}},
         "Salesforce deployment command timed out without a recoverable job ID.",
         1},
        {"JSON with a job id",
         {{"json", sf_deploy_envelope({{"id", "0AfT"}, {"done", false}}, 0)}},
         "",
         2},
    };
    for (const Case& c : cases) {
        testing::FakeSf fake;
        const auto pid_file = fake.folder() / "pids";
        Json rule = c.start;
        rule["args_prefix"] = {"project", "deploy", "start"};
        rule["hang"] = true;
        rule["pid_file"] = pid_file.string();
        rule["grandchild"] = {{"seconds", 600}};
        fake.add_rule(rule);
        // Only the case that printed a job id reaches this report rule.
        fake.add_rule(Json{{"args_prefix", {"project", "deploy", "report"}},
                           {"json", sf_deploy_envelope(sf_deploy_result(true), 0)}});
        DeployOptions options;
        options.timeout = 3s;
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(fake.program().string(), std::make_shared<ProcessRunner>(),
                                         nullptr, nullptr),
            options);
        auto answer = deploy(settings, never);
        if (c.expected.empty()) {
            EXPECT_TRUE(answer) << c.name << ": " << answer.error().text();
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().text(), c.expected) << c.name;
        }
        EXPECT_EQ(fake.calls().size(), c.calls) << c.name;
        // In every case, success included, the hung start and its grandchild must be gone.
        EXPECT_TRUE(group_ended(pid_file)) << c.name;
    }
}

// About 3 MiB of stack-trace lines follow a line holding an access token; the error must keep the
// fixed prefix, hide the token value, contain no CR, LF or tab, and add at most 2000 characters to
// the prefix.
TEST_F(DeployGatewayCli, SeveralMegabytesOfStandardErrorBecomeOneShortLineWithoutTheToken) {
    std::string noise;
    // Each line starts with a tab and ends in CRLF, so all three characters appear many times in
    // the raw output.
    while (noise.size() < 3 * 1024 * 1024) {
        noise += "\tat Deploy.run (file:///sf/lib/deploy.js:1:1)\r\n";
    }
    sf.add_rule(Json{{"args_prefix", {"project", "deploy", "start"}},
                     {"stderr", "accessToken: 00D5g000004ABCD!AQ4AQLongSecretToken\r\n" + noise},
                     {"exit", 1}});
    auto answer = deploy();
    ASSERT_FALSE(answer);
    const std::string text = answer.error().text();
    // The CRLF and tab between the token line and the first trace line collapse into a single
    // space.
    EXPECT_THAT(text, StartsWith("Salesforce CLI returned malformed or missing JSON. accessToken: "
                                 "\"[REDACTED]\" at Deploy.run"));
    EXPECT_THAT(text, Not(HasSubstr("LongSecretToken")));
    EXPECT_EQ(text.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_LE(text.size(),
              std::string("Salesforce CLI returned malformed or missing JSON. ").size() + 2000);
}

// Quick deploy of job 0AfV: the quick call answers with a different job, 0AfN, still in progress,
// so the report must ask about 0AfN, not 0AfV.
TEST_F(DeployGatewayCli, QuickDeployFollowsAJobTheCliStoppedWaitingFor) {
    const std::vector<std::string> quick = {"project", "deploy",       "quick", "--job-id",
                                            "0AfV",    "--target-org", "dev",   "--wait",
                                            "30",      "--json"};
    sf.answer(quick,
              sf_deploy_envelope({{"id", "0AfN"}, {"done", false}, {"status", "InProgress"}}, 0));
    // Final report: one failure with an empty name and file classes/Foo.cls, and one created row
    // for Bar.
    Json done = sf_deploy_result(
        false,
        Json::array({sf_component_failure("ApexClass", "", "classes/Foo.cls", "Compile error")}),
        Json::array({{{"componentType", "ApexClass"}, {"fullName", "Bar"}, {"created", true}}}),
        "0AfN");
    sf.answer(report_args("0AfN"), sf_deploy_envelope(done, 0));
    DeployRequestSettings settings(std::make_shared<CliGateway>(gateway), {});
    auto answer = quick_deploy(settings, project.path(), "dev", "0AfV", never);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_FALSE(answer->success);
    // Bar's success row comes first; the failure row is named Foo even though its own name was
    // empty, and only its file path holds that name.
    ASSERT_EQ(answer->rows.size(), 2u);
    EXPECT_EQ(answer->rows[0].name, "Bar");
    EXPECT_EQ(answer->rows[1].name, "Foo");
    EXPECT_EQ(answer->rows[1].message, "Compile error");
    EXPECT_EQ(sf.calls().size(), 2u);
    EXPECT_EQ(sf.calls()[0].cwd, project.path().string());
}

} // namespace
} // namespace wrenfold
