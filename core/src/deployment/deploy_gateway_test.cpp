#include "deployment/deploy_gateway.h"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "support/queued_runner.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::QueuedRunner;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

constexpr std::string_view kSf = "/opt/sf/bin/sf";

std::string dump(const Json& value) {
    return value.dump(2) + "\n";
}

// An answer of a finished job as the real CLI prints it.
std::string deploy_gateway_finished(bool success, Json extra = Json::object()) {
    Json result = {{"done", true},
                   {"id", "0Af000000000001AAA"},
                   {"status", success ? "Succeeded" : "Failed"},
                   {"success", success}};
    result.update(extra);
    return dump(Json{{"status", success ? 0 : 1}, {"result", result}, {"warnings", Json::array()}});
}

std::string running(std::string id) {
    return dump(Json{{"status", 0},
                     {"result", {{"done", false}, {"id", std::move(id)}, {"status", "InProgress"}}},
                     {"warnings", Json::array()}});
}

class DeployGatewayFlagCancel final : public CancelCheck {
public:
    std::atomic<bool> cancelled{false};
    bool is_cancelled() const override { return cancelled.load(); }
};

struct DeployGatewayTest : ::testing::Test {
    std::shared_ptr<QueuedRunner> runner = std::make_shared<QueuedRunner>();
    std::shared_ptr<const CliGateway> gateway =
        std::make_shared<CliGateway>(std::string(kSf), runner, nullptr, nullptr);
    DeployComponents components{{"ApexClass", "Foo"}};
    NeverCancelled never;

    DeployAnswer deploy(DeployRequestSettings& settings, std::string_view alias = "dev") {
        return settings.deploy_metadata("/work/p/force-app", "/work/p", alias, components, never);
    }
    std::string failure(DeployRequestSettings& settings) {
        auto answer = deploy(settings);
        return answer ? std::string("<no failure>") : answer.error().text();
    }
};

TEST_F(DeployGatewayTest, StartCommandFollowsTheModeFlagsAndTests) {
    struct Case {
        const char* name;
        DeployMode mode;
        std::optional<std::vector<std::string>> tests;
        Args tail; // after "--json"
    };
    const std::vector<Case> cases = {
        {"validate with tests",
         DeployMode::ValidateOnly,
         Args{"A", "B"},
         {"--dry-run", "--test-level", "RunSpecifiedTests", "--tests", "A", "--tests", "B"}},
        {"best effort", DeployMode::BestEffort, std::nullopt, {"--ignore-errors"}},
        {"all or nothing", DeployMode::AllOrNothing, std::nullopt, {}},
        {"empty test list",
         DeployMode::AllOrNothing,
         Args{},
         {"--test-level", "RunSpecifiedTests"}},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<QueuedRunner>();
        runner->then(deploy_gateway_finished(true));
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(std::string(kSf), runner, nullptr, nullptr),
            deploy_options_for_mode(c.mode, c.tests));
        ASSERT_TRUE(settings.deploy_metadata("/work/p/./force-app", "/work/p/sub/..", " dev ",
                                             components, never))
            << c.name;
        const auto calls = runner->calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        Args expected = {
            std::string(kSf), "project", "deploy", "start", "--source-dir", "/work/p/force-app",
            "--target-org",   " dev ",   "--wait", "30",    "--json"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_THAT(calls[0].command, ElementsAreArray(expected)) << c.name;
        EXPECT_EQ(calls[0].folder, std::filesystem::path("/work/p")) << c.name;
        EXPECT_EQ(calls[0].timeout, std::chrono::seconds(1860)) << c.name;
    }
    // Best effort without tests: exactly eleven arguments after the program.
    EXPECT_EQ(deploy_start_arguments(deploy_options_for_mode(DeployMode::BestEffort, std::nullopt),
                                     "f", "a")
                  .size(),
              11u);
}

TEST_F(DeployGatewayTest, BlankAliasAndEmptyComponentSetFailBeforeAnyCommand) {
    DeployRequestSettings settings(gateway, {});
    components.clear();
    EXPECT_EQ(deploy(settings, " \t").error().text(), "Target Salesforce alias is blank.");
    EXPECT_EQ(deploy(settings).error().text(),
              "No Salesforce metadata components were requested for deployment.");
    EXPECT_TRUE(runner->calls().empty());
    EXPECT_FALSE(settings.test_counts());
    EXPECT_FALSE(settings.components_deployed());
}

TEST_F(DeployGatewayTest, ARunningJobIsResumedOnceWithTheReportCommand) {
    runner->then(running(" J1 "))
        .then(deploy_gateway_finished(true, {{"numberComponentsDeployed", 4}}));
    DeployRequestSettings settings(gateway, {});
    auto answer = deploy(settings);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(std::holds_alternative<DeployResult::Succeeded>(answer->value));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_THAT(calls[1].command,
                ElementsAre(std::string(kSf), "project", "deploy", "report", "--job-id", "J1",
                            "--target-org", "dev", "--wait", "30", "--json"));
    EXPECT_EQ(calls[1].folder, std::filesystem::path("/work/p"));
    EXPECT_EQ(settings.components_deployed(), 4u);

    auto again = std::make_shared<QueuedRunner>();
    again->then(running("J1")).then(running("J2")).then(deploy_gateway_finished(true));
    DeployRequestSettings twice(
        std::make_shared<CliGateway>(std::string(kSf), again, nullptr, nullptr), {});
    EXPECT_EQ(failure(twice), "Salesforce deployment job did not reach a terminal state.");
    EXPECT_EQ(again->calls().size(), 2u);
}

TEST_F(DeployGatewayTest, CliFailuresBecomeTheGatewayTexts) {
    struct Case {
        const char* name;
        ProcessResult result;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"process failed, blank text", std::unexpected(CliError(CliProcessFailed{" \n", {}})),
         "Could not run Salesforce CLI. unknown error"},
        {"process failed", std::unexpected(CliError(CliProcessFailed{"spawn\tfailed\n", {}})),
         "Could not run Salesforce CLI. spawn failed"},
        {"no JSON, timed out, standard output only", ProcessOutput{"x", "", 137, true},
         "Salesforce CLI timed out with no recoverable job. x"},
        {"no JSON, nothing printed", ProcessOutput{"", "", 1, false},
         "Salesforce CLI returned malformed or missing JSON."},
        {"unknown command",
         ProcessOutput{"", " ›   Warning: sf is not a sf command.\n", 127, false},
         "Salesforce CLI returned malformed or missing JSON. ›   Warning: sf is not a sf command."},
        {"malformed JSON with a token on standard error",
         ProcessOutput{"{\"status\": 0,", "accessToken=00Dxx0000001gPL!AQ4AQFakeToken\n", 1, false},
         "Salesforce CLI returned malformed or missing JSON. accessToken=\"[REDACTED]\""},
    };
    for (const Case& c : cases) {
        auto runner = std::make_shared<QueuedRunner>();
        runner->then_result(c.result);
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(std::string(kSf), runner, nullptr, nullptr), {});
        EXPECT_EQ(failure(settings), c.expected) << c.name;
        EXPECT_EQ(runner->calls().size(), 1u) << c.name;
    }
}

TEST_F(DeployGatewayTest, TimeOutsWithJsonFollowTheJobIdOrFail) {
    // A start that outlived its time limit but printed a job id is resumed.
    runner->then(running("J9"), 137, true).then(deploy_gateway_finished(true));
    DeployRequestSettings resumed(gateway, {});
    ASSERT_TRUE(deploy(resumed));
    ASSERT_EQ(runner->calls().size(), 2u);
    EXPECT_EQ(runner->calls()[1].command[5], "J9");

    auto no_id = std::make_shared<QueuedRunner>();
    no_id->then(dump(Json{{"status", 0}, {"result", {{"done", true}, {"success", true}}}}), 0,
                true);
    DeployRequestSettings settings(
        std::make_shared<CliGateway>(std::string(kSf), no_id, nullptr, nullptr), {});
    EXPECT_EQ(failure(settings),
              "Salesforce deployment command timed out without a recoverable job ID.");
    EXPECT_EQ(no_id->calls().size(), 1u);
}

TEST_F(DeployGatewayTest, CancellationStopsWithoutResuming) {
    DeployGatewayFlagCancel cancel;
    runner->then(running("J1"));
    DeployRequestSettings settings(gateway, {});
    cancel.cancelled = true;
    auto answer =
        settings.deploy_metadata("/work/p/force-app", "/work/p", "dev", components, cancel);
    EXPECT_EQ(answer.error().text(), "Salesforce metadata deployment was cancelled.");
    EXPECT_FALSE(answer.error().cut_off_by_cancel);
    EXPECT_TRUE(runner->calls().empty());
}

// Whether the org may hold the deployment is what the process runner knew: `sf` started with it,
// or the start had answered with a job the org holds, whose report the cancel then stopped.
TEST_F(DeployGatewayTest, ACancelCutsTheDeployOffOnceSfHadIt) {
    const auto cancelled = [](bool started) {
        return ProcessResult(std::unexpected(CliError(CliCancelled{"cancelled", started})));
    };
    struct Case {
        const char* name;
        std::vector<ProcessResult> runs;
        bool cut_off;
    };
    const Case cases[] = {
        {"the start's sf was stopped", {cancelled(true)}, true},
        {"the start's sf never ran", {cancelled(false)}, false},
        {"the report's sf was stopped",
         {ProcessOutput{running("J1"), "", 0, false}, cancelled(true)},
         true},
        {"the report's sf never ran",
         {ProcessOutput{running("J1"), "", 0, false}, cancelled(false)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queued = std::make_shared<QueuedRunner>();
        for (const ProcessResult& run : c.runs) {
            queued->then_result(run);
        }
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(std::string(kSf), queued, nullptr, nullptr), {});
        auto answer = deploy(settings);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text(), "Salesforce metadata deployment was cancelled.");
        EXPECT_EQ(answer.error().cut_off_by_cancel, c.cut_off);
        EXPECT_EQ(queued->calls().size(), c.runs.size());
    }
}

// Counts the marks a deployer sets and settles, and how many commands had run when each was set.
class CountingWatch final : public DeploymentWatch {
public:
    explicit CountingWatch(std::shared_ptr<QueuedRunner> runner) : runner_(std::move(runner)) {}
    std::uint64_t deployment_sent() const override {
        calls_before_marks.push_back(runner_->calls().size());
        ++open;
        return 7;
    }
    void deployment_settled(std::uint64_t ticket) const override {
        EXPECT_EQ(ticket, 7u);
        --open;
    }
    mutable int open = 0;
    mutable std::vector<std::size_t> calls_before_marks;

private:
    std::shared_ptr<QueuedRunner> runner_;
};

// The mark is set just before the start and stays while the org may hold the job: after a cancel
// that stopped a running `sf`, and until a report gives the final answer. A start that failed
// before the org had the job, and a final answer, clear it.
TEST_F(DeployGatewayTest, AJobIsMarkedWhileTheOrgMayHoldIt) {
    const auto cancelled = [](bool started) {
        return ProcessResult(std::unexpected(CliError(CliCancelled{"cancelled", started})));
    };
    const auto printed = [](std::string text) {
        return ProcessResult(ProcessOutput{std::move(text), "", 0, false});
    };
    const std::string refused = dump(Json{{"status", 1},
                                          {"name", "NoSourceComponentsError"},
                                          {"message", "No source-backed components present."},
                                          {"warnings", Json::array()}});
    struct Case {
        const char* name;
        std::vector<ProcessResult> runs;
        bool held;
    };
    const Case cases[] = {
        {"answered at once", {printed(deploy_gateway_finished(true))}, false},
        {"refused by the org", {printed(refused)}, false},
        {"sf could not run",
         {ProcessResult(std::unexpected(CliError(CliProcessFailed{"spawn failed", {}})))},
         false},
        {"cancelled before sf ran", {cancelled(false)}, false},
        {"cancelled while sf had it", {cancelled(true)}, true},
        {"reported at its end",
         {printed(running("J1")), printed(deploy_gateway_finished(false))},
         false},
        {"report cancelled", {printed(running("J1")), cancelled(false)}, true},
        {"still running after the report", {printed(running("J1")), printed(running("J1"))}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queued = std::make_shared<QueuedRunner>();
        for (const ProcessResult& run : c.runs) {
            queued->then_result(run);
        }
        auto watch = std::make_shared<CountingWatch>(queued);
        DeployRequestSettings settings(
            std::make_shared<CliGateway>(std::string(kSf), queued, nullptr, nullptr), {}, watch);
        (void)deploy(settings);
        EXPECT_EQ(watch->calls_before_marks, std::vector<std::size_t>{0});
        EXPECT_EQ(watch->open, c.held ? 1 : 0);
    }
    // Nothing reaches the watch when no command runs.
    auto watch = std::make_shared<CountingWatch>(runner);
    DeployRequestSettings settings(gateway, {}, watch);
    (void)deploy(settings, " ");
    EXPECT_TRUE(watch->calls_before_marks.empty());
}

TEST_F(DeployGatewayTest, TalliesAddUpOverDeploysAndTheLastComponentCountWins) {
    runner
        ->then(deploy_gateway_finished(
            true,
            {{"numberTestsTotal", 3}, {"numberTestErrors", 1}, {"numberComponentsDeployed", 7}}))
        .then(deploy_gateway_finished(true, {{"numberTestsTotal", 2}, {"numberTestErrors", 0}}));
    DeployRequestSettings settings(gateway, {});
    ASSERT_TRUE(deploy(settings));
    EXPECT_EQ(settings.components_deployed(), 7u);
    ASSERT_TRUE(deploy(settings));
    ASSERT_TRUE(settings.test_counts());
    EXPECT_EQ(settings.test_counts()->run, 5u);
    EXPECT_EQ(settings.test_counts()->failed, 1u);
    EXPECT_FALSE(settings.components_deployed()) << "the last answer had no count";
}

TEST_F(DeployGatewayTest, TestCountsSaturateInsteadOfWrapping) {
    DeployRequestSettings settings(gateway, {});
    settings.add_test_counts(4294967290u, 4294967295u);
    settings.add_test_counts(10, 1);
    ASSERT_TRUE(settings.test_counts());
    EXPECT_EQ(settings.test_counts()->run, 4294967295u);
    EXPECT_EQ(settings.test_counts()->failed, 4294967295u);
    settings.append_test_failure_summary("first");
    settings.append_test_failure_summary("second");
    EXPECT_EQ(settings.test_failure_summary(), "first\nsecond");
}

// The cleaning applied to the whole text at once, as the rule states it.
std::string reference_normalize(std::string_view text) {
    std::string redacted = redact_json_secrets(text);
    std::string collapsed;
    bool in_run = false;
    for (char c : redacted) {
        const bool breaking = c == '\r' || c == '\n' || c == '\t';
        if (breaking && !in_run) {
            collapsed += ' ';
        } else if (!breaking) {
            collapsed += c;
        }
        in_run = breaking;
    }
    return std::string(first_characters(trim_white_space(collapsed), 2000));
}

TEST(NormalizeDeployText, MakesOneLineWithoutSecretsOfAtMost2000Characters) {
    EXPECT_EQ(normalize_deploy_text("  a\tb\r\n\r\nc \n"), "a b c");
    EXPECT_EQ(normalize_deploy_text(std::string(5000, 'x')), std::string(2000, 'x'));
    EXPECT_EQ(normalize_deploy_text(std::string(1999, 'x') + "\xC3\xA9zz"),
              std::string(1999, 'x') + "\xC3\xA9");
    EXPECT_EQ(normalize_deploy_text(R"({"message":"m","accessToken":"00Dxx0000001gPL!AQ4AQ"})"),
              R"({"message":"m","accessToken":"[REDACTED]"})");
    EXPECT_EQ(normalize_deploy_text("refresh_token: abc\tdef\nnext"),
              "refresh_token: \"[REDACTED]\" next");
    EXPECT_EQ(normalize_deploy_text(""), "");
    // Credentials in URLs never reach a message: auth URLs and user information alike, in plain
    // text and in a JSON answer.
    EXPECT_EQ(normalize_deploy_text("Error authenticating with auth code due to: "
                                    "force://PlatformCLI::5Aep861secret@acme.my.salesforce.com"),
              "Error authenticating with auth code due to: force://acme.my.salesforce.com");
    EXPECT_EQ(normalize_deploy_text("fetch https://admin:s3cret@proxy.example:8080/x failed"),
              "fetch https://proxy.example:8080/x failed");
    EXPECT_EQ(normalize_deploy_text(R"({"message":"at https://u:pw@host.example/services"})"),
              R"({"message":"at https://host.example/services"})");
}

TEST(NormalizeDeployText, LongTextsGiveWhatCleaningTheWholeTextGives) {
    // Megabytes of standard error: the result must equal the rule applied to all of it, whatever
    // lies around the places where the cleaning may stop early.
    std::vector<std::string> texts;
    std::string line = "ERROR\tsomething failed at step\r\n";
    std::string big;
    while (big.size() < 3 * 1024 * 1024) {
        big += line;
    }
    texts.push_back(big);
    // A secret whose separator sits on the next line, right where a cut could fall.
    for (std::size_t at : {16380u, 16384u, 16390u, 32768u, 65536u}) {
        std::string text(at, 'a');
        for (std::size_t i = 80; i < text.size(); i += 81) {
            text[i] = '\n';
        }
        text += "\naccessToken\n\n  : 00Dxx0000001gPL!SECRET\n" + std::string(40000, 'b');
        texts.push_back(text);
        std::string second(at, ' ');
        second += "\n\n=\nsecret\n" + std::string(3000, 'c');
        texts.push_back(second);
    }
    // Redaction that shortens lines a lot, so the first prefix is too short.
    std::string shrinking;
    while (shrinking.size() < 200000) {
        shrinking += "clientSecret: " + std::string(300, 'z') + "\n";
    }
    shrinking += std::string(5000, 'q');
    texts.push_back(shrinking);
    // Only line breaks and tabs, then text; spaces (which stay) before and after a short text.
    texts.push_back(std::string(100000, '\n') + std::string(100000, '\t') + "tail");
    texts.push_back("short\n" + std::string(300000, ' ') + "\n");
    texts.push_back(std::string(300000, ' ') + "\nlate\n" + std::string(1000, ' '));
    texts.push_back(std::string(40000, ' ') + "\n" + std::string(1999, 'x') + "\n" +
                    std::string(40000, ' ') + "\n\xC3\xA9\n");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string expected = reference_normalize(texts[i]);
        EXPECT_EQ(normalize_deploy_text(texts[i]), expected) << "text " << i;
        EXPECT_THAT(expected, Not(HasSubstr("SECRET"))) << "text " << i;
    }
}

} // namespace
} // namespace wrenfold
