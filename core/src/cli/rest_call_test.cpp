/*
 * Tests how REST requests sent through the Salesforce CLI are checked, run and read back. The
 * first tests need no process: they feed `api request rest --include` output to
 * `parse_rest_response` and check the status, body and failure sentence, and they check the path
 * and id filters. The `RestCli` tests run a scripted `sf` program once per recorded CLI version.
 * They check the exact argv, requests refused before any process starts, and the private body file
 * that is written before the call and removed after it. They also check how a failed removal is
 * reported and how a CLI too old for the command is reported.
 */
#include "cli/rest_call.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// Ends in an 18-character record id. Failure sentences show this path as `kMasked`, with the id
// segment replaced by `<id>`.
const std::string kAccountPath = "/services/data/v65.0/sobjects/Account/001000000000001AAA";
const std::string kMasked = "/services/data/v65.0/sobjects/Account/<id>";
// Most failure sentences end with ". " followed by this hint. Sentence `f2` below already carries
// it.
const std::string kRestCallHint = "Verify the selected Salesforce org is authenticated and retry.";

// What `api request rest --include` prints: the status line, the headers, then the body.
CliTextOutput included(std::string text, int exit_code = 0, bool timed_out = false) {
    // The printed text becomes the first field and the second field stays empty. `exit_code` and
    // `timed_out` let a case simulate a CLI failure or a timeout.
    return CliTextOutput{std::move(text), "", exit_code, timed_out};
}

// Expects a parse failure and returns its text. If parsing succeeded, it returns the empty string,
// so the caller's `EXPECT_EQ` also fails and shows the wanted sentence.
std::string rest_call_failure_of(const CliTextOutput& output) {
    auto response = parse_rest_response(output, kAccountPath);
    EXPECT_FALSE(response);
    return response ? std::string() : response.error().text();
}

// Each case's printed output must parse to the given status and JSON body. With `content-length:
// 3`, the blank lines around "abc" are dropped. Without a length, "\n\ntype X;\r\n\n" after the
// headers keeps its leading "\n" and drops only the final line feed, giving "\ntype X;\r\n". A
// JSON content type with a body that is not JSON still yields that body as text.
TEST(RestResponse, ReadsStatusAndBody) {
    struct Case {
        const char* name;
        std::string printed;
        std::int64_t status;
        Json body;
    } cases[] = {
        // A JSON body comes re-indented: its value counts, not its bytes.
        {"json",
         "HTTP/1.1 200\ncontent-type: application/json;charset=UTF-8\ncontent-length: 10\n"
         "{\n  \"Id\": \"1\"\n}\n",
         200, Json{{"Id", "1"}}},
        // A 204 carries no body: the CLI prints an empty line, read as the empty text.
        {"no content", "HTTP/1.1 204\nsforce-limit-info: api-usage=1/15000\n\n", 204, Json("")},
        // Any other body is the text as sent, without the line feed the CLI adds.
        {"text",
         "HTTP/1.1 200\ncontent-type: application/octet-stream\ncontent-length: 16\n"
         "type LaptopPro;\n\n",
         200, Json("type LaptopPro;\n")},
        {"text without length",
         "HTTP/1.1 200\ncontent-type: application/octet-stream\n\ntype X;\r\n\n", 200,
         Json("\ntype X;\r\n")},
        // The length the org gave tells a first body line that reads like a header from one.
        {"text like a header",
         "HTTP/1.1 200\ncontent-type: text/plain\ncontent-length: 20\n"
         "note: first\nsecond\r\n\n",
         200, Json("note: first\nsecond\r\n")},
        {"length among blank lines",
         "HTTP/1.1 200\ncontent-type: text/plain\ncontent-length: 3\n"
         "\nabc\n",
         200, Json("abc")},
        // A length that does not fit the output (a compressed transfer) is not trusted.
        {"length too large", "HTTP/1.1 200\ncontent-type: text/plain\ncontent-length: 999\nabc\n",
         200, Json("abc")},
        {"reason phrase and CR",
         "HTTP/1.1 201 Created\r\ncontent-type: application/json\r\n"
         "[\r\n  1\r\n]\r\n",
         201, Json::array({1})},
        {"no content type", "HTTP/1.1 200\n[]\n", 200, Json::array()},
        {"json type, text body", "HTTP/1.1 200\ncontent-type: application/json\nnot json\n", 200,
         Json("not json")},
    };
    // `ASSERT_TRUE` ends the test at the first case that fails to parse and prints that case's
    // name with the parser's error.
    for (const auto& c : cases) {
        auto response = parse_rest_response(included(c.printed), kAccountPath);
        ASSERT_TRUE(response) << c.name << ": " << response.error().text();
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
    }
}

TEST(RestResponse, FailureSentences) {
    // Used when the CLI itself failed (exit 1 or a timeout) while the status line showed no HTTP
    // failure or could not be read. Any message the org gave is added in parentheses.
    const std::string f1 = "Salesforce REST request failed on " + kMasked;
    // Used when the exit code is 0 but no status could be read. The cases are a missing status
    // line, a four-digit status ("2000"), a non-numeric status, and "HTTP/1.1 200" with no line
    // feed after it.
    const std::string f2 = "Salesforce REST request failed without an HTTP status code on " +
                           kMasked + ". " + kRestCallHint;
    // Used for an HTTP failure status. The parentheses hold the first error's `errorCode:
    // message`, or nothing when the array is empty or the message is not a string.
    const std::string f3 = "Salesforce REST request failed with HTTP 400 on " + kMasked;
    const std::string json_type = "content-type: application/json;charset=UTF-8\n";
    // Only the first entry reaches the sentence, as "INVALID_FIELD: No such". Its `fields` and the
    // second entry are left out.
    const std::string errors =
        "[\n  {\n    \"errorCode\": \"INVALID_FIELD\",\n    \"message\": \"No such\",\n"
        "    \"fields\": [\"X\"]\n  },\n  {\"errorCode\": \"OTHER\", \"message\": \"second\"}\n]\n";
    struct Case {
        CliTextOutput output;
        std::string text;
    } cases[] = {
        {included("HTTP/1.1 200\n" + json_type + "{\"message\": \"Session expired\"}\n", 1),
         f1 + " (Session expired). " + kRestCallHint},
        {included("HTTP/1.1 200\n" + json_type + "{}\n", 0, true), f1 + ". " + kRestCallHint},
        {included("Something else\n", 1), f1 + ". " + kRestCallHint},
        {included("Something else\n"), f2},
        {included("HTTP/1.1 2000\n{}\n"), f2},
        {included("HTTP/1.1 abc\n{}\n"), f2},
        {included("HTTP/1.1 200"), f2},
        {included("HTTP/1.1 400\n" + json_type + errors, 1),
         f3 + " (INVALID_FIELD: No such). " + kRestCallHint},
        {included("HTTP/1.1 400\n" + json_type + "[]\n", 1), f3 + ". " + kRestCallHint},
        {included("HTTP/1.1 400\n" + json_type + "[{\"errorCode\": \"X\", \"message\": 3}]\n", 1),
         f3 + ". " + kRestCallHint},
        {included("HTTP/1.1 400\n" + json_type + "{\"message\": \"bad accessToken=abc123\"}\n", 1),
         f3 + " (bad accessToken=\"[REDACTED]\"). " + kRestCallHint},
        {included("HTTP/1.1 404\n" + json_type +
                      "[{\"errorCode\": \"NOT_FOUND\", \"message\": \"The requested resource does "
                      "not exist\"}]\n",
                  1),
         "Salesforce REST request failed with HTTP 404 on " + kMasked +
             " (NOT_FOUND: The requested resource does not exist). " + kRestCallHint},
        // A redirection is no success, whatever the exit code says.
        {included("HTTP/1.1 302\nlocation: /x\n\n"),
         "Salesforce REST request failed with HTTP 302 on " + kMasked + ". " + kRestCallHint},
    };
    for (const auto& c : cases) {
        // Prints the CLI's stdout next to any mismatch so the failing case can be identified.
        EXPECT_EQ(rest_call_failure_of(c.output), c.text) << c.output.stdout_text;
    }
}

// Only paths under `/services/data/v` pass, even `/services/data/v` with nothing after it. Paths
// without the version segment, with a query string, with "..", under another root, or with a space
// or percent-escape are refused. Ids must have 15 or 18 characters, so 16 characters fail, and a
// hyphen fails even at length 15.
TEST(RestChecks, PathsAndIds) {
    EXPECT_TRUE(is_supported_rest_path("/services/data/v65.0/composite/sobjects"));
    EXPECT_TRUE(is_supported_rest_path("/services/data/v"));
    for (const char* path :
         {"/services/data/", "/services/data/v65.0/query?q=1", "/services/data/v65.0/../x",
          "/services/apexrest/x", "/services/data/v65.0/a b", "/services/data/v65.0/a%20"}) {
        EXPECT_FALSE(is_supported_rest_path(path)) << path;
    }
    EXPECT_TRUE(is_salesforce_id("001000000000001"));
    EXPECT_TRUE(is_salesforce_id("001000000000001AAA"));
    EXPECT_FALSE(is_salesforce_id("0010000000000012"));
    EXPECT_FALSE(is_salesforce_id("001-00000000001"));
}

// Every test runs against both recorded CLI versions of the fake.
class RestCli : public CatalogueFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // Runs before each test body, so every `sf` answer comes from the recorded CLI version named
    // by the parameter.
    RestCli() { sf.cli_version(GetParam()); }
    // Stops at the method, so rules built from it match whatever arguments follow, such as
    // `--body` and `--target-org`.
    static std::vector<std::string> rest_arguments(std::string path, std::string method) {
        return {"api", "request", "rest", std::move(path), "--method", std::move(method)};
    }
    // Rule matching a body request whatever the temporary file's name.
    void answer_prefix(std::vector<std::string> prefix, Json envelope, int exit_code = 0) {
        // `times` 1 makes the rule answer a single call. A second matching call falls through to
        // the next rule, which `BodyFolderIsRemovedAfterFailuresToo` relies on.
        sf.add_rule(Json{{"args_prefix", std::move(prefix)},
                         {"json", std::move(envelope)},
                         {"exit", exit_code},
                         {"times", 1}});
    }
    static Json created() { return testing::sf_rest_answer(201, Json{{"id", "a0x"}}); }
    // The body file path the fake was given, and its folder.
    std::filesystem::path body_file_of_call(std::size_t index) {
        // The argument after `--body` has the form "@" plus the path, so `substr(1)` drops the
        // "@".
        const auto calls = sf.calls();
        const auto& argv = calls.at(index).argv;
        auto flag = std::find(argv.begin(), argv.end(), "--body");
        EXPECT_NE(flag, argv.end());
        return std::filesystem::path(std::next(flag)->substr(1));
    }
};

TEST_P(RestCli, GetRunsTheExactCommand) {
    // The full argv must match, including `--target-org dev` after the method. This holds for
    // every recorded CLI version.
    sf.answer(with_include({"api", "request", "rest", kAccountPath, "--method", "GET",
                            "--target-org", "dev"}),
              testing::sf_rest_answer(200, Json{{"Id", "x"}}));
    auto response = rest_get(gateway, kCatalogueTimeout, "dev", kAccountPath, never);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, (Json{{"Id", "x"}}));
}

// Every request here fails its checks before a process starts, which the empty call log at the end
// proves.
TEST_P(RestCli, RefusedRequestsStartNoProcess) {
    const std::string unsupported =
        "Salesforce REST request failed: the request path is not supported.";
    EXPECT_EQ(rest_get(gateway, kCatalogueTimeout, "dev", "/services/data/v65.0/query?q=x", never)
                  .error()
                  .text(),
              unsupported);
    EXPECT_EQ(rest_post(gateway, kCatalogueTimeout, "dev", "/services/data/v65.0/../x", "{}", never)
                  .error()
                  .text(),
              unsupported);
    const std::string count = "Salesforce REST request failed: a delete request carries from 1 to "
                              "200 record ids.";
    const std::string bad_id =
        "Salesforce REST request failed: a record id does not look like a Salesforce id.";
    std::vector<std::string> none;
    // 201 ids is one more than the largest count a delete accepts.
    std::vector<std::string> too_many(201, "001000000000001");
    std::vector<std::string> one_bad{"001000000000001", "0010000000000012"};
    std::vector<std::string> good{"001000000000001"};
    struct Case {
        std::string version;
        std::vector<std::string>* ids;
        std::string text;
    } cases[] = {
        {"65.0", &none, count},        {"65.0", &too_many, count},  {"", &good, unsupported},
        {"65..0", &good, unsupported}, {"v65", &good, unsupported}, {"65.0", &one_bad, bad_id},
    };
    for (const auto& c : cases) {
        auto result =
            rest_delete_records(gateway, kCatalogueTimeout, "dev", c.version, *c.ids, never);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.text) << c.version;
    }
    // No refused request may reach the CLI.
    EXPECT_TRUE(sf.call_log_text().empty());
}

TEST_P(RestCli, PostSendsThePrivateBodyFileAndRemovesIt) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    answer_prefix(rest_arguments(path, "POST"), created());
    const std::string body = R"({"records":[{"Name":"caf\u00e9 'x'"}]})";
    auto response = rest_post(gateway, kCatalogueTimeout, "dev", path, body, never);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 201);
    // A successful call with a successful removal reports no cleanup failure.
    EXPECT_FALSE(response->cleanup_failure);

    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto file = body_file_of_call(0);
    EXPECT_TRUE(file.is_absolute());
    // The file sits in a fresh folder whose name is a fixed prefix followed by exactly six
    // characters. That folder must be gone once the call returns.
    EXPECT_EQ(file.filename(), "body.json");
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("tarnwick-rest-"));
    EXPECT_EQ(file.parent_path().filename().string().size(),
              std::string("tarnwick-rest-").size() + 6);
    EXPECT_EQ(calls[0].argv, with_include({"api", "request", "rest", path, "--method", "POST",
                                           "--body", "@" + file.string(), "--target-org", "dev"}));
    ASSERT_EQ(calls[0].bodies.size(), 1u);
    EXPECT_EQ(calls[0].bodies[0], body);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

// While the CLI reads the body, the folder must be readable only by its owner (mode 700) and the
// file only by its owner (mode 600).
TEST_P(RestCli, BodyFileIsOwnerOnlyWhileTheCliReadsIt) {
    const std::string path = "/services/data/v65.0/sobjects/Product2/01t000000000001";
    // The fake copies the folder's and the file's modes into a file of its working folder.
    sf.add_rule(Json{{"args_prefix", rest_arguments(path, "PATCH")},
                     {"json", testing::sf_rest_answer(204, "")},
                     {"report_body_modes", (sf.folder() / "modes.txt").string()}});
    auto response = rest_patch(gateway, kCatalogueTimeout, "dev", path, "{}", never);
    ASSERT_TRUE(response) << response.error().text();
    std::ifstream in(sf.folder() / "modes.txt");
    std::string folder_mode;
    std::string file_mode;
    in >> folder_mode >> file_mode;
    EXPECT_EQ(folder_mode, "700");
    EXPECT_EQ(file_mode, "600");
    EXPECT_FALSE(std::filesystem::exists(body_file_of_call(0).parent_path()));
}

TEST_P(RestCli, BodyFolderIsRemovedAfterFailuresToo) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    // The first call receives a CLI failure envelope with exit 1. The second call falls through to
    // the next rule, whose stdout holds no status line.
    answer_prefix(rest_arguments(path, "POST"), testing::sf_failure("Err", "boom", 1, "Rest"), 1);
    sf.add_rule(Json{{"args_prefix", rest_arguments(path, "POST")}, {"stdout", "not an answer"}});
    auto failed = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never);
    ASSERT_FALSE(failed);
    // This path has no id segment, so it appears unmasked.
    EXPECT_EQ(failed.error().text(), "Salesforce REST request failed on " + path +
                                         " (Error (Err): boom). " + kRestCallHint);
    auto unreadable = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "Salesforce REST request failed without an HTTP status code on " + path + ". " +
                  kRestCallHint);
    // The body folder is removed after a CLI failure and after unreadable output alike.
    EXPECT_FALSE(std::filesystem::exists(body_file_of_call(0).parent_path()));
    EXPECT_FALSE(std::filesystem::exists(body_file_of_call(1).parent_path()));
}

TEST_P(RestCli, DeleteSendsIdsInOrderWithAnEmptyObjectBody) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        // For example, i = 7 gives "a0x000000000007", a 15-character id. All 200 fit within the
        // 200-id limit.
        ids.push_back(fmt::format("a0x{:012d}", i));
    }
    const std::string path =
        "/services/data/v65.0/composite/sobjects?ids=" + fmt::format("{}", fmt::join(ids, ",")) +
        "&allOrNone=false";
    answer_prefix(rest_arguments(path, "DELETE"), testing::sf_rest_answer(200, Json::array()));
    auto response = rest_delete_records(gateway, kCatalogueTimeout, "dev", "65.0", ids, never);
    ASSERT_TRUE(response) << response.error().text();
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    // A delete still sends a body file, holding exactly "{}".
    EXPECT_EQ(calls[0].bodies, std::vector<std::string>{"{}"});
}

TEST_P(RestCli, RemovalFailureNeverTurnsASucceededWriteIntoAFailure) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    // Reuses the system's folder creation and file writing, so only removal fails here.
    const RestBodyFiles& system = system_rest_body_files();
    std::vector<std::filesystem::path> left;
    RestBodyFiles stuck{
        system.create_folder, system.write_file,
        [&](const std::filesystem::path& folder) -> std::expected<void, std::string> {
            left.push_back(folder);
            return std::unexpected("Device or resource busy");
        }};
    answer_prefix(rest_arguments(path, "POST"), created());
    // The last argument replaces the file operations used for the body.
    auto response = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never, stuck);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 201);
    // The write succeeded, so the response keeps its 201 status. The removal failure is reported
    // in `cleanup_failure`, which also names the path.
    EXPECT_EQ(response->cleanup_failure,
              "Salesforce REST request could not remove its request body file on " + path +
                  " (Device or resource busy). " + kRestCallHint);

    // A failed write keeps its own failure.
    answer_prefix(rest_arguments(path, "POST"),
                  testing::sf_rest_answer(400, Json::array({Json{{"errorCode", "JSON_PARSER_ERROR"},
                                                                 {"message", "x"}}})));
    // The same failing remover runs here, but the HTTP 400 is reported, not the removal failure.
    auto failed = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never, stuck);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Salesforce REST request failed with HTTP 400 on " + path +
                                         " (JSON_PARSER_ERROR: x). " + kRestCallHint);
    // The failing remover left these folders on disk, so the test removes them itself.
    for (const auto& folder : left) {
        std::filesystem::remove_all(folder);
    }
}

TEST_P(RestCli, ReadsWhatTheCliPrintsForTheOrgsAnswer) {
    const std::string model =
        "/services/data/v65.0/sobjects/ExpressionSetDefinitionVersion/9QM000000000001AAA/"
        "ConstraintModel";
    // A constraint model's text comes back byte for byte, line ends and final line feed kept.
    const std::string text = "type LaptopPro;\r\nconstraint(RAM16 -> true);\n";
    sf.answer(
        with_include({"api", "request", "rest", model, "--method", "GET", "--target-org", "dev"}),
        testing::sf_rest_answer(200, text, "application/octet-stream"));
    auto read = rest_get(gateway, kCatalogueTimeout, "dev", model, never);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->body, Json(text));

    // An HTTP failure (exit 1) names its status and the org's first error.
    sf.answer(with_include({"api", "request", "rest", kAccountPath, "--method", "GET",
                            "--target-org", "dev"}),
              testing::sf_rest_answer(
                  404, Json::array({Json{{"errorCode", "NOT_FOUND"},
                                         {"message", "The requested resource does not exist"}}})),
              1);
    auto missing = rest_get(gateway, kCatalogueTimeout, "dev", kAccountPath, never);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Salesforce REST request failed with HTTP 404 on " + kMasked +
                                          " (NOT_FOUND: The requested resource does not exist). " +
                                          kRestCallHint);

    // A failure of the CLI itself prints no answer: its cause, after any beta notice, is shown.
    const std::string other = "/services/data/v65.0/sobjects/Account/001000000000002AAA";
    // The prefix stops at the path, so the rule matches any method and any later flags.
    sf.add_rule(
        Json{{"args_prefix", {"api", "request", "rest", other}}, {"sf_error", "org_not_found"}});
    auto unknown = rest_get(gateway, kCatalogueTimeout, "dev", other, never);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(),
              "Salesforce REST request failed on /services/data/v65.0/sobjects/Account/<id> (Error "
              "(NamedOrgNotFoundError): Parsing --target-org). " +
                  kRestCallHint);
}

// A CLI version that lacks the `api request rest` command yields a `Prerequisite` failure. The
// failure names that version.
TEST(RestCliVersion, ACliWithoutTheRestCommandMustBeUpdated) {
    testing::FakeSf sf;
    sf.cli_version("2.55.6");
    // Built here and not by the fixture, because this test is not run once per recorded version.
    CliGateway gateway{sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr};
    NeverCancelled never;
    auto failed = rest_get(gateway, kCatalogueTimeout, "dev", kAccountPath, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), RestError::Kind::Prerequisite);
    EXPECT_EQ(failed.error().text(),
              "Salesforce CLI 2.55.6 cannot send Salesforce REST requests: the Salesforce CLI must "
              "be updated. Update it, then retry.");
    // Without a version answer the text still says what to do.
    testing::FakeSf silent;
    // Every `api` command fails as unknown, and no version is reported.
    silent.add_rule(Json{{"args_prefix", {"api"}}, {"sf_error", "unknown_command"}});
    CliGateway other{silent.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                     nullptr};
    EXPECT_EQ(rest_get(other, kCatalogueTimeout, "dev", kAccountPath, never).error().text(),
              "Salesforce CLI (version unknown) cannot send Salesforce REST requests: the "
              "Salesforce CLI must be updated. Update it, then retry.");
}

// The folder is created but writing the body fails. The failure must name the masked path, the
// folder must still be removed, and no process may start.
TEST_P(RestCli, PreparationFailuresNameThePathAndRemoveTheFolder) {
    const std::string path = "/services/data/v65.0/sobjects/Account/001000000000001AAA";
    const RestBodyFiles& system = system_rest_body_files();
    bool removed = false;
    RestBodyFiles no_space{
        system.create_folder,
        [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::string> {
            return std::unexpected("No space left on device");
        },
        [&](const std::filesystem::path& folder) {
            removed = true;
            return system.remove_folder(folder);
        }};
    auto failed = rest_patch(gateway, kCatalogueTimeout, "dev", path, "{}", never, no_space);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Salesforce REST request could not prepare its request body on " + kMasked +
                  " (No space left on device). " + kRestCallHint);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(sf.call_log_text().empty());
}

// Runs every `RestCli` test once for each entry of `kRecordedCliVersions`.
INSTANTIATE_TEST_SUITE_P(RecordedCliVersions, RestCli,
                         ::testing::ValuesIn(testing::kRecordedCliVersions));

} // namespace
} // namespace wrenfold
