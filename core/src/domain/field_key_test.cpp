/*
 * Checks the diagnostic text of FieldKey and UnitError, and the ordering and equality FieldKey
 * gets from its defaulted comparisons.
 */
#include "domain/field_key.h"

#include <gtest/gtest.h>

#include "domain/unit_error.h"

namespace wrenfold {
namespace {

TEST(DiagnosticNames, FieldKeyShowsBothMembersQuoted) {
    const std::pair<FieldKey, std::string_view> cases[] = {
        {{"Account", "Rating__c"},
         R"(FieldKey { object_api_name: "Account", field_api_name: "Rating__c" })"},
        {{"", ""}, R"(FieldKey { object_api_name: "", field_api_name: "" })"},
        // A name cannot close its quotes early, add a line or smuggle raw control bytes in.
        {{"A\"B", "x\\y"}, R"(FieldKey { object_api_name: "A\"B", field_api_name: "x\\y" })"},
        {{"a\nb", "c\x01\t"},
         R"(FieldKey { object_api_name: "a\nb", field_api_name: "c\u{1}\t" })"},
        {{"caf\xC3\xA9", "\xFF"},
         "FieldKey { object_api_name: \"caf\xC3\xA9\", field_api_name: \"\xEF\xBF\xBD\" }"},
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(debug_text(key), text);
    }
}

TEST(DiagnosticNames, UnitErrorIsError) {
    // The UnitError overload writes no members, only the bare word.
    EXPECT_EQ(debug_text(UnitError{}), "Error");
}

TEST(FieldKey, OrdersByObjectThenField) {
    // The object name is compared first, so Account sorts before Case whatever the field; names
    // differing only in letter case stay unequal.
    EXPECT_LT((FieldKey{"Account", "Z__c"}), (FieldKey{"Case", "A__c"}));
    EXPECT_LT((FieldKey{"Account", "A__c"}), (FieldKey{"Account", "B__c"}));
    EXPECT_NE((FieldKey{"Account", "a__c"}), (FieldKey{"Account", "A__c"}));
}

} // namespace
} // namespace wrenfold
