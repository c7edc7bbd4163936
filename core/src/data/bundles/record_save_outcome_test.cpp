/*
 * Pins the parser's rejections with their exact reason texts, its lenient reading of ill-typed
 * members, and the refusal reason built from the first error.
 */
#include "data/bundles/record_save_outcome.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;

// Every case must fail: a lone object, null, a length mismatch, an empty array for one record, and
// a non-object element among objects. The empty array for zero records, checked after the loop, is
// accepted.
TEST(RecordSaveOutcomes, RefusesAnAnswerThatIsNotOneObjectPerRecord) {
    struct Case {
        const char* body;
        std::size_t sent;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"id":"001000000000001AAA","success":true})", 1,
         "the response body is not an array of per-record outcomes"},
        {"null", 0, "the response body is not an array of per-record outcomes"},
        {R"([{"success":true},{"success":true}])", 3,
         "the response carries 2 outcomes for 3 records"},
        {"[]", 1, "the response carries 0 outcomes for 1 records"},
        {R"([{"success":true},"ok",{"success":true}])", 3, "a per-record outcome is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto outcomes = parse_record_outcomes(Json::parse(c.body), c.sent);
        ASSERT_FALSE(outcomes);
        EXPECT_EQ(outcomes.error(), c.reason);
    }
    auto none = parse_record_outcomes(Json::array(), 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// Traces the leniency. The numeric id becomes nullopt and the string "true" reads as refused. A
// bare string error and an error with numeric and null members both become all-empty errors.
// Non-string field names are skipped, an errors object rather than an array yields no errors, and
// the extra created member is ignored.
TEST(RecordSaveOutcomes, ReadsEachOutcomeInAnswerOrderAndKeepsOnlyWellTypedMembers) {
    const Json body = Json::parse(R"([
        {"id":"001000000000001AAA","success":true,"errors":[],"created":true},
        {"id":7,"errors":[{"statusCode":"REQUIRED_FIELD_MISSING","message":" Name ",
                           "fields":["Name",3,"Family",null]}]},
        {"id":"","success":"true","errors":["boom",{"statusCode":5,"message":null}]},
        {"id":null,"success":false,"errors":{"statusCode":"X"}}
    ])");
    auto outcomes = parse_record_outcomes(body, 4);
    ASSERT_TRUE(outcomes) << outcomes.error();
    const std::vector<RecordSaveOutcome> expected{
        {"001000000000001AAA", true, {}},
        {std::nullopt, false, {{"REQUIRED_FIELD_MISSING", " Name ", {"Name", "Family"}}}},
        {"", false, {{"", "", {}}, {"", "", {}}}},
        {std::nullopt, false, {}},
    };
    EXPECT_EQ(*outcomes, expected);
}

// Only the first of two errors reaches the reason; an outcome with no errors gets the fixed
// wording.
TEST(RecordSaveOutcomes, TheRefusalReasonIsTheFirstErrorOrSaysThereWasNone) {
    RecordSaveOutcome two_errors{std::nullopt, false,
                                 {{"DUPLICATE_VALUE", "duplicate value found", {"Name"}},
                                  {"FIELD_INTEGRITY_EXCEPTION", "bad", {}}}};
    EXPECT_EQ(refusal_reason(two_errors), "DUPLICATE_VALUE: duplicate value found");
    EXPECT_EQ(refusal_reason(RecordSaveOutcome{}),
              "the target refused the record without naming a reason");
}

} // namespace
} // namespace wrenfold
