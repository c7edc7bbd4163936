/*
 * Tests quick_deploy and its row helpers against a QueuedRunner, which hands back queued CLI
 * results in call order and records each command, folder and timeout it was given. The fixture
 * wraps that runner in a CliGateway inside DeployRequestSettings and runs with a cancel check that
 * never fires, so each test queues one answer per CLI call it expects before calling run. Together
 * the tests pin the exact argument list, the normalised working folder, the single follow-up
 * report for an unfinished job and the error texts. They also cover the deployment watch's open
 * count and how a row's name is derived from its file name.
 */
#include "deployment/quick_deploy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/queued_runner.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using testing::QueuedRunner;
using Json = nlohmann::ordered_json;

// Renders the JSON the way the CLI's stdout arrives: indented by two, with a trailing newline.
// Every queued answer passes through it.
std::string quick_deploy_dump(const Json& value) {
    return value.dump(2) + "\n";
}

struct QuickDeployTest : ::testing::Test {
    // The runner records every call, including one made after its queue is used up, which the
    // follow-up test counts on.
    std::shared_ptr<QueuedRunner> runner = std::make_shared<QueuedRunner>();
    DeployRequestSettings settings{std::make_shared<CliGateway>("sf", runner, nullptr, nullptr),
                                   {}};
    NeverCancelled never;

    // The defaults are a plain alias and job id. Tests pass padded or blank values to see which
    // are checked, which are trimmed and which are sent as given.
    std::expected<QuickDeployAnswer, DeployGatewayError> run(std::string_view alias = "dev",
                                                             std::string_view job = "0Af1") {
        // The path has '.' and '..' steps, yet the first test expects the command to run in
        // /work/ws, so quick_deploy normalises the folder lexically.
        return quick_deploy(settings, "/work/ws/./x/..", alias, job, never);
    }
};

TEST_F(QuickDeployTest, CommandAndRowsSuccessesFirst) {
    // componentFailures is a single object here, not an array, and is still read as one row. The
    // second success has a padded fullName and the string "true" for created.
    runner->then(quick_deploy_dump(Json{
        {"status", 0},
        {"result",
         {{"done", true},
          {"status", "Succeeded"},
          {"success", true},
          {"details",
           {{"componentFailures",
             {{"componentType", "ApexClass"}, {"fileName", "classes/D.cls"}, {"problem", "p"}}},
            {"componentSuccesses",
             {{{"componentType", "ApexClass"}, {"fullName", "C"}, {"created", true}},
              {{"componentType", "CustomObject"},
               {"fullName", " Acc__c "},
               {"created", "true"}}}}}}}},
        {"warnings", Json::array()}}));
    // The padded alias and job id pass the blank checks and, as the command below shows, are sent
    // untrimmed.
    auto answer = run(" dev ", " 0Af1 ");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(answer->success);
    // Successes come first in the answer's order, then the failure. The padded name comes back
    // trimmed. The string "true" leaves the row's last flag false, where C's boolean true sets it.
    // The failure has no fullName, so its name D comes from classes/D.cls.
    EXPECT_THAT(answer->rows,
                ElementsAre(ComponentDeployRow{"ApexClass", "C", "Component deployed successfully.",
                                               true, true},
                            ComponentDeployRow{"CustomObject", "Acc__c",
                                               "Component deployed successfully.", true, false},
                            ComponentDeployRow{"ApexClass", "D", "p", false, false}));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_THAT(calls[0].command,
                ElementsAre("sf", "project", "deploy", "quick", "--job-id", " 0Af1 ",
                            "--target-org", " dev ", "--wait", "30", "--json"));
    EXPECT_EQ(calls[0].folder, std::filesystem::path("/work/ws"));
    // 1860 seconds is one minute more than the 30 minutes given to --wait, so the CLI's own wait
    // ends before the runner's timeout.
    EXPECT_EQ(calls[0].timeout, std::chrono::seconds(1860));
    // A quick deploy leaves the settings' test tallies untouched.
    EXPECT_FALSE(settings.test_counts());
}

TEST_F(QuickDeployTest, BlankInputsFailBeforeAnyCommand) {
    // When both inputs are blank the alias is reported, because it is checked before the job id.
    EXPECT_EQ(run(" ", " ").error().text(), "Target Salesforce alias is blank.");
    EXPECT_EQ(run("dev", "").error().text(), "The validated deployment job ID is blank.");
    // Blank input fails before any CLI call is made.
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(QuickDeployTest, AnswersWithoutRowsFailWithTheTargetsMessage) {
    // The first answer has a failing status and an errorMessage, which quick_deploy returns
    // unchanged as its error text.
    runner
        ->then(quick_deploy_dump(
                   Json{{"status", 1}, {"result", {{"done", true}, {"errorMessage", "gone"}}}}),
               1)
        .then(quick_deploy_dump(
            Json{{"status", 0}, {"result", {{"done", true}, {"details", Json::object()}}}}));
    EXPECT_EQ(run().error().text(), "gone");
    // A finished answer whose details hold no component rows fails with a fixed text instead of
    // returning an empty row list.
    EXPECT_EQ(run().error().text(), "The target refused the quick deployment.");
}

TEST_F(QuickDeployTest, AStillRunningJobIsFollowedOnce) {
    // Here componentSuccesses is a single object, so the answer gives exactly one row.
    const Json rows = {{"componentSuccesses", {{"componentType", "ApexClass"}, {"fullName", "C"}}}};
    // An unfinished answer carrying its own id is followed by a report on that id (0Af2), not on
    // the job id the caller gave (0Af1).
    runner
        ->then(
            quick_deploy_dump(Json{{"status", 0}, {"result", {{"done", false}, {"id", "0Af2"}}}}))
        .then(quick_deploy_dump(Json{
            {"status", 0}, {"result", {{"done", true}, {"success", true}, {"details", rows}}}}));
    auto answer = run();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->rows.size(), 1u);
    ASSERT_EQ(runner->calls().size(), 2u);
    EXPECT_THAT(runner->calls()[1].command,
                ElementsAre("sf", "project", "deploy", "report", "--job-id", "0Af2", "--target-org",
                            "dev", "--wait", "30", "--json"));

    // A fresh runner queues only the unfinished answer. quick_deploy still makes exactly two
    // calls: it follows once, then fails with the terminal-state text instead of polling again.
    auto twice = std::make_shared<QueuedRunner>();
    twice->then(
        quick_deploy_dump(Json{{"status", 0}, {"result", {{"done", false}, {"id", "0Af2"}}}}));
    DeployRequestSettings again(std::make_shared<CliGateway>("sf", twice, nullptr, nullptr), {});
    EXPECT_EQ(quick_deploy(again, "/w", "dev", "0Af1", never).error().text(),
              "Salesforce deployment job did not reach a terminal state.");
    EXPECT_EQ(twice->calls().size(), 2u);
}

// Counts the deployments still open: sent raises the count and settled lowers it, so a count of 1
// after a run means the deployment was left marked. The overrides are const, which is why the
// counter is mutable.
class QuickDeployWatch final : public DeploymentWatch {
public:
    std::uint64_t deployment_sent() const override {
        ++open;
        return 3;
    }
    void deployment_settled(std::uint64_t) const override { --open; }
    mutable int open = 0;
};

// A quick deploy starts a deployment of its own: marked from its command until its final answer.
TEST(QuickDeployMark, AQuickDeployIsMarkedWhileTheOrgMayHoldIt) {
    const auto printed = [](const Json& value) {
        return ProcessResult(ProcessOutput{quick_deploy_dump(value), "", 0, false});
    };
    const Json rows = {{"componentSuccesses", {{"componentType", "ApexClass"}, {"fullName", "C"}}}};
    const Json finished = {{"status", 0},
                           {"result", {{"done", true}, {"success", true}, {"details", rows}}}};
    const Json running = {{"status", 0}, {"result", {{"done", false}, {"id", "0Af2"}}}};
    struct Case {
        const char* name;
        std::vector<ProcessResult> runs;
        bool held;
    };
    // Each case queues CLI results in call order and says whether the mark must remain. It remains
    // only where the org may still hold the deployment: a cancel after sf had the command, or a
    // job still unfinished after its one report.
    const Case cases[] = {
        {"answered", {printed(finished)}, false},
        {"cancelled before sf ran",
         {ProcessResult(std::unexpected(CliError(CliCancelled{"cancelled", false})))},
         false},
        {"cancelled while sf had it",
         {ProcessResult(std::unexpected(CliError(CliCancelled{"cancelled", true})))},
         true},
        {"reported at its end", {printed(running), printed(finished)}, false},
        {"still running after the report", {printed(running), printed(running)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queued = std::make_shared<QueuedRunner>();
        for (const ProcessResult& run : c.runs) {
            queued->then_result(run);
        }
        // Each case gets a fresh watch and runner, so counts do not carry over from one case to
        // the next.
        auto watch = std::make_shared<QuickDeployWatch>();
        DeployRequestSettings settings(std::make_shared<CliGateway>("sf", queued, nullptr, nullptr),
                                       {}, watch);
        (void)quick_deploy(settings, "/w", "dev", "0Af1", NeverCancelled{});
        EXPECT_EQ(watch->open, c.held ? 1 : 0);
    }
}

TEST(QuickDeployRows, NamesComeFromTheFileWhenTheAnswerGivesNone) {
    struct Case {
        const char* name;
        Json row;
        std::string expected;
    };
    // Every row lacks a fullName. The name comes from the file name under the row's type; it stays
    // the whole file name when no single candidate matches, and becomes a placeholder when there
    // is no file name. Backslashes count as separators, and a -meta.xml sidecar names the same
    // component as its code file.
    const std::vector<Case> cases = {
        {"Apex class code file",
         {{"componentType", "ApexClass"}, {"fileName", "classes/Foo.cls"}},
         "Foo"},
        {"sidecar behind backslashes",
         {{"componentType", "ApexClass"}, {"fileName", "force-app\\classes\\Foo.cls-meta.xml"}},
         "Foo"},
        {"field below its object's folder",
         {{"componentType", "CustomField"},
          {"fileName", "force-app/main/default/objects/Acc__c/fields/F__c.field-meta.xml"}},
         "Acc__c.F__c"},
        {"type outside the catalogue",
         {{"componentType", "Mystery"}, {"fileName", "x/Y.thing"}},
         "x/Y.thing"},
        {"container child",
         {{"componentType", "CustomLabel"}, {"fileName", "labels/CustomLabels.labels-meta.xml"}},
         "labels/CustomLabels.labels-meta.xml"},
        {"nothing", {{"componentType", " "}}, "(unspecified component)"},
        {"not an object", Json("row"), "(unspecified component)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(component_deploy_row(c.row, false).name, c.expected) << c.name;
    }
    // A row that is not a JSON object gets placeholder type and name texts and a generic rejection
    // message, since it is read here as failed.
    EXPECT_EQ(component_deploy_row(Json("row"), false).type_name, "(unspecified component type)");
    EXPECT_EQ(component_deploy_row(Json("row"), false).message,
              "Salesforce rejected this metadata component.");
    // A file name with no base name yields no candidate.
    EXPECT_EQ(component_name_from_file_name("ApexClass", "/"), std::nullopt);
}

} // namespace
} // namespace wrenfold
