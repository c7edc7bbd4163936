/*
 * Tests CliRecordGateway against a fake `sf` program, once for each recorded CLI version. One test
 * uses a queued runner instead of the fake. Each test adds rules that match an argv prefix and
 * give a canned JSON answer, then calls gateway operations. It checks the results and the recorded
 * calls: argv, request bodies, timeouts and counts. Helpers build answers in the CLI's REST shape
 * and mask the fresh temporary body path in each call, so argv can be compared exactly. The
 * cancellation tests cancel once the hanging fake has written its pid file, or from inside the
 * body-writing hook.
 */
#include "assembly/cli_record_gateway.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assembly/record_ports.h"
#include "logging/memory_log_sink.h"
#include "platform/private_temp_folder.h"
#include "support/catalogue_fixture.h"
#include "support/queued_runner.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::Json;

// Both ids are 18 characters long, so they pass the id checks that the tests below exercise.
constexpr std::string_view kVersionId = "0Qx000000000001AAA";
constexpr std::string_view kActiveVersionId = "9QL000000000001AAA";

std::string rest_path(std::string_view tail) {
    // The version must match the "62.0" given to every gateway below, or no rule's path would
    // match.
    return fmt::format("/services/data/v62.0/{}", tail);
}

// The real CLI's answer of `api request rest`: status 1 and exit 1 from HTTP 400 on.
// The CLI answers a 204 with the body "" (not null).
Json rest_answer(Json body, int http_status = 200) {
    // A status of 400 or more gives "status" 1; for example, 404 gives status 1 with statusCode
    // 404 inside "result".
    return Json{
        {"status", http_status >= 400 ? 1 : 0},
        {"result", {{"statusCode", http_status}, {"headers", Json::object()}, {"body", body}}},
        {"warnings", Json::array()}};
}

Json rest_rule(std::string_view method, std::string path, Json body, int http_status = 200) {
    // The rule matches any argv that starts with the request path and method, and the fake's exit
    // code follows the same 400 threshold as the JSON status.
    return Json{{"args_prefix", {"api", "request", "rest", std::move(path), "--method", method}},
                {"json", rest_answer(std::move(body), http_status)},
                {"exit", http_status >= 400 ? 1 : 0}};
}

// The errors list is empty whatever `success` is, so a failed outcome built here carries no error
// items.
Json outcome(std::string id, bool success) {
    return Json{{"id", std::move(id)}, {"success", success}, {"errors", Json::array()}};
}

Json product(std::string name) {
    return Json{{"attributes", {{"type", "Product2"}}}, {"Name", std::move(name)}};
}

std::size_t count_events(const MemoryLogSink& sink, std::string_view event) {
    std::size_t count = 0;
    for (const std::string& line : sink.lines()) {
        // Each log line is one JSON object, and a line without an "event" key counts as no event.
        count += Json::parse(line).value("event", "") == event ? 1 : 0;
    }
    return count;
}

// Every test runs against both recorded CLI versions of the fake.
class CliRecordGatewayTest : public testing::CatalogueFixture,
                             public ::testing::WithParamInterface<std::string> {
protected:
    // The fixture's fake answers in the manner of the CLI version given as the test parameter.
    CliRecordGatewayTest() { sf.cli_version(GetParam()); }

    std::shared_ptr<MemoryLogSink> log_sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionLogger> logger = new_session_logger(log_sink, LogLevel::Standard);
    // A real process runner starts the fake program, so each operation's process and its "cli" log
    // event really happen.
    CliGateway logged_gateway{sf.program().string(), std::make_shared<ProcessRunner>(), logger,
                              nullptr};
    // This gateway logs through the same logger, so clean-up notes reach log_sink.
    CliRecordGateway records{"62.0", logged_gateway, logger.get()};
    const std::vector<std::string> two_ids{"01t000000000001AAA", "01t000000000002AAA"};
};

// argv without the body file's path, which is a fresh private folder each time.
std::vector<std::string> without_body_path(std::vector<std::string> argv) {
    // Stopping at i + 1 < size keeps argv[i + 1] in range. Only a value after --body that starts
    // with "@/" is masked; for example, "--body @/tmp/a/body.json" becomes "--body @…".
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--body" && argv[i + 1].starts_with("@/")) {
            argv[i + 1] = "@…";
        }
    }
    return argv;
}

// A failure text that quotes the command line names a body folder of its own each time.
std::string without_body_folder(std::string text) {
    const std::string_view marker = "tarnwick-rest-";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        // The six characters after each marker become XXXXXX, and the next search starts at at +
        // 1, just past the match that was replaced.
        text.replace(at + marker.size(), 6, "XXXXXX");
    }
    return text;
}

// One call per gateway operation, in order, each checked against its argv and the body file it
// sent.
TEST_P(CliRecordGatewayTest, EachOperationRunsOneCommandOfItsOwn) {
    sf.add_rule(Json{{"args_prefix", {"data", "query"}},
                     {"json", testing::sf_success(Json{{"records", Json::array({product("A")})},
                                                       {"totalSize", 1},
                                                       {"done", true}})}});
    sf.add_rule(Json{
        {"args_prefix", {"sobject", "describe"}},
        {"json", testing::sf_success(Json{{"name", "Product2"},
                                          {"fields", Json::array({Json{{"name", "Name"},
                                                                       {"label", "Product Name"},
                                                                       {"type", "string"}}})}})}});
    const std::string model_path =
        rest_path(fmt::format("sobjects/ExpressionSetDefinitionVersion/{}", kVersionId));
    // The GET answer's body is a plain JSON string, which read_constraint_model returns as the
    // model text.
    sf.add_rule(rest_rule("GET", model_path + "/ConstraintModel", "type Laptop;"));
    sf.add_rule(rest_rule(
        "POST", rest_path("composite/sobjects"),
        Json::array({outcome("01t000000000001AAA", true), outcome("01t000000000002AAA", true)})));
    sf.add_rule(rest_rule("PATCH", rest_path("composite/sobjects"),
                          Json::array({outcome("01t000000000001AAA", true)})));
    // The CLI answers a 204 with the body "", as noted at rest_answer.
    sf.add_rule(rest_rule("PATCH", model_path, "", 204));
    // The ids are joined by commas in the query string. The second outcome is false, to show that
    // outcomes come back in the order given.
    sf.add_rule(rest_rule(
        "DELETE",
        rest_path("composite/sobjects?ids=01t000000000001AAA,01t000000000002AAA&"
                  "allOrNone=false"),
        Json::array({outcome("01t000000000001AAA", true), outcome("01t000000000002AAA", false)})));
    // Activation patches the ExpressionSetVersion record, not the definition version that the
    // model calls use.
    sf.add_rule(rest_rule(
        "PATCH", rest_path(fmt::format("sobjects/ExpressionSetVersion/{}", kActiveVersionId)), "",
        204));

    auto queried = records.query_records("src", "SELECT Name FROM Product2", never);
    ASSERT_TRUE(queried) << queried.error().text;
    EXPECT_EQ(*queried, std::vector<Json>{product("A")});
    auto described = records.describe_object("src", "Product2", never);
    ASSERT_TRUE(described && described->has_value());
    EXPECT_EQ((*described)->name, "Product2");
    auto model = records.read_constraint_model("src", kVersionId, never);
    ASSERT_TRUE(model) << model.error().text;
    EXPECT_EQ(*model, std::optional<std::string>("type Laptop;"));
    const std::vector<Json> sent{product("A"), product("B")};
    auto created = records.write_records("src", RecordWriteKind::Create, sent, never);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(created->size(), 2u);
    // The model text is valid UTF-8 that is not ASCII. The body the fake saw for this call is
    // listed below.
    ASSERT_TRUE(records.update_constraint_model("src", kVersionId, "\u00e9", never));
    auto deleted = records.delete_records("src", two_ids, never);
    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ((std::vector<bool>{deleted->at(0).success, deleted->at(1).success}),
              (std::vector<bool>{true, false}));
    ASSERT_TRUE(records.set_version_active("src", kActiveVersionId, false, never));
    // At most one process per operation and no retry: the seven operations, seven records.
    EXPECT_EQ(count_events(*log_sink, "cli"), 7u);
    // This update runs after the event count, so the count covers only the first seven operations,
    // while calls reaches eight.
    auto updated = records.write_records("src", RecordWriteKind::Update,
                                         std::vector<Json>{product("A")}, never);
    ASSERT_TRUE(updated) << updated.error().text;

    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 8u);
    const std::vector<std::vector<std::string>> expected{
        with_json({"data", "query", "--query", "SELECT Name FROM Product2", "--target-org", "src"}),
        with_json({"sobject", "describe", "--sobject", "Product2", "--target-org", "src"}),
        with_include({"api", "request", "rest", model_path + "/ConstraintModel", "--method", "GET",
                      "--target-org", "src"}),
        with_include({"api", "request", "rest", rest_path("composite/sobjects"), "--method", "POST",
                      "--body", "@…", "--target-org", "src"}),
        with_include({"api", "request", "rest", model_path, "--method", "PATCH", "--body", "@…",
                      "--target-org", "src"}),
        with_include({"api", "request", "rest",
                      rest_path("composite/sobjects?ids=01t000000000001AAA,01t000000000002AAA&"
                                "allOrNone=false"),
                      "--method", "DELETE", "--body", "@…", "--target-org", "src"}),
        with_include({"api", "request", "rest",
                      rest_path(fmt::format("sobjects/ExpressionSetVersion/{}", kActiveVersionId)),
                      "--method", "PATCH", "--body", "@…", "--target-org", "src"}),
        with_include({"api", "request", "rest", rest_path("composite/sobjects"), "--method",
                      "PATCH", "--body", "@…", "--target-org", "src"}),
    };
    // Each entry lists the body texts the fake saw in that call. Query, describe and GET send
    // none; the DELETE still sends an empty JSON object.
    const std::vector<std::vector<std::string>> bodies{
        {},
        {},
        {},
        {R"({"allOrNone":false,"records":[{"attributes":{"type":"Product2"},"Name":"A"},)"
         R"({"attributes":{"type":"Product2"},"Name":"B"}]})"},
        {R"({"ConstraintModel":"w6k="})"},
        {"{}"},
        {R"({"IsActive":false})"},
        {R"({"allOrNone":false,"records":[{"attributes":{"type":"Product2"},"Name":"A"}]})"},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The body path is masked first, because it names a fresh folder on every run.
        EXPECT_EQ(without_body_path(calls[i].argv), expected[i]);
        EXPECT_EQ(calls[i].bodies, bodies[i]);
    }
}

TEST_P(CliRecordGatewayTest, EveryOperationWaitsTwoMinutesAtMost) {
    auto runner = std::make_shared<testing::QueuedRunner>();
    // The runner answers calls strictly in the order queued, one answer per operation in the order
    // they are called below. The REST answers are raw status-line, header and body text.
    runner->then(R"({"status":0,"result":{"records":[],"totalSize":0,"done":true}})")
        .then(
            R"({"status":0,"result":{"name":"Product2","fields":[{"name":"Name","type":"string"}]}})")
        .then("HTTP/1.1 200\ncontent-type: application/octet-stream\nx\n")
        .then("HTTP/1.1 200\ncontent-type: application/json\n[{\"success\": true}]\n")
        .then("HTTP/1.1 204\n\n")
        .then("HTTP/1.1 200\ncontent-type: application/json\n[{\"success\": true}]\n")
        .then("HTTP/1.1 204\n\n");
    // No logger and no body-file override are given, so only the defaults apply.
    const CliGateway queued("sf", runner, nullptr, nullptr);
    const CliRecordGateway gateway("62.0", queued);
    ASSERT_TRUE(gateway.query_records("src", "SELECT Id FROM Product2", never));
    ASSERT_TRUE(gateway.describe_object("src", "Product2", never));
    ASSERT_TRUE(gateway.read_constraint_model("src", kVersionId, never));
    ASSERT_TRUE(gateway.write_records("src", RecordWriteKind::Create,
                                      std::vector<Json>{product("A")}, never));
    ASSERT_TRUE(gateway.update_constraint_model("src", kVersionId, "model", never));
    ASSERT_TRUE(
        gateway.delete_records("src", std::vector<std::string>{"01t000000000001AAA"}, never));
    ASSERT_TRUE(gateway.set_version_active("src", kActiveVersionId, true, never));
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 7u);
    for (const auto& call : calls) {
        // command.at(1) is printed on a mismatch, to show which call had another timeout.
        EXPECT_EQ(call.timeout, std::chrono::seconds(120)) << call.command.at(1);
    }

    // A write that ran out of time is a failure, and it is not sent again.
    auto timed_out = std::make_shared<testing::QueuedRunner>();
    // A single queued answer means a retry would appear as a second call, which the last check
    // below rules out.
    timed_out->then("", 0, true);
    const CliGateway slow("sf", timed_out, nullptr, nullptr);
    auto written =
        CliRecordGateway("62.0", slow)
            .write_records("src", RecordWriteKind::Update, std::vector<Json>{product("A")}, never);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, RecordGatewayError::Kind::Failed);
    EXPECT_EQ(timed_out->calls().size(), 1u);
}

// Each case makes the POST fail in another way, and the gateway must give the same text as a
// direct rest_post would.
TEST_P(CliRecordGatewayTest, FailuresOfTheCliOrOfTheRequestAreTheGatewaysText) {
    struct Case {
        const char* name;
        Json rule; // answers the POST
    };
    const std::string path = rest_path("composite/sobjects");
    const Json post = {"api", "request", "rest", path, "--method", "POST"};
    const Case cases[] = {
        {"HTTP 404",
         rest_rule("POST", path,
                   Json::array({Json{{"errorCode", "NOT_FOUND"},
                                     {"message", "The requested resource does not exist"}}}),
                   404)},
        {"unknown org", Json{{"args_prefix", post}, {"sf_error", "org_not_found"}}},
        {"node crash", Json{{"args_prefix", post}, {"sf_error", "node_crash"}}},
        {"unknown command", Json{{"args_prefix", {"nothing"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake for each case starts its call list at zero, so the count of two below
        // covers this case alone.
        testing::FakeSf local;
        local.add_rule(c.rule);
        const CliGateway cli(local.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                             nullptr);
        auto written = CliRecordGateway("62.0", cli)
                           .write_records("src", RecordWriteKind::Create,
                                          std::vector<Json>{product("A")}, never);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, RecordGatewayError::Kind::Failed);
        // The same request made straight through the CLI gateway gives the very text.
        auto direct = rest_post(cli, std::chrono::seconds(120), "src", path,
                                R"({"allOrNone":false,"records":[]})", never);
        ASSERT_FALSE(direct);
        // Both texts may quote a command line naming its own body folder, so that folder is masked
        // on both sides.
        EXPECT_EQ(without_body_folder(written.error().text),
                  without_body_folder(format_rest_error(direct.error())));
        // Two calls: one from the gateway and one direct, so the gateway tried only once.
        EXPECT_EQ(local.calls().size(), 2u);
    }
    testing::FakeSf not_found;
    not_found.add_rule(rest_rule(
        "POST", path,
        Json::array({Json{{"errorCode", "NOT_FOUND"}, {"message", "No such resource"}}}), 404));
    const CliGateway cli(not_found.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                         nullptr);
    auto written =
        CliRecordGateway("62.0", cli)
            .write_records("src", RecordWriteKind::Create, std::vector<Json>{product("A")}, never);
    ASSERT_FALSE(written);
    // The 404 text names the path and the error item, then adds advice on the org.
    EXPECT_EQ(written.error().text,
              "Salesforce REST request failed with HTTP 404 on "
              "/services/data/v62.0/composite/sobjects (NOT_FOUND: No such resource). Verify the "
              "selected Salesforce org is authenticated and retry.");
}

TEST_P(CliRecordGatewayTest, CollectionAnswersGiveOneOutcomePerRecordOrTheUnexpectedBodyText) {
    struct Case {
        const char* name;
        bool delete_request;
        Json body;
        std::optional<std::string> failure;
    };
    // The error message holds a token-like value, which must come back replaced by "[REDACTED]".
    const Json error_item = Json::array(
        {Json{{"errorCode", "INVALID_FIELD"},
              {"message", R"(No such column; "accessToken":"00D000000000001!AQsecretvalue")"}}});
    // Two outcomes for two records is a valid answer even if every record failed, so the parsed
    // errors are checked, not a failure.
    const Case cases[] = {
        {"every record refused", false,
         Json::array({Json{{"success", false},
                           {"errors", Json::array({Json{{"statusCode", "DUPLICATE_VALUE"},
                                                        {"message", "dup"},
                                                        {"fields", {"Name"}}}})}},
                      Json{{"success", false}, {"errors", Json::array()}}}),
         std::nullopt},
        {"too few outcomes", false, Json::array({outcome("a", true)}),
         "The record request was answered with an unexpected body: the response carries 1 "
         "outcomes for 2 records."},
        {"an error item", false, error_item,
         R"(The record request was answered with an unexpected body (INVALID_FIELD: No such column; "accessToken":"[REDACTED]").)"},
        {"an error object", false, Json{{"message", "Session expired"}},
         "The record request was answered with an unexpected body (Session expired)."},
        {"no body", false, nullptr,
         "The record request was answered with an unexpected body: the response body is not an "
         "array of per-record outcomes."},
        {"delete: too few outcomes", true, Json::array({outcome("a", true)}),
         "The record delete request was answered with an unexpected body: the response carries "
         "1 outcomes for 2 records."},
        {"delete: an error item", true, error_item,
         R"(The record delete request was answered with an unexpected body (INVALID_FIELD: No such column; "accessToken":"[REDACTED]").)"},
        {"delete: an outcome that is no object", true, Json::array({outcome("a", true), 5}),
         "The record delete request was answered with an unexpected body: a per-record outcome "
         "is not an object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeSf local;
        local.add_rule(
            Json{{"args_prefix", {"api", "request", "rest"}}, {"json", rest_answer(c.body)}});
        const CliGateway cli(local.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                             nullptr);
        const CliRecordGateway gateway("62.0", cli);
        auto outcomes =
            c.delete_request
                ? gateway.delete_records("src", two_ids, never)
                : gateway.write_records("src", RecordWriteKind::Update,
                                        std::vector<Json>{product("A"), product("B")}, never);
        // The kind is told from the text: the parser's sentences follow "unexpected body:", while
        // error items are wrapped in parentheses.
        if (c.failure) {
            ASSERT_FALSE(outcomes);
            EXPECT_EQ(outcomes.error().text, *c.failure);
            // An answer without one outcome per record is its own kind; REST error items are
            // a plain failure.
            EXPECT_EQ(outcomes.error().kind,
                      c.failure->find("unexpected body:") != std::string::npos
                          ? RecordGatewayError::Kind::UnexpectedBody
                          : RecordGatewayError::Kind::Failed);
        } else {
            ASSERT_TRUE(outcomes) << outcomes.error().text;
            ASSERT_EQ(outcomes->size(), 2u);
            EXPECT_FALSE(outcomes->at(0).success);
            EXPECT_EQ(outcomes->at(0).errors.at(0),
                      (RecordSaveError{"DUPLICATE_VALUE", "dup", {"Name"}}));
        }
        // Each answer, good or bad, came from exactly one process.
        EXPECT_EQ(local.calls().size(), 1u);
    }
}

TEST_P(CliRecordGatewayTest, VersionIdsAreCheckedBeforeAnythingIsSent) {
    // 14 and 19 characters, a hyphen, a non-ASCII letter, nothing, a path.
    const std::string refused[] = {"0Qx00000000001",
                                   "0Qx0000000000001AAA",
                                   "0Qx0000000000-1AA",
                                   "0Qx000000000\u00e9AA",
                                   "",
                                   "../../sobjects/User"};
    for (const std::string& id : refused) {
        SCOPED_TRACE(id);
        auto model = records.update_constraint_model("src", id, "model", never);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error(),
                  RecordGatewayError::failed(std::string(kInvalidDefinitionVersionIdText)));
        auto active = records.set_version_active("src", id, true, never);
        ASSERT_FALSE(active);
        // Activation uses its own invalid-id text, distinct from the definition-version one.
        EXPECT_EQ(active.error(), RecordGatewayError::failed(std::string(kInvalidVersionIdText)));
    }
    // No refused id started a process for either operation.
    EXPECT_TRUE(sf.calls().empty());

    sf.add_rule(Json{{"args_prefix", {"api", "request", "rest"}}, {"json", rest_answer("", 204)}});
    // Ids from 15 to 18 characters are all accepted by both operations.
    for (const std::string id :
         {"0Qx000000000001", "0Qx000000000001A", "0Qx000000000001AA", "0Qx000000000001AAA"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(records.update_constraint_model("src", id, "model", never));
        EXPECT_TRUE(records.set_version_active("src", id, true, never));
    }
    // Four ids and two operations each give eight calls.
    EXPECT_EQ(sf.calls().size(), 8u);
}

TEST_P(CliRecordGatewayTest, TextsThatAreNotUtf8AreRefusedBeforeAnyProcess) {
    // The string ends on the byte \xc3, which starts a two-byte UTF-8 sequence that never
    // finishes, so the text is not valid UTF-8.
    const std::string broken = "Caf\xc3";
    auto written = records.write_records("src", RecordWriteKind::Create,
                                         std::vector<Json>{product(broken)}, never);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RecordGatewayError::failed(std::string(kRecordBodyNotUtf8Text)));
    auto model = records.update_constraint_model("src", kVersionId, broken, never);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), RecordGatewayError::failed(std::string(kRecordBodyNotUtf8Text)));
    // Both refusals happened before any process started.
    EXPECT_TRUE(sf.calls().empty());
}

TEST_P(CliRecordGatewayTest, TheConstraintModelAnswerIsATextNoneOrEmpty) {
    struct Case {
        Json body;
        std::optional<std::string> model;
    };
    // A string body is the model, an object means no model, and any other body reads as an empty
    // model.
    const Case cases[] = {
        {"constraint Laptop;", std::string("constraint Laptop;")},
        {"", std::string()},
        {Json{{"ConstraintModel", nullptr}}, std::nullopt},
        {nullptr, std::string()},
        {5, std::string()},
        {true, std::string()},
        {Json::array(), std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        testing::FakeSf local;
        local.add_rule(
            Json{{"args_prefix", {"api", "request", "rest"}}, {"json", rest_answer(c.body)}});
        const CliGateway cli(local.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                             nullptr);
        auto model = CliRecordGateway("62.0", cli).read_constraint_model("src", kVersionId, never);
        ASSERT_TRUE(model) << model.error().text;
        EXPECT_EQ(*model, c.model);
    }

    // A describe that fails with NOT_FOUND is answered as "no such object", not as an error.
    sf.answer(
        with_json({"sobject", "describe", "--sobject", "Gone", "--target-org", "src"}),
        testing::sf_failure("NOT_FOUND", "The requested resource does not exist", 1, "Describe"),
        1);
    auto gone = records.describe_object("src", "Gone", never);
    ASSERT_TRUE(gone) << gone.error().text;
    EXPECT_FALSE(gone->has_value());
}

TEST_P(CliRecordGatewayTest, CancellingWhileTheCliHangsLeavesNoProcessAndIsCancelled) {
    // The hanging fake writes this file once it is running, which is the signal to cancel.
    const fs::path pids = sf.folder() / "hang.pids";
    sf.add_rule(Json{{"args_prefix", {"api", "request", "rest"}},
                     {"hang", true},
                     {"pid_file", pids.string()},
                     {"grandchild", {{"seconds", 600}}}});
    // Cancelling only after the pid file exists means a process had started, so the error must say
    // the write may have reached the org.
    testing::CancelWhen cancel([&] { return fs::exists(pids); });
    auto written = records.write_records("src", RecordWriteKind::Create,
                                         std::vector<Json>{product("A")}, cancel);
    ASSERT_FALSE(written);
    // The cancel stopped a started `sf`: the write may have reached the org.
    EXPECT_EQ(written.error(), RecordGatewayError::cancelled(true));
    std::ifstream numbers(pids);
    int pid = 0;
    int group = 0;
    // The file holds the pid and then the process group, whose members include the 600-second
    // grandchild.
    ASSERT_TRUE(numbers >> pid >> group);
    EXPECT_TRUE(
        testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); }));

    // A cancel already set before the call starts means no process is started, so the fake's call
    // count stays at one.
    testing::CancelWhen already([] { return true; });
    auto queried = records.query_records("src", "SELECT Id FROM Product2", already);
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.error(), RecordGatewayError::cancelled());
    EXPECT_EQ(sf.calls().size(), 1u);
}

// Every write tells whether the cancel stopped a running `sf` (the write may have reached the
// org) or came while the request body was prepared, before `sf` started (nothing was sent).
TEST_P(CliRecordGatewayTest, ACancelledWriteTellsWhetherSfHadStarted) {
    const fs::path pids = sf.folder() / "held.pids";
    sf.add_rule(Json{
        {"args_prefix", {"api", "request", "rest"}}, {"hang", true}, {"pid_file", pids.string()}});
    bool preparing_cancelled = false;
    RestBodyFiles files = system_rest_body_files();
    // The hook raises the flag while the body is being written, so the cancel check fires after
    // the body is prepared but before `sf` starts.
    files.write_file = [&](const fs::path& file,
                           std::string_view body) -> std::expected<void, std::string> {
        preparing_cancelled = true;
        return system_rest_body_files().write_file(file, body);
    };
    const CliRecordGateway gateway("62.0", logged_gateway, logger.get(), files);
    const std::vector<
        std::pair<std::string, std::function<RecordGatewayResult<void>(const CancelCheck&)>>>
        writes = {{"tag POST",
                   [&](const CancelCheck& cancel) -> RecordGatewayResult<void> {
                       auto written = gateway.write_records(
                           "src", RecordWriteKind::Create, std::vector<Json>{product("A")}, cancel);
                       return written ? RecordGatewayResult<void>()
                                      : std::unexpected(std::move(written.error()));
                   }},
                  {"CML PATCH",
                   [&](const CancelCheck& cancel) {
                       return gateway.update_constraint_model("src", kVersionId, "type A;", cancel);
                   }},
                  {"activation PATCH", [&](const CancelCheck& cancel) {
                       return gateway.set_version_active("src", kActiveVersionId, false, cancel);
                   }}};
    for (const auto& [name, send] : writes) {
        SCOPED_TRACE(name);
        // The pid file from the last write is removed, so while_running waits for this write's own
        // process.
        fs::remove(pids);
        // The flag is reset before each write, because the previous write set it.
        preparing_cancelled = false;
        const std::size_t before = sf.calls().size();
        testing::CancelWhen while_preparing([&] { return preparing_cancelled; });
        auto stopped = send(while_preparing);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), RecordGatewayError::cancelled(false));
        // Cancelling during preparation started no process.
        EXPECT_EQ(sf.calls().size(), before) << "no process was started";

        testing::CancelWhen while_running([&] { return fs::exists(pids); });
        auto cut_off = send(while_running);
        ASSERT_FALSE(cut_off);
        EXPECT_EQ(cut_off.error(), RecordGatewayError::cancelled(true));
        // The second send started exactly one process before being cut off.
        EXPECT_EQ(sf.calls().size(), before + 1);
    }
}

// The org took the write; a body folder that cannot be removed is noted in the log only.
TEST_P(CliRecordGatewayTest, ABodyFolderLeftBehindAfterAnAcceptedWriteIsLoggedNotFailed) {
    std::vector<fs::path> folders;
    // Folder creation works and is recorded, but removal always fails, so every write ends with a
    // clean-up failure.
    const RestBodyFiles stuck{[&]() -> std::expected<fs::path, std::string> {
                                  auto folder =
                                      platform::create_private_temp_folder(sf.folder(), "body-");
                                  if (!folder) {
                                      return std::unexpected(folder.error().message());
                                  }
                                  folders.push_back(*folder);
                                  return *folder;
                              },
                              system_rest_body_files().write_file,
                              [](const fs::path&) -> std::expected<void, std::string> {
                                  return std::unexpected(std::string("Device or resource busy"));
                              }};
    sf.add_rule(rest_rule("PATCH", rest_path("composite/sobjects"),
                          Json::array({outcome("01t000000000001AAA", true)})));
    sf.add_rule(rest_rule(
        "PATCH", rest_path(fmt::format("sobjects/ExpressionSetVersion/{}", kActiveVersionId)), "",
        204));
    const CliRecordGateway gateway("62.0", logged_gateway, logger.get(), stuck);
    auto written = gateway.write_records("src", RecordWriteKind::Update,
                                         std::vector<Json>{product("A")}, never);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_TRUE(written->at(0).success);
    ASSERT_TRUE(gateway.set_version_active("src", kActiveVersionId, true, never));
    // One failure event is logged for each accepted write, the activation's included.
    EXPECT_EQ(count_events(*log_sink, "failure"), 2u);
    std::size_t noted = 0;
    for (const std::string& line : log_sink->lines()) {
        const Json record = Json::parse(line);
        if (record.value("event", "") == "failure") {
            EXPECT_NE(record.value("message", "").find("Device or resource busy"),
                      std::string::npos);
            ++noted;
        }
    }
    EXPECT_EQ(noted, 2u);
    // Both writes succeeded with one process each; the clean-up failure caused no retry.
    EXPECT_EQ(sf.calls().size(), 2u);
    // The test removes the folders that the stuck files could not remove.
    for (const fs::path& folder : folders) {
        fs::remove_all(folder);
    }
}

// Every test above runs once for each recorded CLI version.
INSTANTIATE_TEST_SUITE_P(RecordedCliVersions, CliRecordGatewayTest,
                         ::testing::ValuesIn(testing::kRecordedCliVersions));

} // namespace
} // namespace wrenfold
