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

const std::string kAccountPath = "/services/data/v65.0/sobjects/Account/001000000000001AAA";
const std::string kMasked = "/services/data/v65.0/sobjects/Account/<id>";
const std::string kRestCallHint = "Verify the selected Salesforce org is authenticated and retry.";

CliOutput rest_call_output_of(Json envelope, int exit_code = 0, bool timed_out = false) {
    return CliOutput{envelope.dump(), "", std::move(envelope), exit_code, timed_out};
}

std::string rest_call_failure_of(const CliOutput& output) {
    auto response = parse_rest_response(output, kAccountPath);
    EXPECT_FALSE(response);
    return response ? std::string() : response.error().text();
}

TEST(RestResponse, ReadsStatusAndBody) {
    auto ok = parse_rest_response(
        rest_call_output_of(
            Json{{"status", 0}, {"result", {{"statusCode", 200}, {"body", {{"Id", "1"}}}}}}),
        kAccountPath);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, (Json{{"Id", "1"}}));

    auto no_body = parse_rest_response(
        rest_call_output_of(Json{{"status", 0}, {"result", {{"statusCode", 204}}}}), kAccountPath);
    ASSERT_TRUE(no_body);
    EXPECT_EQ(no_body->status, 204);
    EXPECT_TRUE(no_body->body.is_null());

    // The CLI gives a 204's body as the empty string.
    auto empty_body = parse_rest_response(
        rest_call_output_of(
            Json{{"status", 0},
                 {"result", {{"statusCode", 204}, {"headers", Json::object()}, {"body", ""}}}}),
        kAccountPath);
    ASSERT_TRUE(empty_body);
    EXPECT_EQ(empty_body->status, 204);
    EXPECT_EQ(empty_body->body, Json(""));
}

TEST(RestResponse, FailureSentences) {
    const std::string f1 = "Salesforce REST request failed on " + kMasked;
    const std::string f3 = "Salesforce REST request failed with HTTP 400 on " + kMasked;
    const Json errors = Json::array({Json{{"errorCode", "INVALID_FIELD"},
                                          {"message", "No such"},
                                          {"fields", Json::array({"X"})}},
                                     Json{{"errorCode", "OTHER"}, {"message", "second"}}});
    struct Case {
        CliOutput output;
        std::string text;
    } cases[] = {
        {rest_call_output_of(Json{{"status", 1}, {"result", {{"statusCode", 200}}}}, 1),
         f1 + ". " + kRestCallHint},
        {rest_call_output_of(Json{{"status", 0}, {"result", {{"statusCode", 200}}}}, 0, true),
         f1 + ". " + kRestCallHint},
        {rest_call_output_of(Json{{"status", 0.0}, {"result", {{"statusCode", 200}}}}),
         f1 + ". " + kRestCallHint},
        {rest_call_output_of(
             Json{{"status", 1}, {"result", {{"body", {{"message", "Session expired"}}}}}}, 1),
         f1 + " (Session expired). " + kRestCallHint},
        {rest_call_output_of(Json{{"status", 0}, {"result", "x"}}), f1 + ". " + kRestCallHint},
        {rest_call_output_of(Json{{"status", 0}, {"result", {{"statusCode", 200.0}}}}),
         "Salesforce REST request failed without an HTTP status code on " + kMasked + ". " +
             kRestCallHint},
        {rest_call_output_of(Json{{"status", 0}, {"result", {{"statusCode", "200"}}}}),
         "Salesforce REST request failed without an HTTP status code on " + kMasked + ". " +
             kRestCallHint},
        {rest_call_output_of(
             Json{{"status", 0}, {"result", {{"statusCode", 400}, {"body", errors}}}}),
         f3 + " (INVALID_FIELD: No such). " + kRestCallHint},
        {rest_call_output_of(
             Json{{"status", 0}, {"result", {{"statusCode", 400}, {"body", Json::array()}}}}),
         f3 + ". " + kRestCallHint},
        {rest_call_output_of(
             Json{{"status", 0},
                  {"result",
                   {{"statusCode", 400},
                    {"body", Json::array({Json{{"errorCode", "X"}, {"message", 3}}})}}}}),
         f3 + ". " + kRestCallHint},
        {rest_call_output_of(Json{
             {"status", 0},
             {"result", {{"statusCode", 400}, {"body", {{"message", "bad accessToken=abc123"}}}}}}),
         f3 + " (bad accessToken=\"[REDACTED]\"). " + kRestCallHint},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rest_call_failure_of(c.output), c.text) << c.output.envelope.dump();
    }
}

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

class RestCli : public CatalogueFixture {
protected:
    static std::vector<std::string> rest_arguments(std::string path, std::string method) {
        return {"api", "request", "rest", std::move(path), "--method", std::move(method)};
    }
    // Rule matching a body request whatever the temporary file's name.
    void answer_prefix(std::vector<std::string> prefix, Json envelope, int exit_code = 0) {
        sf.add_rule(Json{{"args_prefix", std::move(prefix)},
                         {"json", std::move(envelope)},
                         {"exit", exit_code},
                         {"times", 1}});
    }
    static Json created() {
        return Json{{"status", 0}, {"result", {{"statusCode", 201}, {"body", {{"id", "a0x"}}}}}};
    }
    // The body file path the fake was given, and its folder.
    std::filesystem::path body_file_of_call(std::size_t index) {
        const auto calls = sf.calls();
        const auto& argv = calls.at(index).argv;
        auto flag = std::find(argv.begin(), argv.end(), "--body");
        EXPECT_NE(flag, argv.end());
        return std::filesystem::path(std::next(flag)->substr(1));
    }
};

TEST_F(RestCli, GetRunsTheExactCommand) {
    sf.answer(with_json({"api", "request", "rest", kAccountPath, "--method", "GET", "--target-org",
                         "dev"}),
              Json{{"status", 0}, {"result", {{"statusCode", 200}, {"body", {{"Id", "x"}}}}}});
    auto response = rest_get(gateway, kCatalogueTimeout, "dev", kAccountPath, never);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, (Json{{"Id", "x"}}));
}

TEST_F(RestCli, RefusedRequestsStartNoProcess) {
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
    EXPECT_TRUE(sf.call_log_text().empty());
}

TEST_F(RestCli, PostSendsThePrivateBodyFileAndRemovesIt) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    answer_prefix(rest_arguments(path, "POST"), created());
    const std::string body = R"({"records":[{"Name":"caf\u00e9 'x'"}]})";
    auto response = rest_post(gateway, kCatalogueTimeout, "dev", path, body, never);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 201);
    EXPECT_FALSE(response->cleanup_failure);

    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto file = body_file_of_call(0);
    EXPECT_TRUE(file.is_absolute());
    EXPECT_EQ(file.filename(), "body.json");
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("tarnwick-rest-"));
    EXPECT_EQ(file.parent_path().filename().string().size(),
              std::string("tarnwick-rest-").size() + 6);
    EXPECT_EQ(calls[0].argv, with_json({"api", "request", "rest", path, "--method", "POST",
                                        "--body", "@" + file.string(), "--target-org", "dev"}));
    ASSERT_EQ(calls[0].bodies.size(), 1u);
    EXPECT_EQ(calls[0].bodies[0], body);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST_F(RestCli, BodyFileIsOwnerOnlyWhileTheCliReadsIt) {
    const std::string path = "/services/data/v65.0/sobjects/Product2/01t000000000001";
    // The fake copies the folder's and the file's modes into a file of its working folder.
    sf.add_rule(Json{{"args_prefix", rest_arguments(path, "PATCH")},
                     {"json", Json{{"status", 0}, {"result", {{"statusCode", 204}}}}},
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

TEST_F(RestCli, BodyFolderIsRemovedAfterFailuresToo) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    answer_prefix(rest_arguments(path, "POST"), testing::sf_failure("Err", "boom", 1, "Rest"), 1);
    sf.add_rule(Json{{"args_prefix", rest_arguments(path, "POST")}, {"stdout", "not json"}});
    EXPECT_FALSE(rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never));
    auto malformed = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind(), RestError::Kind::Cli);
    EXPECT_FALSE(std::filesystem::exists(body_file_of_call(0).parent_path()));
    EXPECT_FALSE(std::filesystem::exists(body_file_of_call(1).parent_path()));
}

TEST_F(RestCli, DeleteSendsIdsInOrderWithAnEmptyObjectBody) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back(fmt::format("a0x{:012d}", i));
    }
    const std::string path =
        "/services/data/v65.0/composite/sobjects?ids=" + fmt::format("{}", fmt::join(ids, ",")) +
        "&allOrNone=false";
    answer_prefix(rest_arguments(path, "DELETE"),
                  Json{{"status", 0}, {"result", {{"statusCode", 200}, {"body", Json::array()}}}});
    auto response = rest_delete_records(gateway, kCatalogueTimeout, "dev", "65.0", ids, never);
    ASSERT_TRUE(response) << response.error().text();
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].bodies, std::vector<std::string>{"{}"});
}

TEST_F(RestCli, RemovalFailureNeverTurnsASucceededWriteIntoAFailure) {
    const std::string path = "/services/data/v65.0/composite/sobjects";
    const RestBodyFiles& system = system_rest_body_files();
    std::vector<std::filesystem::path> left;
    RestBodyFiles stuck{
        system.create_folder, system.write_file,
        [&](const std::filesystem::path& folder) -> std::expected<void, std::string> {
            left.push_back(folder);
            return std::unexpected("Device or resource busy");
        }};
    answer_prefix(rest_arguments(path, "POST"), created());
    auto response = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never, stuck);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->cleanup_failure,
              "Salesforce REST request could not remove its request body file on " + path +
                  " (Device or resource busy). " + kRestCallHint);

    // A failed write keeps its own failure.
    answer_prefix(rest_arguments(path, "POST"), testing::sf_failure("Err", "boom", 1, "Rest"), 1);
    auto failed = rest_post(gateway, kCatalogueTimeout, "dev", path, "{}", never, stuck);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Salesforce REST request failed on " + path + ". " + kRestCallHint);
    for (const auto& folder : left) {
        std::filesystem::remove_all(folder);
    }
}

TEST_F(RestCli, PreparationFailuresNameThePathAndRemoveTheFolder) {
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

} // namespace
} // namespace wrenfold
