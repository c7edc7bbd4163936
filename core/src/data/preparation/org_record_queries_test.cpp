/*
 * Checks the record queries against a fake `sf` program that answers with canned JSON envelopes.
 * Each test registers answers, either for an exact argv or for any argv starting with "data
 * query", then calls `query_records` or `count_records` and compares the value or the full error
 * text. The fixture's `sent_queries` reads the recorded calls back, so the exact SOQL text can be
 * asserted as well as the result. Table-driven tests build a fresh fake, gateway and context for
 * each case, so that one case's catch-all rule never answers another case's call.
 */
#include "data/preparation/org_record_queries.h"

#include <gtest/gtest.h>

#include "cli/process_runner.h"
#include "support/catalogue_fixture.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using testing::FakeSf;
using testing::sf_success;

// Expected text for every `totalSize` that the count table below rejects. It is the fixed prefix
// and suffix of the invalid-response message around a single problem.
constexpr std::string_view kInvalidCount =
    "Salesforce CLI record query returned an invalid response: totalSize is missing or is not a "
    "count. Check that the org is reachable and retry.";

class OrgRecordQueriesTest : public ::testing::Test {
protected:
    FakeSf fake;
    // Members initialise in declaration order, so `fake` exists before its program path is read
    // here. `gateway` also exists before `context`, which holds only a reference to it.
    CliGateway gateway{fake.program().string(), std::make_shared<const ProcessRunner>(), nullptr,
                       nullptr};
    // The command limit is 120 s and the bulk limit is 660 s. Only the command limit applies to
    // the queries under test.
    OrgCommandContext context{gateway, std::chrono::seconds(120), std::chrono::seconds(660)};
    NeverCancelled never;

    // The rule matches the whole argv, including "--target-org dev" and the trailing "--json". A
    // query text that differs by a single character therefore finds no answer.
    void answer_query(const std::string& soql, Json result, int exit_code = 0) {
        fake.answer({"data", "query", "--query", soql, "--target-org", "dev", "--json"},
                    std::move(result), exit_code);
    }
    // For a call whose argv is {"data", "query", "--query", soql, ...}, index 3 is the SOQL text.
    // `at` throws instead of reading past a shorter argv.
    std::vector<std::string> sent_queries() const {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls()) {
            texts.push_back(call.argv.at(3));
        }
        return texts;
    }
};

// Sets `totalSize` to the number of records and `done` to true, so the listing passes the
// truncation check. For example, two records give totalSize 2.
Json unkeyed_listing(Json records) {
    const auto size = records.size();
    return sf_success({{"records", std::move(records)}, {"totalSize", size}, {"done", true}});
}

// The first record also carries an "attributes" member, and its Id is still taken. The count made
// without a key field must send no WHERE clause at all.
TEST_F(OrgRecordQueriesTest, TheThreeQueryTextsAreSentAsWritten) {
    answer_query("SELECT Id FROM Product2 WHERE TarnwickExternalId__c = null ORDER BY Id",
                 unkeyed_listing(Json::array(
                     {{{"attributes", {{"type", "Product2"}}}, {"Id", "01t000000000001AAA"}},
                      {{"Id", "01t000000000002AAA"}}})));
    answer_query("SELECT COUNT() FROM Product2 WHERE Code__c = null",
                 sf_success({{"records", Json::array()}, {"totalSize", 3}, {"done", true}}));
    answer_query("SELECT COUNT() FROM Product2",
                 sf_success({{"records", Json::array()}, {"totalSize", 0}, {"done", true}}));

    auto ids = query_records(context, "dev", "Product2", "TarnwickExternalId__c", never);
    ASSERT_TRUE(ids) << ids.error().text();
    EXPECT_EQ(*ids, (std::vector<std::string>{"01t000000000001AAA", "01t000000000002AAA"}));
    EXPECT_EQ(count_records(context, "dev", "Product2", "Code__c", never), 3u);
    EXPECT_EQ(count_records(context, "dev", "Product2", std::nullopt, never), 0u);
    EXPECT_EQ(
        sent_queries(),
        (std::vector<std::string>{
            "SELECT Id FROM Product2 WHERE TarnwickExternalId__c = null ORDER BY Id",
            "SELECT COUNT() FROM Product2 WHERE Code__c = null", "SELECT COUNT() FROM Product2"}));
    const auto calls = fake.calls();
    // `--json` must come last, so that the CLI answers with the JSON envelope the queries parse.
    EXPECT_EQ(calls.front().argv.back(), "--json");
}

// 4294967295 is the largest uint32 and is accepted, while 4294967296 is rejected. A negative
// value, a fraction, a whole number written as a float (5.0), a string and null are all rejected
// with the same text.
TEST_F(OrgRecordQueriesTest, ACountMustBeAWholeNumberThatFitsThirtyTwoBits) {
    struct Case {
        Json total;
        std::optional<std::uint32_t> count;
    };
    const std::vector<Case> cases{
        {Json(4294967295ULL), 4294967295u}, {Json(4294967296ULL), std::nullopt},
        {Json(-1), std::nullopt},           {Json(2.5), std::nullopt},
        {Json(5.0), std::nullopt},          {Json("3"), std::nullopt},
        {Json(nullptr), std::nullopt}};
    // Each case gets its own fake with an "args_prefix" rule, so whatever query text
    // `count_records` sends, it gets that case's answer.
    for (const Case& item : cases) {
        FakeSf own;
        CliGateway own_gateway{own.program().string(), std::make_shared<const ProcessRunner>(),
                               nullptr, nullptr};
        OrgCommandContext own_context{own_gateway, std::chrono::seconds(120),
                                      std::chrono::seconds(660)};
        own.add_rule({{"args_prefix", {"data", "query"}},
                      {"json", sf_success({{"records", Json::array()},
                                           {"totalSize", item.total},
                                           {"done", true}})}});
        auto count = count_records(own_context, "dev", "Product2", std::nullopt, never);
        if (item.count) {
            EXPECT_EQ(count, *item.count) << item.total.dump();
        } else {
            ASSERT_FALSE(count) << item.total.dump();
            EXPECT_EQ(count.error().text(), kInvalidCount) << item.total.dump();
        }
    }
}

// In each case below, one flaw makes the whole listing fail rather than yielding the good Ids. The
// flaws are a null Id, a record that is not an object, a `result` that is an array, no `records`,
// a `totalSize` of 2 against one record, and `done` false.
TEST_F(OrgRecordQueriesTest, BadListingsFailTheWholeQuery) {
    const std::string soql =
        "SELECT Id FROM Product2 WHERE TarnwickExternalId__c = null ORDER BY Id";
    struct Case {
        Json answer;
        std::string problem;
    };
    const std::vector<Case> cases{
        {unkeyed_listing(Json::array(
             {{{"Id", "01t000000000001AAA"}}, {{"Id", "01t000000000002AAA"}}, {{"Id", nullptr}}})),
         "a record carries no Id"},
        {unkeyed_listing(Json::array({{{"Id", "01t000000000001AAA"}}, 7})),
         "a record carries no Id"},
        {sf_success(Json::array({{{"Id", "01t000000000001AAA"}}})),
         "result is missing or is not an object"},
        {sf_success({{"totalSize", 0}, {"done", true}}), "records is missing or is not an array"},
        {sf_success({{"records", Json::array({{{"Id", "01t000000000001AAA"}}})},
                     {"totalSize", 2},
                     {"done", true}}),
         "result is a truncated listing (done is false or totalSize does not match the returned "
         "records)"},
        {sf_success({{"records", Json::array({{{"Id", "01t000000000001AAA"}}})},
                     {"totalSize", 1},
                     {"done", false}}),
         "result is a truncated listing (done is false or totalSize does not match the returned "
         "records)"}};
    for (const Case& item : cases) {
        FakeSf own;
        CliGateway own_gateway{own.program().string(), std::make_shared<const ProcessRunner>(),
                               nullptr, nullptr};
        OrgCommandContext own_context{own_gateway, std::chrono::seconds(120),
                                      std::chrono::seconds(660)};
        own.add_rule({{"args_prefix", {"data", "query"}}, {"json", item.answer}});
        auto ids = query_records(own_context, "dev", "Product2", "TarnwickExternalId__c", never);
        ASSERT_FALSE(ids) << item.answer.dump();
        // The problem phrase sits between the same prefix and suffix that `kInvalidCount` uses.
        EXPECT_EQ(ids.error().text(),
                  "Salesforce CLI record query returned an invalid response: " + item.problem +
                      ". Check that the org is reachable and retry.");
    }
}

// An empty but complete listing is an empty vector, not an error. A CLI failure keeps its exit
// code, status and CLI message in the error text.
TEST_F(OrgRecordQueriesTest, AnEmptyListingIsNoFailureAndTheCliFailuresPassThrough) {
    answer_query("SELECT Id FROM Product2 WHERE TarnwickExternalId__c = null ORDER BY Id",
                 unkeyed_listing(Json::array()));
    EXPECT_EQ(query_records(context, "dev", "Product2", "TarnwickExternalId__c", never),
              std::vector<std::string>{});

    // The exit code 1 is passed separately, so the fake exits with a failure as well as printing
    // the failure envelope.
    answer_query("SELECT COUNT() FROM Bogus",
                 testing::sf_failure("INVALID_TYPE", "sObject type 'Bogus' is not supported.", 1,
                                     "DataSoqlQuery"),
                 1);
    auto failed = count_records(context, "dev", "Bogus", std::nullopt, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "Salesforce CLI record query failed (exit code 1, status 1, timed out: false). "
              "Check that the org is reachable and retry. CLI details: INVALID_TYPE: sObject type "
              "'Bogus' is not supported.");

    // The cancel check reports cancellation on every call. The refusal must carry a `CliError` of
    // kind `Cancelled`, not only text, so that callers can tell a cancellation apart from a
    // failure.
    const testing::CancelWhen cancelled([] { return true; });
    auto refused = count_records(context, "dev", "Product2", std::nullopt, cancelled);
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().cli_error(), nullptr);
    EXPECT_EQ(refused.error().cli_error()->kind(), CliError::Kind::Cancelled);
}

} // namespace
} // namespace wrenfold
