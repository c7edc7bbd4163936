/*
 * Tests the field listing in two layers. First, read_field_query_records and
 * summarize_cli_failure_text are called directly on hand-built JSON and text. Then the two listing
 * functions are run through the CatalogueFixture gateway, whose scripted `sf` command answers by
 * rules that match argv exactly or by prefix. Each rule can give JSON, stdout, stderr, an exit
 * code, a `times` limit or a hang. The tests read the recorded calls back to check which queries
 * were sent, in what order, and how many attempts each took.
 */
#include "cli/field_listing.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// Spelled out in full rather than taken from the code under test, so any change to kObjectFields'
// query text fails these tests.
constexpr std::string_view kFieldSelect = "SELECT EntityDefinition.QualifiedApiName, "
                                          "QualifiedApiName FROM FieldDefinition WHERE "
                                          "EntityDefinitionId IN ";
// The key query's expected prefix, which differs from the field query only by the added DataType
// column.
constexpr std::string_view kKeySelect = "SELECT EntityDefinition.QualifiedApiName, "
                                        "QualifiedApiName, DataType FROM FieldDefinition WHERE "
                                        "EntityDefinitionId IN ";

// With data_type left null, the row has no DataType member at all, as with Plain__c below.
Json field_listing_row(std::string object, std::string field, Json data_type = nullptr) {
    Json r{{"EntityDefinition", {{"QualifiedApiName", std::move(object)}}},
           {"QualifiedApiName", std::move(field)}};
    if (!data_type.is_null()) {
        r["DataType"] = std::move(data_type);
    }
    return r;
}

// Builds an answer that read_field_query_records accepts: totalSize equals the row count, done is
// true, and the top-level warnings are empty.
Json complete(Json rows) {
    const auto size = rows.size();
    return Json{{"status", 0},
                {"result", {{"records", std::move(rows)}, {"totalSize", size}, {"done", true}}},
                {"warnings", Json::array()}};
}

// Mirrors build_query: {"A", "B"} gives "('A', 'B') LIMIT 2000".
std::string in_list(const std::vector<std::string>& names) {
    std::string list = "(";
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i ? ", '" : "'") + names[i] + "'";
    }
    return list + ") LIMIT 2000";
}

// ("Obj", 3) gives Obj00, Obj01 and Obj02; zero padding keeps std::set order the same as vector
// order for up to 100 names, which the batch checks rely on.
std::vector<std::string> field_listing_numbered(std::string stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(fmt::format("{}{:02d}", stem, i));
    }
    return names;
}

// Each case fails one check, and the order of checks decides which sentence appears. For example,
// records "x" is refused before the done value is ever read.
TEST(FieldQueryAnswer, RefusesMalformedAndIncompleteAnswers) {
    // The discarded default leaves out top-level warnings entirely, while passing nullptr adds a
    // null warnings member, which is not an array and so counts as malformed.
    auto with_result = [](Json result, Json top_warnings = Json(Json::value_t::discarded)) {
        Json envelope{{"status", 0}, {"result", std::move(result)}};
        if (!top_warnings.is_discarded()) {
            envelope["warnings"] = std::move(top_warnings);
        }
        return envelope;
    };
    // A single row, so that totalSize 1 matches the count in the cases that are meant to get past
    // the count check.
    const Json one = Json::array({field_listing_row("A", "F")});
    struct Case {
        Json envelope;
        std::string text;
    } cases[] = {
        {Json{{"status", 0}}, "Salesforce query response has no result object"},
        {with_result({{"done", true}, {"totalSize", 0}}),
         "Salesforce query response has no result.records"},
        {with_result({{"records", Json::array({1})}, {"done", true}, {"totalSize", 1}}),
         "Salesforce query returned a non-object record"},
        {with_result({{"records", "x"}, {"done", true}, {"totalSize", 1}}),
         "Salesforce query returned invalid result.records"},
        {with_result({{"records", one}, {"done", "true"}, {"totalSize", 1}}),
         "Salesforce query response has no valid result.done"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", -1}}),
         "Salesforce query response has no valid result.totalSize"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 1.0}}),
         "Salesforce query response has no valid result.totalSize"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 1}}, nullptr),
         "Salesforce query response has malformed warnings"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 1}, {"warnings", "w"}}),
         "Salesforce query response has malformed warnings"},
        {with_result({{"records", one}, {"done", false}, {"totalSize", 1}}),
         "Salesforce object-field query result is incomplete or truncated"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 2}}),
         "Salesforce object-field query result is incomplete or truncated"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 1}}, Json::array({"more"})),
         "Salesforce object-field query result is incomplete or truncated"},
        {with_result({{"records", one}, {"done", true}, {"totalSize", 1}, {"warnings", {"w"}}}),
         "Salesforce object-field query result is incomplete or truncated"},
    };
    // The dumped envelope tells which case failed.
    for (const auto& c : cases) {
        auto read = read_field_query_records(c.envelope);
        ASSERT_FALSE(read) << c.envelope.dump();
        EXPECT_EQ(read.error(), c.text) << c.envelope.dump();
    }
    // A single object counts as one row; an empty top-level warnings array does not stop the
    // look into the result's own warnings.
    auto single = read_field_query_records(
        with_result({{"records", field_listing_row("A", "F")}, {"done", true}, {"totalSize", 1}},
                    Json::array()));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->size(), 1u);
}

// U+00A0 counts as white space, and 3000 'x's form a single word cut to the 2000-character cap.
TEST(FieldQueryAnswer, SummariesCollapseWhiteSpaceHideSecretsAndAreCapped) {
    EXPECT_EQ(summarize_cli_failure_text("  first\n\tsecond \u00A0 third  "), "first second third");
    // Only the absence of the secret value is checked, not the form the redaction takes.
    const std::string summary = summarize_cli_failure_text("failed clientSecret=abc123;x");
    EXPECT_THAT(summary, ::testing::Not(::testing::HasSubstr("abc123")));
    EXPECT_EQ(summarize_cli_failure_text(std::string(3000, 'x')).size(), 2000u);
}

class FieldListingCli : public CatalogueFixture {
protected:
    // argv is data, query, --query, then the query text, so index 3 holds the SOQL sent.
    std::vector<std::string> queries() const {
        std::vector<std::string> texts;
        for (const auto& call : sf.calls()) {
            texts.push_back(call.argv.at(3));
        }
        return texts;
    }
    // Matches the exact argv for alias "dev". times 0 adds no limit, so the rule keeps answering.
    void answer_query(std::string query, Json envelope, int exit_code = 0, int times = 0) {
        Json rule{{"args", with_json({"data", "query", "--query", std::move(query), "--target-org",
                                      "dev"})},
                  {"json", std::move(envelope)},
                  {"exit", exit_code}};
        if (times > 0) {
            rule["times"] = times;
        }
        sf.add_rule(std::move(rule));
    }
    // Matches any data query by prefix; tests add their `times` rules before this catch-all so
    // those rules answer first.
    void answer_every_query(Json envelope) {
        sf.add_rule(
            Json{{"args_prefix", Json::array({"data", "query"})}, {"json", std::move(envelope)}});
    }
};

// 25 names give field queries of 10, 10 and 5. The recorded calls build up across both listings,
// so the key query is read with back(): a single query holding all 25 names.
TEST_F(FieldListingCli, BatchesOfTenForFieldsAndOneBatchForKeys) {
    answer_every_query(complete(Json::array()));
    const auto names = field_listing_numbered("Obj", 25);
    const std::set<std::string> set(names.begin(), names.end());
    auto listing = list_object_fields(gateway, kCatalogueTimeout, "dev", set, never);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(queries(),
              (std::vector<std::string>{
                  std::string(kFieldSelect) + in_list({names.begin(), names.begin() + 10}),
                  std::string(kFieldSelect) + in_list({names.begin() + 10, names.begin() + 20}),
                  std::string(kFieldSelect) + in_list({names.begin() + 20, names.end()})}));
    auto keys = list_external_key_fields(gateway, kCatalogueTimeout, "dev", set, never);
    ASSERT_TRUE(keys);
    EXPECT_EQ(queries().back(), std::string(kKeySelect) + in_list(names));
    EXPECT_EQ(sf.calls().back().argv,
              with_json({"data", "query", "--query", std::string(kKeySelect) + in_list(names),
                         "--target-org", "dev"}));
}

// "1Bad", the name with a space, the one with a quote and the empty string all fail the identifier
// test, so the listing succeeds with no call made. The blank aliases are refused before any call.
TEST_F(FieldListingCli, NamesThatAreNotIdentifiersAreDroppedAndNothingRuns) {
    auto empty = list_object_fields(gateway, kCatalogueTimeout, "dev",
                                    {"1Bad", "with space", "quo'te", ""}, never);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->objects.empty());
    EXPECT_TRUE(sf.call_log_text().empty());

    auto blank = list_object_fields(gateway, kCatalogueTimeout, " \t", {"Account"}, never);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message,
              "The org username is empty, so its object fields cannot be listed.");
    auto blank_keys = list_external_key_fields(gateway, kCatalogueTimeout, "", {"Account"}, never);
    ASSERT_FALSE(blank_keys);
    EXPECT_EQ(blank_keys.error().message,
              "The org username is empty, so its external key fields cannot be listed.");
}

// Trace: [0,10) and [10,13) both come back full, so [0,5) and [5,10) are queued behind [10,13),
// and then [10,11) and [11,13) follow them. The catch-all's padded names show the trimming, and
// the set folds the four identical rows into one.
TEST_F(FieldListingCli, FullBatchesAreHalvedAfterTheWaitingOnes) {
    const auto names = field_listing_numbered("Obj", 13); // batches of 10 and 3
    Json full = Json::array();
    for (int i = 0; i < 2000; ++i) {
        full.push_back(field_listing_row("Obj00", fmt::format("F{}", i)));
    }
    answer_query(std::string(kFieldSelect) + in_list({names.begin(), names.begin() + 10}),
                 complete(full), 0, 1);
    answer_query(std::string(kFieldSelect) + in_list({names.begin() + 10, names.end()}),
                 complete(full), 0, 1);
    answer_every_query(complete(Json::array({field_listing_row(" Obj01 ", " Name  ")})));
    const std::set<std::string> set(names.begin(), names.end());
    auto listing = list_object_fields(gateway, kCatalogueTimeout, "dev", set, never);
    ASSERT_TRUE(listing) << listing.error().message;
    auto range = [&](int from, int to) {
        return std::string(kFieldSelect) + in_list({names.begin() + from, names.begin() + to});
    };
    EXPECT_EQ(queries(), (std::vector<std::string>{range(0, 10), range(10, 13), range(0, 5),
                                                   range(5, 10), range(10, 11), range(11, 13)}));
    EXPECT_EQ(listing->objects, std::set<std::string>{"Obj01"});
    EXPECT_EQ(listing->fields, (std::set<std::pair<std::string, std::string>>{{"Obj01", "Name"}}));
}

// A single object's answer reaches the limit and cannot be halved, so both listings fail with
// messages that differ only in their subject.
TEST_F(FieldListingCli, OneObjectOverTheLimitFailsTheListing) {
    Json full = Json::array();
    for (int i = 0; i < 2000; ++i) {
        full.push_back(field_listing_row("Big", fmt::format("F{}", i), "Text(10)"));
    }
    answer_every_query(complete(full));
    auto fields = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Big"}, never);
    ASSERT_FALSE(fields);
    EXPECT_EQ(fields.error().message,
              "The object-field listing of 'Big' does not fit one batch of 2000 rows, so it "
              "cannot be complete.");
    auto keys = list_external_key_fields(gateway, kCatalogueTimeout, "dev", {"Big"}, never);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().message,
              "The external key listing of 'Big' does not fit one batch of 2000 rows, so it "
              "cannot be complete.");
}

// The first call's status 1 is retryable and the second succeeds, making two calls. Then non-JSON
// output is followed by an empty stdout; the second failure's message wins, with its stderr
// collapsed and its token hidden. That brings the total to four calls.
TEST_F(FieldListingCli, RetriesOnceAndReportsTheSecondFailure) {
    const std::string query = std::string(kFieldSelect) + in_list({"Account"});
    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})},
                     {"json", Json{{"status", 1}, {"name", "First"}}},
                     {"stderr", "first   attempt\n"},
                     {"exit", 1},
                     {"times", 1}});
    answer_query(query, complete(Json::array({field_listing_row("Account", "Name")})), 0, 1);
    auto recovered = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, never);
    ASSERT_TRUE(recovered) << recovered.error().message;
    EXPECT_EQ(sf.calls().size(), 2u);

    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})},
                     {"stdout", "Warning: not json"},
                     {"stderr", "first\n"},
                     {"times", 1}});
    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})},
                     {"stdout", ""},
                     {"stderr", "second  try\n accessToken=secret123"},
                     {"exit", 1},
                     {"times", 1}});
    auto failed = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, never);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message,
                ::testing::StartsWith(
                    "Salesforce CLI returned an invalid object-field query response. second try"));
    EXPECT_THAT(failed.error().message, ::testing::Not(::testing::HasSubstr("secret123")));
    EXPECT_EQ(sf.calls().size(), 4u);
}

// A done-false answer is a read failure, so it is not retried, and the run makes one call. Next, a
// null EntityDefinition makes trimmed_name fail on the first row.
TEST_F(FieldListingCli, IncompleteAnswersAndBadRowsAreNotRetried) {
    sf.add_rule(Json{
        {"args_prefix", Json::array({"data", "query"})},
        {"json", Json{{"status", 0},
                      {"result", {{"records", Json::array()}, {"totalSize", 3}, {"done", false}}}}},
        {"times", 1}});
    Json null_definition = field_listing_row("Account", "Name");
    null_definition["EntityDefinition"] = nullptr;
    answer_every_query(complete(Json::array({null_definition})));
    auto truncated = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, never);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().message,
              "Salesforce object-field query result is incomplete or truncated");
    EXPECT_EQ(sf.calls().size(), 1u);
    auto bad_row = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, never);
    ASSERT_FALSE(bad_row);
    EXPECT_EQ(bad_row.error().message,
              "Salesforce field listing record has no EntityDefinition.QualifiedApiName");
}

// The field named kExternalKeyFieldName qualifies by name alone. Legacy_Key__c qualifies by
// DataType, StockKeepingUnit lacks "__c", Plain__c has no DataType, and the numeric DataType on
// Name does not qualify. Pricebook2 therefore appears in objects but not in key_fields.
TEST_F(FieldListingCli, ExternalKeyFieldsByNameAndDataType) {
    answer_every_query(complete(Json::array({
        field_listing_row("Product2", "TarnwickExternalId__c", "Text(255)"),
        field_listing_row("Product2", "Legacy_Key__c", "Text(80) (External ID)"),
        field_listing_row("Product2", "StockKeepingUnit", "Text(255) (External ID)"),
        field_listing_row("Product2", "Plain__c"),
        field_listing_row("Pricebook2", "Name", 5),
    })));
    auto keys = list_external_key_fields(gateway, kCatalogueTimeout, "dev",
                                         {"Product2", "Pricebook2"}, never);
    ASSERT_TRUE(keys) << keys.error().message;
    EXPECT_EQ(keys->objects, (std::set<std::string>{"Pricebook2", "Product2"}));
    EXPECT_EQ(keys->key_fields, (std::map<std::string, std::set<std::string>>{
                                    {"Product2", {"Legacy_Key__c", "TarnwickExternalId__c"}}}));
}

// An always-true cancel check stops the run before any call. A gateway pointed at a missing
// program fails through the process-failure path, which is not retried.
TEST_F(FieldListingCli, CancellationStopsBeforeTheFirstBatchAndFailedStartsAreNotRetried) {
    testing::CancelWhen cancelled([] { return true; });
    auto stopped = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().cancelled());
    EXPECT_TRUE(sf.call_log_text().empty());

    CliGateway missing((sf.folder() / "no-such-sf").string(), std::make_shared<ProcessRunner>(),
                       nullptr, nullptr);
    auto not_started = list_object_fields(missing, kCatalogueTimeout, "dev", {"Account"}, never);
    ASSERT_FALSE(not_started);
    EXPECT_THAT(not_started.error().message,
                ::testing::StartsWith("Could not query the org's object fields. "));
}

TEST_F(FieldListingCli, CancellationDuringAQueryIsNotRetried) {
    // The hanging rule never answers, so only cancellation can end the query.
    sf.add_rule(Json{{"args_prefix", Json::array({"data", "query"})}, {"hang", true}});
    // Cancelled once the fake has logged its call: the runner stops it, or the gateway drops
    // its answer; either way no second attempt starts.
    testing::CancelWhen cancel([&] { return !sf.call_log_text().empty(); });
    auto listing = list_object_fields(gateway, kCatalogueTimeout, "dev", {"Account"}, cancel);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().cancelled());
    EXPECT_EQ(sf.calls().size(), 1u);
}

} // namespace
} // namespace wrenfold
