/*
 * Pins the record listing's behaviour against answer envelopes: which completeness markers make
 * read_revenue_cloud_records refuse an answer, how product bundle and constraint model records
 * become component rows, and how an expression set API name is escaped into SOQL. A fixture whose
 * sf is given answers for fixed argument lists then shows that the listing functions send their
 * queries with --target-org and reject non-object records. Every refusal is checked as the whole
 * sentence: prefix, reason and suffix.
 */
#include "cli/record_listing.h"

#include <gtest/gtest.h>

#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using testing::CatalogueFixture;
using testing::kCatalogueTimeout;

// Every refusal sentence is this prefix, then a reason naming the bad part of result, then this
// suffix, which repeats the hint of kRevenueCloudListingText.
const std::string kRecordListingPrefix =
    "Salesforce CLI Revenue Cloud record listing command returned an invalid response: ";
const std::string kRecordListingSuffix =
    ". Verify the selected Salesforce org is authenticated and retry component loading.";
// The one reason given for any incomplete answer, whether done or totalSize caused it.
const std::string kTruncated = "result is a truncated listing (done is false or totalSize does not "
                               "match the returned records)";

// Wraps a result in a status-0 envelope, the shape read_revenue_cloud_records reads.
Json record_listing_answer(Json result) {
    return Json{{"status", 0}, {"result", std::move(result)}};
}

// Builds count bundle records with distinct Id and Name values (2 gives Names B0 and B1), so
// totalSize can be made to match or miss a known length.
Json records(std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(Json{{"Id", "01t" + std::to_string(i)}, {"Name", "B" + std::to_string(i)}});
    }
    return list;
}

TEST(RevenueCloudRecords, RefusesIncompleteAnswers) {
    struct Case {
        Json result;
        bool accepted;
    } cases[] = {
        {{{"totalSize", 2}, {"records", records(2)}}, true},
        {{{"done", false}, {"totalSize", 2}, {"records", records(2)}}, false},
        {{{"done", true}, {"totalSize", 5}, {"records", records(3)}}, false},
        {{{"done", true}, {"totalSize", 3.0}, {"records", records(2)}}, true},
        {{{"done", true}, {"records", records(2)}}, true},
        {{{"done", "false"}, {"totalSize", 2}, {"records", records(2)}}, true},
        {{{"done", true}, {"totalSize", -1}, {"records", records(2)}}, false},
        {{{"done", true}, {"totalSize", 18446744073709551615ull}, {"records", records(2)}}, true},
        {{{"done", true}, {"totalSize", 0}, {"records", Json::array()}}, true},
    };
    for (const auto& c : cases) {
        auto read = read_revenue_cloud_records(record_listing_answer(c.result));
        EXPECT_EQ(read.has_value(), c.accepted) << c.result.dump();
        if (!read) {
            EXPECT_EQ(read.error().text(),
                      kRecordListingPrefix + kTruncated + kRecordListingSuffix);
        }
    }
    // An object where the records array belongs fails the shape check with its own reason, not the
    // truncation one.
    auto no_records =
        read_revenue_cloud_records(record_listing_answer({{"records", Json::object()}}));
    ASSERT_FALSE(no_records);
    EXPECT_EQ(no_records.error().text(), kRecordListingPrefix +
                                             "result.records is missing or is not an array" +
                                             kRecordListingSuffix);
}

// A bundle row takes its Name for both names. A blank Name, a null Name and an array record with
// no Name at all are refused with one reason.
TEST(RevenueCloudRecords, BundleAndConstraintModelRows) {
    auto bundles = product_bundle_rows({Json{{"Name", "Laptop Bundle"}}});
    ASSERT_TRUE(bundles);
    EXPECT_EQ(*bundles, (std::vector<ComponentSummary>{
                            {"Laptop Bundle", "Laptop Bundle", ComponentOrigin::Plain}}));
    for (const Json& bad : {Json{{"Name", " "}}, Json{{"Name", nullptr}}, Json::array()}) {
        auto failed = product_bundle_rows({bad});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), kRecordListingPrefix +
                                             "result.records[].Name must be non-empty text" +
                                             kRecordListingSuffix);
    }

    // Only a NamespacePrefix that is non-blank text drops a model here. A null definition, a blank
    // prefix and a numeric prefix all keep it, and a null Name falls back to the ApiName.
    auto models = constraint_model_rows({
        Json{{"ApiName", "Local"}, {"Name", "Local model"}, {"ExpressionSetDefinition", nullptr}},
        Json{{"ApiName", "Packaged"}, {"ExpressionSetDefinition", {{"NamespacePrefix", "pkg"}}}},
        Json{{"ApiName", "Unnamed"},
             {"Name", nullptr},
             {"ExpressionSetDefinition", {{"NamespacePrefix", " "}}}},
        Json{{"ApiName", "Odd"}, {"ExpressionSetDefinition", {{"NamespacePrefix", 3}}}},
    });
    ASSERT_TRUE(models);
    EXPECT_EQ(*models,
              (std::vector<ComponentSummary>{{"Local", "Local model", ComponentOrigin::Plain},
                                             {"Unnamed", "Unnamed", ComponentOrigin::Plain},
                                             {"Odd", "Odd", ComponentOrigin::Plain}}));
    // A missing ApiName refuses the whole list, even when Name is present.
    auto failed = constraint_model_rows({Json{{"Name", "x"}}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), kRecordListingPrefix +
                                         "result.records[].ApiName must be non-empty text" +
                                         kRecordListingSuffix);
}

// Each quote and each backslash gains a leading backslash, so the name stays one SOQL literal.
TEST(RevenueCloudRecords, ExpressionSetVersionQueryEscapesTheName) {
    EXPECT_EQ(expression_set_version_query("Rule's \\set"),
              "SELECT Id, ApiName, IsActive FROM ExpressionSetVersion WHERE "
              "ExpressionSet.ApiName = 'Rule\\'s \\\\set'");
}

class RecordListingCli : public CatalogueFixture {};

// The answer is registered for the bundle query's argument list, so getting two rows back means
// the listing sent that query to alias dev.
TEST_F(RecordListingCli, ListsBundlesAndRefusesNonObjectRecords) {
    sf.answer(with_json({"data", "query", "--query",
                         "SELECT Id, Name FROM Product2 WHERE Type = 'Bundle' ORDER BY Name",
                         "--target-org", "dev"}),
              record_listing_answer({{"done", true}, {"totalSize", 2}, {"records", records(2)}}));
    auto bundles = list_product_bundles(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(bundles) << bundles.error().text();
    EXPECT_EQ(bundles->size(), 2u);

    // Any query passes through list_revenue_cloud_records. Its totalSize of 2 matches the two
    // records, so the truncation check passes and the array record trips the object check.
    const std::string query = "SELECT Id FROM Thing";
    sf.answer(with_json({"data", "query", "--query", query, "--target-org", "dev"}),
              record_listing_answer({{"done", true},
                                     {"totalSize", 2},
                                     {"records", Json::array({Json::object(), Json::array()})}}));
    auto failed = list_revenue_cloud_records(gateway, kCatalogueTimeout, "dev", query, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              kRecordListingPrefix + "result.records[] is not an object" + kRecordListingSuffix);
}

// A record with no ExpressionSetDefinition member at all still yields a Plain row labelled by its
// Name.
TEST_F(RecordListingCli, ConstraintModelsUseTheirQuery) {
    sf.answer(with_json({"data", "query", "--query",
                         "SELECT Id, Name, ApiName, ExpressionSetDefinition.NamespacePrefix FROM "
                         "ExpressionSet WHERE UsageType = 'Constraint' ORDER BY ApiName",
                         "--target-org", "dev"}),
              record_listing_answer(
                  {{"done", true},
                   {"totalSize", 1},
                   {"records", Json::array({Json{{"ApiName", "M"}, {"Name", "Model"}}})}}));
    auto models = list_constraint_models(gateway, kCatalogueTimeout, "dev", never);
    ASSERT_TRUE(models) << models.error().text();
    EXPECT_EQ(*models, (std::vector<ComponentSummary>{{"M", "Model", ComponentOrigin::Plain}}));
}

} // namespace
} // namespace wrenfold
