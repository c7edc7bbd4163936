/*
 * Checks read_expression_set_version_rows against well-formed listings and against listings whose
 * third record is broken. expression_set_versions_error_text turns a result into its error text,
 * or the marker "rows" when it succeeds, and checks that the error is of the Operation kind.
 */
#include "protocol/expression_set_versions.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;

std::string expression_set_versions_error_text(const std::vector<Json>& records) {
    const auto rows = read_expression_set_version_rows(records);
    // Returning "rows" makes a listing that wrongly succeeds fail the text comparison, rather than
    // reading an error that is not there.
    if (rows) {
        return "rows";
    }
    EXPECT_EQ(rows.error().kind, ErrorKind::Operation);
    return app_error_text(rows.error());
}

TEST(ExpressionSetVersionRows, ReadsRowsInAnswerOrder) {
    // The two records order their members differently and one carries an extra attributes member,
    // so rows are read by member name, not by position.
    const std::vector<Json> records{
        Json::parse(R"({"attributes":{},"Id":"9QL1","ApiName":" Pricing_V1","IsActive":false})"),
        Json::parse(R"({"IsActive":true,"ApiName":"Pricing_V2","Id":"9QL2"})")};
    const auto rows = read_expression_set_version_rows(records);
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<ExpressionSetVersionRow>{{"9QL1", " Pricing_V1", false},
                                                           {"9QL2", "Pricing_V2", true}}));
    // An empty listing gives an empty row list, not an error.
    EXPECT_TRUE(read_expression_set_version_rows({})->empty());
}

TEST(ExpressionSetVersionRows, FirstBrokenRecordRefusesTheWholeListing) {
    const Json good = Json::parse(R"({"Id":"9QL1","ApiName":"V1","IsActive":true})");
    struct Case {
        const char* record;
        const char* text;
    };
    // Each case breaks one field; the first case also lacks Id, yet it reports IsActive because
    // IsActive is checked first.
    const Case cases[] = {
        {R"({"IsActive":null,"ApiName":"V"})",
         "The ExpressionSetVersion listing carries a record without IsActive."},
        {R"({"IsActive":"true","Id":"1","ApiName":"V"})",
         "The ExpressionSetVersion listing carries a record without IsActive."},
        {R"({"IsActive":1,"Id":"1","ApiName":"V"})",
         "The ExpressionSetVersion listing carries a record without IsActive."},
        {R"({"IsActive":true,"Id":"   ","ApiName":"V"})",
         "The ExpressionSetVersion listing carries a record without Id."},
        {R"({"IsActive":true,"ApiName":"V"})",
         "The ExpressionSetVersion listing carries a record without Id."},
        {R"({"IsActive":false,"Id":"1","ApiName":7})",
         "The ExpressionSetVersion listing carries a record without ApiName."},
        {R"({"IsActive":false,"Id":"1","ApiName":"\u3000"})",
         "The ExpressionSetVersion listing carries a record without ApiName."},
        {R"(["not an object"])",
         "The ExpressionSetVersion listing carries a record without IsActive."},
    };
    for (const auto& c : cases) {
        // Two good records come first, so the error from the third record still replaces the rows
        // already read, and no partial list is returned.
        EXPECT_EQ(expression_set_versions_error_text({good, good, Json::parse(c.record)}), c.text)
            << c.record;
    }
}

} // namespace
} // namespace wrenfold
