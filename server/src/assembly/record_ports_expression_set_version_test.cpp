/*
 * Checks the ports that list and activate expression set versions through the sf command-line
 * gateway. They run against a fake sf program that answers by argument prefix and records each
 * call's arguments and request bodies. The listing port sends one data query filtered by the
 * definition's API name. The activation port sends one REST PATCH of IsActive for one record id.
 * The definition name, record id and org alias are all checked before any process starts, so
 * several tests assert that no call reached the fake. A cancelled PATCH also reports whether the
 * sf process had started.
 */
#include "assembly/record_ports.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "assembly/port_errors.h"
#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::Json;

class ExpressionSetVersionPorts : public testing::CatalogueFixture {
protected:
    // A gateway over the fixture's fake sf. Tests that need their own rules or separate call
    // counts build a local FakeSf and gateway instead.
    std::shared_ptr<const CliGateway> shared = std::make_shared<const CliGateway>(
        sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);

    // Builds one record as sf returns it. The active value is Json so that a case can pass a
    // non-boolean.
    static Json version(std::string id, std::string api_name, Json active) {
        return Json{{"attributes", {{"type", "ExpressionSetVersion"}}},
                    {"Id", std::move(id)},
                    {"ApiName", std::move(api_name)},
                    {"IsActive", std::move(active)}};
    }
    // Wraps the records in a successful query result; size is read before the array is moved into
    // it.
    static Json listing(Json records) {
        const auto size = records.size();
        return testing::sf_success(
            Json{{"records", std::move(records)}, {"totalSize", size}, {"done", true}});
    }
    // Returns the first six arguments of the PATCH for one id. The path fixes v62.0, matching the
    // "62.0" the tests pass to the activation port.
    static std::vector<std::string> patch_arguments(std::string_view id) {
        return {
            "api",      "request",
            "rest",     fmt::format("/services/data/v62.0/sobjects/ExpressionSetVersion/{}", id),
            "--method", "PATCH"};
    }
};

TEST_F(ExpressionSetVersionPorts, ListsTheVersionsOfOneDefinitionInAnswerOrder) {
    sf.add_rule(
        Json{{"args_prefix", {"data", "query"}},
             {"json", listing(Json::array({version("0kX000000000001AAA", "Pricing_V1", false),
                                           version("0kX000000000003AAA", "Pricing_V3", true)}))}});
    // The rows keep the answer's order, V1 then V3, with IsActive read as a boolean.
    auto versions =
        make_expression_set_version_listing_port(shared)("tgt@example.com", "Pricing", never);
    ASSERT_TRUE(versions) << app_error_text(versions.error());
    EXPECT_EQ(*versions,
              (std::vector<ExpressionSetVersionRow>{{"0kX000000000001AAA", "Pricing_V1", false},
                                                    {"0kX000000000003AAA", "Pricing_V3", true}}));
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The definition name appears in the SOQL as a quoted literal, which is why the failure cases
    // refuse names that are not valid API names.
    EXPECT_EQ(calls[0].argv,
              with_json({"data", "query", "--query",
                         "SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE "
                         "ExpressionSet.ApiName = 'Pricing'",
                         "--target-org", "tgt@example.com"}));
}

TEST_F(ExpressionSetVersionPorts, ListingFailures) {
    struct Case {
        const char* name;
        std::string definition;
        std::optional<Json> answer;
        ErrorKind kind;
        std::string text; // a prefix of the error's text
        std::optional<std::string> detail;
    };
    // The three bad names are refused before any process starts. An IsActive given as the string
    // "true" counts as missing. A failed query keeps its own text and names the org's user in the
    // detail.
    const Case cases[] = {
        {"a name with a quote", "P' OR Name != '", std::nullopt, ErrorKind::Operation,
         "The expression set definition name is not a valid API name.", std::nullopt},
        {"a name with a hyphen", "My-Set", std::nullopt, ErrorKind::Operation,
         "The expression set definition name is not a valid API name.", std::nullopt},
        {"an empty name", "", std::nullopt, ErrorKind::Operation,
         "The expression set definition name is not a valid API name.", std::nullopt},
        {"a record without IsActive", "Pricing",
         listing(Json::array({version("0kX000000000001AAA", "Pricing_V1", "true")})),
         ErrorKind::Operation,
         "The ExpressionSetVersion listing carries a record without IsActive.", std::nullopt},
        {"a failed query", "Pricing",
         testing::sf_failure("INVALID_TYPE",
                             "sObject type 'ExpressionSetVersion' is not supported.", 1, "Query"),
         ErrorKind::Operation, "", std::string("tgt@example.com")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fake sf so the call counts of cases do not mix.
        testing::FakeSf local;
        // Only cases with an answer install a rule. The exit code is taken from the answer's
        // status field, or 0 when it has none.
        if (c.answer) {
            local.add_rule(Json{{"args_prefix", {"data", "query"}},
                                {"json", *c.answer},
                                {"exit", c.answer->value("status", 0)}});
        }
        auto gateway = std::make_shared<const CliGateway>(
            local.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
        auto versions = make_expression_set_version_listing_port(gateway)("tgt@example.com",
                                                                          c.definition, never);
        ASSERT_FALSE(versions);
        EXPECT_EQ(versions.error().kind, c.kind);
        EXPECT_TRUE(app_error_text(versions.error()).starts_with(c.text))
            << app_error_text(versions.error());
        EXPECT_EQ(versions.error().detail, c.detail);
        // Exactly one call when the case reached the query; the refused names made none.
        EXPECT_EQ(local.calls().size(), c.answer ? 1u : 0u);
    }
}

TEST_F(ExpressionSetVersionPorts, ActivationPatchesTheFlagOfOneRecord) {
    // Runs the same check for both flag values, each against a fresh fake.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        testing::FakeSf local;
        const std::string id = "0kX000000000003A";
        local.add_rule(
            Json{{"args_prefix", patch_arguments(id)},
                 {"json", Json{{"status", 0}, {"result", {{"statusCode", 204}, {"body", ""}}}}}});
        auto gateway = std::make_shared<const CliGateway>(
            local.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
        ASSERT_TRUE(make_expression_set_version_activation_port(gateway)("tgt@example.com", "62.0",
                                                                         id, active, never));
        const auto calls = local.calls();
        ASSERT_EQ(calls.size(), 1u);
        // Only the first six arguments are fixed; the org's user name is second to last.
        EXPECT_EQ(std::vector<std::string>(calls[0].argv.begin(), calls[0].argv.begin() + 6),
                  patch_arguments(id));
        EXPECT_EQ(calls[0].argv[calls[0].argv.size() - 2], "tgt@example.com");
        // The body is a JSON object holding only IsActive.
        EXPECT_EQ(calls[0].bodies, std::vector<std::string>{active ? R"({"IsActive":true})"
                                                                   : R"({"IsActive":false})"});
    }
}

TEST_F(ExpressionSetVersionPorts, RecordIdsAreCheckedBeforeAnythingIsSent) {
    // Refuses lengths 14 and 19, a hyphen, a non-ASCII letter, a path-like string and the empty
    // string.
    const std::string bad_ids[] = {"0kX00000000003",      // 14
                                   "0kX0000000000003AAA", // 19
                                   "0kX-00000000003AA",   "0kX00000000003\u00e9A",
                                   "../../sobjects/User", ""};
    for (const std::string& id : bad_ids) {
        SCOPED_TRACE(id);
        auto result = make_expression_set_version_activation_port(shared)("tgt@example.com", "62.0",
                                                                          id, true, never);
        ASSERT_FALSE(result);
        // Every refusal carries the same text and no org detail.
        EXPECT_EQ(app_error_text(result.error()), kInvalidVersionIdText);
        EXPECT_EQ(result.error().detail, std::nullopt);
    }
    // Ids of 15, 17 and 18 characters all pass the check.
    for (const std::string id : {"0kX00000000003A", "0kX00000000003AAA", "0kX000000000003AAA"}) {
        EXPECT_TRUE(is_expression_set_version_id(id)) << id;
    }
    // None of the refused ids reached the fake sf.
    EXPECT_TRUE(sf.calls().empty());
}

TEST_F(ExpressionSetVersionPorts, AFailedPatchNamesTheOrgAndACancelledOneIsCancelled) {
    const std::string id = "0kX000000000003AAA";
    // The fake answers with an sf error. The port maps it to an Operation error whose detail names
    // the org's user.
    sf.add_rule(Json{{"args_prefix", patch_arguments(id)}, {"sf_error", "expired_session"}});
    auto failed = make_expression_set_version_activation_port(shared)("tgt@example.com", "62.0", id,
                                                                      false, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Operation);
    EXPECT_EQ(failed.error().detail, std::optional<std::string>("tgt@example.com"));

    // With cancellation already set, the port stops before launching sf, so process_started is
    // false.
    testing::CancelWhen cancelled([] { return true; });
    auto stopped = make_expression_set_version_activation_port(shared)("tgt@example.com", "62.0",
                                                                       id, true, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(stopped.error().process_started);
}

// The deploy's activation port and the model transfer's gateway share the PATCH: both tell a
// cancel that landed while the body was prepared (no process started) from one that stopped `sf`.
TEST_F(ExpressionSetVersionPorts, ACancelledPatchTellsWhetherSfHadStarted) {
    const std::string id = "0kX000000000003AAA";
    // Once sf runs, the fake writes its pid to this file and then hangs until stopped.
    const fs::path pids = sf.folder() / "held.pids";
    sf.add_rule(
        Json{{"args_prefix", patch_arguments(id)}, {"hang", true}, {"pid_file", pids.string()}});
    bool preparing_cancelled = false;
    RestBodyFiles files = system_rest_body_files();
    // Wraps the real body writer so that the flag rises as the body is written. As a result,
    // while_preparing cancels after the body is prepared but before sf is launched.
    files.write_file = [&](const fs::path& file,
                           std::string_view body) -> std::expected<void, std::string> {
        preparing_cancelled = true;
        return system_rest_body_files().write_file(file, body);
    };
    testing::CancelWhen while_preparing([&] { return preparing_cancelled; });
    // Cancels only once the pid file shows that sf is running.
    testing::CancelWhen while_running([&] { return fs::exists(pids); });
    // false must come first because sf.calls() accumulates across iterations: 0 calls after the
    // first pass, 1 after the second.
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        auto failure = set_expression_set_version_active(
            *shared, "tgt@example.com", "62.0", id, false,
            started ? static_cast<const CancelCheck&>(while_running) : while_preparing, files);
        ASSERT_FALSE(failure);
        EXPECT_EQ(failure.error().process_started(), started);
        // Both the AppError mapping and the RecordGatewayError mapping keep whether sf had
        // started.
        const AppError mapped =
            app_error_from_activation_failure(failure.error(), "tgt@example.com");
        EXPECT_EQ(mapped.kind, ErrorKind::Cancelled);
        EXPECT_EQ(mapped.process_started, started);
        EXPECT_EQ(record_gateway_error_from_activation_failure(failure.error()),
                  RecordGatewayError::cancelled(started));
        EXPECT_EQ(sf.calls().size(), started ? 1u : 0u);
    }
    // A refusal sent nothing.
    EXPECT_FALSE(VersionActivationFailure{std::string(kInvalidVersionIdText)}.process_started());
}

TEST_F(ExpressionSetVersionPorts, AnAliasTheCliWouldReadAsAnOptionNeverReachesIt) {
    // Aliases that begin with a dash, and a blank alias, are refused before sf starts.
    EXPECT_FALSE(make_expression_set_version_listing_port(shared)("--help", "Pricing", never));
    EXPECT_FALSE(make_expression_set_version_activation_port(shared)(
        "-o", "62.0", "0kX000000000003AAA", true, never));
    EXPECT_FALSE(make_expression_set_version_listing_port(shared)(" ", "Pricing", never));
    EXPECT_TRUE(sf.calls().empty());
}

} // namespace
} // namespace wrenfold
