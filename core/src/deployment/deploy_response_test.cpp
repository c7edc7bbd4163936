/*
 * Runs hand-built CLI envelopes through parse_deploy_response and the text helpers. Each test's
 * fixture keeps one DeployRequestSettings across its parse calls, so a tally test sees what
 * earlier parses in the same test left behind. The Parsed wrapper turns the expected-of-variant
 * result into direct checks: running, succeeded, rejected, or the error text. The cases cover the
 * job state rules, the conditions a success needs, how rejection texts are joined, which requested
 * components a success left out, malformed failure details, and which tally values count.
 */
#include "deployment/deploy_response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/queued_runner.h"

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;

// Holds one parse result. job_id and result assume the caller already checked the alternative;
// as<T> instead yields null for an error, a running answer or another DeployResult alternative.
struct Parsed {
    std::expected<DeployParse, DeployGatewayError> value;

    bool is_running() const { return value && std::holds_alternative<DeployRunning>(*value); }
    std::string job_id() const { return std::get<DeployRunning>(*value).job_id; }
    const DeployResult& result() const { return std::get<DeployResult>(*value); }
    template <class T> const T* as() const {
        return value && std::holds_alternative<DeployResult>(*value)
                   ? std::get_if<T>(&result().value)
                   : nullptr;
    }
    // Yields "<no error>" when the parse produced a value, so comparing this text also proves that
    // no error came back, as in the timed-out case that has a job id.
    std::string error() const { return value ? std::string("<no error>") : value.error().text(); }
};

struct DeployResponseTest : ::testing::Test {
    std::shared_ptr<const CliGateway> gateway = std::make_shared<CliGateway>(
        "sf", std::make_shared<testing::QueuedRunner>(), nullptr, nullptr);
    // Every parse in a test updates this one object's tallies, so later assertions read values
    // left by earlier parses.
    DeployRequestSettings settings{gateway, {}};
    // The requested components, Foo as an ApexClass and Bar as an ApexTrigger; attribution and
    // left-out checks match answer rows against these two.
    DeployComponents components{{"ApexClass", "Foo"}, {"ApexTrigger", "Bar"}};

    Parsed parse(Json root, std::int32_t exit_code = 0, bool timed_out = false) {
        CliOutput answer;
        answer.envelope = std::move(root);
        answer.exit_code = exit_code;
        answer.timed_out = timed_out;
        return Parsed{parse_deploy_response(settings, answer, components)};
    }
    // Wraps a result in the CLI envelope with an integer root status (0 by default) and no
    // warnings; a success also needs that status to be the integer 0.
    static Json with_result(Json result, int status = 0) {
        return Json{{"status", status}, {"result", std::move(result)}, {"warnings", Json::array()}};
    }
};

TEST_F(DeployResponseTest, JobStateFollowsTheFirstRuleThatApplies) {
    struct Case {
        const char* name;
        Json result;
        bool running;
    };
    // Each name says which rule wins. For example, "done false beats a success word" runs because
    // a false "done" is checked before "success". Status words match in any letter case, so
    // "QUEUED" runs, and "In Progress" with a space counts as running. " queued" with a leading
    // space is no running word, so "done" true ends it.
    const std::vector<Case> cases = {
        {"done false beats a success word",
         {{"done", false}, {"status", "Succeeded"}, {"success", true}},
         true},
        {"running word beats done true", {{"done", true}, {"status", "InProgress"}}, true},
        {"in progress with a space", {{"done", true}, {"status", "In Progress"}}, true},
        {"done true", {{"done", true}, {"status", "Succeeded"}}, false},
        {"queued in any case beats success", {{"status", "QUEUED"}, {"success", true}}, true},
        {"success without done", {{"success", true}}, false},
        {"final word without done", {{"status", "Canceled"}}, false},
        {"unknown word", {{"status", "SucceededPartial"}}, true},
        {"nothing at all", Json::object(), true},
        {"done as a string is not a boolean", {{"done", "true"}, {"status", "Weird"}}, true},
        {"status word is not trimmed", {{"done", true}, {"status", " queued"}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deploy_job_state(with_result(c.result)).running, c.running) << c.name;
    }
    // The job id is trimmed, and a numeric id reads as empty.
    EXPECT_EQ(deploy_job_state(with_result({{"id", "  0Af1  "}})).job_id, "0Af1");
    EXPECT_EQ(deploy_job_state(with_result({{"id", 12}})).job_id, "");
}

// A running answer with a job id becomes DeployRunning and leaves the tallies as they were.
// Without an id it becomes an error built from root "name" and "message", with whitespace runs
// such as newlines collapsed to single spaces ("N" and "M\nmore" give "N: M more"). Without a name
// only the message is used; with neither, a fixed text.
TEST_F(DeployResponseTest, RunningAnswers) {
    const Parsed resumable = parse(with_result(
        {{"done", false}, {"status", "Succeeded"}, {"id", " J1 "}, {"numberTestsTotal", 3}}));
    ASSERT_TRUE(resumable.is_running());
    EXPECT_EQ(resumable.job_id(), "J1");
    EXPECT_FALSE(settings.test_counts()) << "a resumable answer changes no tally";

    EXPECT_EQ(
        parse(Json{{"name", "N"}, {"message", "M\nmore"}, {"result", {{"done", false}}}}).error(),
        "N: M more");
    EXPECT_EQ(parse(Json{{"message", "M"}, {"result", {{"done", false}}}}).error(), "M");
    EXPECT_EQ(parse(with_result({{"done", false}})).error(),
              "Salesforce deployment response has no terminal result or recoverable job ID.");
    // The real CLI's failure shape: no result at all.
    EXPECT_EQ(parse(Json{{"name", "NamedOrgNotFoundError"},
                         {"message", "Parsing --target-org \n\tNo authorization information "
                                     "found for nosuch.\nSee more help with --help"},
                         {"exitCode", 2},
                         {"status", 2}},
                    2)
                  .error(),
              "NamedOrgNotFoundError: Parsing --target-org  No authorization information found "
              "for nosuch. See more help with --help");
}

// A success needs exit code 0, a root status that is the integer 0, "done" true, and "success"
// true or a SUCCEEDED status in any case. "runTestsEnabled" counts only as a boolean, so the text
// "yes" leaves tests_enabled false.
TEST_F(DeployResponseTest, SuccessNeedsEveryCondition) {
    const Json good = {{"done", true}, {"success", true}, {"id", "J"}, {"runTestsEnabled", true}};
    const Parsed ok = parse(with_result(good));
    ASSERT_NE(ok.as<DeployResult::Succeeded>(), nullptr) << ok.error();
    EXPECT_EQ(ok.as<DeployResult::Succeeded>()->job_id, "J");
    EXPECT_TRUE(ok.as<DeployResult::Succeeded>()->tests_enabled);

    EXPECT_NE(
        parse(with_result({{"done", true}, {"status", "SUCCEEDED"}})).as<DeployResult::Succeeded>(),
        nullptr);
    EXPECT_FALSE(parse(with_result({{"done", true}, {"success", true}, {"runTestsEnabled", "yes"}}))
                     .as<DeployResult::Succeeded>()
                     ->tests_enabled);
    struct Case {
        const char* name;
        Json root;
        std::int32_t exit_code;
    };
    // Each case breaks one condition of `good`. For example, "0" is text and 0.0 is a float, so
    // neither passes as an integer status, and each falls back to the default rejection message.
    const std::vector<Case> rejected = {
        {"exit code 1", with_result(good), 1},
        {"no root status", Json{{"result", good}}, 0},
        {"root status as text", Json{{"status", "0"}, {"result", good}}, 0},
        {"root status 0.0", Json{{"status", 0.0}, {"result", good}}, 0},
        {"success as text", with_result({{"done", true}, {"success", "true"}}), 0},
    };
    for (const Case& c : rejected) {
        const Parsed parsed = parse(c.root, c.exit_code);
        ASSERT_NE(parsed.as<DeployResult::Rejected>(), nullptr) << c.name << parsed.error();
        EXPECT_EQ(parsed.as<DeployResult::Rejected>()->message,
                  "Deployment rejected by the target.")
            << c.name;
    }
    // A timed-out answer parses without error only when it carries a job id; the same answer
    // without "id" gives the timeout error text below.
    EXPECT_EQ(parse(with_result(good), 0, true).error(), "<no error>") << "has a job id";
    EXPECT_EQ(parse(with_result({{"done", true}, {"success", true}}), 0, true).error(),
              "Salesforce deployment command timed out without a recoverable job ID.");
}

// The rejection message joins the trimmed target message, the test failure summary and the
// coverage warnings. Each test failure reads "name.methodName: message", or just the method name
// when the other fields are absent ("n"). Coverage warnings are joined by "; ".
TEST_F(DeployResponseTest, RejectionTextsJoinTheTargetMessageTestFailuresAndCoverage) {
    const Json result = {
        {"done", true},
        {"success", false},
        {"status", "Failed"},
        {"errorMessage", "  Deploy failed  "},
        {"details",
         {{"componentFailures", Json::array()},
          {"runTestResult",
           {{"failures",
             {{{"name", "T"}, {"methodName", "m"}, {"message", "B"}}, {{"methodName", "n"}}}},
            {"codeCoverageWarnings",
             {{{"name", "foo"}, {"message", "low"}},
              {{"message", "org wide 60%"}},
              {{"name", "Nobody"}, {"message", "none"}}}}}}}}};
    // Both the root status and the exit code are 1, so this can only be a rejection.
    const Parsed parsed = parse(with_result(result, 1), 1);
    const auto* rejected = parsed.as<DeployResult::Rejected>();
    ASSERT_NE(rejected, nullptr) << parsed.error();
    EXPECT_EQ(rejected->message,
              "Deploy failed Apex test failures: T.m: B; n Code coverage: foo: low; org wide 60%; "
              "Nobody: none");
    ASSERT_EQ(rejected->failures.size(), 1u);
    // Only "foo" matches a requested Apex component (Foo, ignoring case); the org-wide warning has
    // no name and "Nobody" matches nothing, so the failures list holds a single entry.
    EXPECT_EQ(rejected->failures[0], (ComponentFailure{"ApexClass", "Foo", "Code coverage: low"}));
    // The test failure summary also stays in the settings after the parse.
    EXPECT_EQ(settings.test_failure_summary(), "Apex test failures: T.m: B; n");
}

// A successful answer names what went to the org twice: the Metadata API's successes (with the
// package.xml row) and the CLI's own file list. A requested component neither names was left out;
// an answer that names no component at all tells nothing.
TEST_F(DeployResponseTest, ASuccessNamesTheRequestedComponentsItLeftOut) {
    // The package.xml row has an empty type, so it never counts as a requested component.
    const Json package_row = {
        {"componentType", ""}, {"fileName", "package.xml"}, {"fullName", "package.xml"}};
    const Json foo = {
        {"componentType", "ApexClass"}, {"fileName", "classes/Foo.cls"}, {"fullName", "Foo"}};
    // A row of the CLI's file list, keyed by "type" and "fullName" instead of the Metadata API's
    // "componentType".
    const Json bar_file = {
        {"fullName", "Bar"},
        {"type", "ApexTrigger"},
        {"state", "Changed"},
        {"filePath", "/w/tarnwick/p/force-app/main/default/triggers/Bar.trigger"}};
    // files_member lets a case put the file list under "deployedSource" instead of "files".
    const auto left_out = [&](Json successes, Json files, const char* files_member = "files") {
        Json result = {{"done", true},
                       {"success", true},
                       {"status", "Succeeded"},
                       {"details", {{"componentSuccesses", std::move(successes)}}},
                       {files_member, std::move(files)}};
        const Parsed parsed = parse(with_result(result));
        EXPECT_NE(parsed.as<DeployResult::Succeeded>(), nullptr) << parsed.error();
        return parsed.as<DeployResult::Succeeded>() ? parsed.as<DeployResult::Succeeded>()->left_out
                                                    : std::nullopt;
    };
    // Foo is named by the successes and Bar by neither, so only Bar is left out.
    EXPECT_EQ(left_out(Json::array({package_row, foo}), Json::array()),
              (DeployComponents{{"ApexTrigger", "Bar"}}));
    // When both are named, the answer is an empty list, which is not the same as nullopt.
    EXPECT_EQ(left_out(Json::array({package_row, foo}), Json::array({bar_file})),
              DeployComponents{});
    // The "deployedSource" list is read like "files": it names Bar, and since the successes hold
    // only the package row, Foo is left out.
    EXPECT_EQ(left_out(Json::array({package_row}), Json::array({bar_file}), "deployedSource"),
              (DeployComponents{{"ApexClass", "Foo"}}));
    // Only the package row and no files name no requested component, so nothing is known.
    EXPECT_EQ(left_out(Json::array({package_row}), Json::array()), std::nullopt);
    EXPECT_EQ(left_out(Json::array(), Json::array()), std::nullopt);
    EXPECT_EQ(parse(with_result({{"done", true}, {"success", true}}))
                  .as<DeployResult::Succeeded>()
                  ->left_out,
              std::nullopt);
}

// A partial Best Effort deploy in the real CLI's shape (exit 68, "SucceededPartial"): the one
// failure is a row of the package itself, which names no requested component; the successes
// list the package.xml row too (with an empty type) and the requested components that deployed.
TEST_F(DeployResponseTest, TheRequestedComponentsListedAsSucceededAreKept) {
    // The package row identifies no requested component, so attribute_component_failures finds no
    // attributed row and yields Rejected rather than ComponentsFailed.
    const Json package_failure = {{"changed", false},
                                  {"componentType", ""},
                                  {"fileName", "package.xml"},
                                  {"fullName", "package.xml"},
                                  {"problem", "An unexpected error occurred."},
                                  {"problemType", "Error"},
                                  {"success", false}};
    const Json result = {
        {"done", true},
        {"success", false},
        {"status", "SucceededPartial"},
        {"details",
         {{"componentFailures", Json::array({package_failure})},
          {"componentSuccesses",
           {{{"componentType", ""}, {"fileName", "package.xml"}, {"fullName", "package.xml"}},
            {{"componentType", "ApexClass"}, {"fileName", "classes/Foo.cls"}, {"fullName", "Foo"}},
            {{"componentType", "ApexClass"},
             {"fileName", "classes/Else.cls"},
             {"fullName", "Else"}}}}}}};
    // Exit 68 with status "SucceededPartial" is still a rejection, because "success" is false.
    const Parsed parsed = parse(with_result(result, 68), 68);
    const auto* rejected = parsed.as<DeployResult::Rejected>();
    ASSERT_NE(rejected, nullptr) << parsed.error();
    // The message is the package row's problem text alone.
    EXPECT_EQ(rejected->message, "An unexpected error occurred.");
    // succeeded keeps only requested components found among the successes; the package.xml row and
    // the unrequested Else are dropped.
    EXPECT_EQ(rejected->succeeded, (DeployComponents{{"ApexClass", "Foo"}}));
}

TEST_F(DeployResponseTest, MalformedFailureDetailsAndValuesOfTheWrongKind) {
    // If componentFailures is a string, a number or a boolean, the whole answer is Rejected with a
    // fixed text, even though "success" is absent.
    for (const Json& failures : {Json("oops"), Json(3), Json(true)}) {
        const Parsed parsed =
            parse(with_result({{"done", true}, {"details", {{"componentFailures", failures}}}}));
        ASSERT_NE(parsed.as<DeployResult::Rejected>(), nullptr);
        EXPECT_EQ(parsed.as<DeployResult::Rejected>()->message,
                  "Salesforce returned malformed component failure details.");
    }
    // Null and an empty array go on to the success test.
    EXPECT_NE(parse(with_result({{"done", true},
                                 {"success", true},
                                 {"details", {{"componentFailures", nullptr}}}}))
                  .as<DeployResult::Succeeded>(),
              nullptr);
}

// Only non-negative integers are counted. A total above the 32-bit range reads as 4294967295, and
// a text error count leaves failed at 0.
TEST_F(DeployResponseTest, TalliesReadOnlyNonNegativeIntegers) {
    parse(with_result({{"done", true},
                       {"numberTestsTotal", 5000000000ull},
                       {"numberTestErrors", "2"},
                       {"numberComponentsDeployed", 3}}));
    ASSERT_TRUE(settings.test_counts());
    EXPECT_EQ(settings.test_counts()->run, 4294967295u);
    EXPECT_EQ(settings.test_counts()->failed, 0u);
    EXPECT_EQ(settings.components_deployed(), 3u);

    parse(with_result({{"done", true},
                       {"numberTestsTotal", "4"},
                       {"numberTestErrors", 1},
                       {"numberComponentsDeployed", -1}}));
    // The text total "4" is not counted, so run keeps the clamped value from the first parse. The
    // negative deployed count leaves no component tally.
    EXPECT_EQ(settings.test_counts()->run, 4294967295u) << "a text total is not counted";
    EXPECT_FALSE(settings.components_deployed());

    parse(with_result(
        {{"done", true}, {"numberTestsTotal", 2.0}, {"numberComponentsDeployed", 1e30}}));
    // After this parse, failed reads 0 although the second parse gave numberTestErrors 1. The
    // float 1e30 leaves no component tally.
    EXPECT_EQ(settings.test_counts()->failed, 0u);
    EXPECT_FALSE(settings.components_deployed());
}

// deploy_error_message skips the blank " " and "" and takes the third candidate. It writes the
// number 42 as "42" and gives nothing for an array. Problem texts turn a tab into a space, and the
// joined parts drop nullopt and blank entries.
TEST(DeployResponseTexts, MessageCandidatesAndParts) {
    EXPECT_EQ(deploy_error_message(
                  Json{{"message", " "}, {"result", {{"errorMessage", ""}, {"message", "third"}}}}),
              "third");
    EXPECT_EQ(deploy_error_message(Json{{"message", 42}}), "42");
    EXPECT_FALSE(deploy_error_message(Json{{"message", Json::array()}}));
    EXPECT_EQ(component_problem_text(Json{{"problem", ""}, {"error", "e\tx"}}), "e x");
    EXPECT_EQ(component_problem_text(Json::object()),
              "Salesforce rejected this metadata component.");
    const std::vector<std::optional<std::string>> parts = {std::nullopt, " a ", "  ", "b"};
    EXPECT_EQ(join_message_parts("d", parts), "a b");
    EXPECT_EQ(join_message_parts("d", {}), "d");
    EXPECT_EQ(json_value_text(Json(false)), "false");
    EXPECT_EQ(json_value_text(Json(-3)), "-3");
    EXPECT_EQ(json_value_text(Json(nullptr)), "");
}

} // namespace
} // namespace wrenfold
