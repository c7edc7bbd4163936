/*
 * Checks the SOQL text builders, the JSON row readers, the API version gate and the reading of IN
 * list answers against worked inputs. The answer tests follow the callers' path. answer_decisions
 * builds an InListAnswerReader over the whole query, checks one chunk, and counts claimed and
 * attributed rows for each chunk value. It then passes those counts to decide_answer and turns
 * each verdict into a string that the case table compares.
 */
#include "data/bundles/soql.h"

#include <algorithm>
#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/unicode_text.h"

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;

TEST(SoqlText, EscapesBackslashesThenQuotes) {
    // Backslashes are doubled before quotes get theirs, so the backslash added before a quote is
    // not doubled again: a\b'c becomes a\\b\'c.
    EXPECT_EQ(escape_soql_text("a\\b'c"), "a\\\\b\\'c");
    EXPECT_EQ(escape_soql_text("O'Brien"), "O\\'Brien");
    const std::vector<std::string> values{"a\\b'c", "plain", ""};
    EXPECT_THAT(quote_soql_values(values), ElementsAre("'a\\\\b\\'c'", "'plain'", "''"));
}

TEST(SoqlText, ValueChunksHoldAtMostTwoHundredValuesInOrder) {
    EXPECT_TRUE(soql_value_chunks({}).empty());
    std::vector<std::string> values;
    // 401 values give chunks of 200, 200 and 1, so the last chunk holds only '400'.
    for (int i = 0; i < 401; ++i) {
        values.push_back(std::to_string(i));
    }
    const auto chunks = soql_value_chunks(values);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_TRUE(chunks[0].starts_with("'0', '1', "));
    EXPECT_TRUE(chunks[0].ends_with(", '199'"));
    EXPECT_TRUE(chunks[1].starts_with("'200', "));
    EXPECT_EQ(chunks[2], "'400'");
}

TEST(SoqlText, FieldListTakesTheComparedNamesOfTheExactObject) {
    // The entry named product2 is skipped, and of the two named Product2 only the first counts, so
    // Second never appears. An object missing from the table gives Id and the extras only.
    const std::vector<SchemaObject> table{{"Product2", {"Family", "IsActive"}, {}, {}},
                                          {"product2", {"Wrong"}, {}, {}},
                                          {"Product2", {"Second"}, {}, {}}};
    constexpr std::array<std::string_view, 1> extra{"BasedOn.Code"};
    EXPECT_EQ(build_soql_field_list(table, "Product2", extra),
              "Id, Family, IsActive, BasedOn.Code");
    constexpr std::array<std::string_view, 1> name{"Name"};
    EXPECT_EQ(build_soql_field_list(table, "PricebookEntry", name), "Id, Name");
}

TEST(SoqlText, FieldListNamesEachFieldOnceAtItsFirstPlace) {
    // A describe that reports a fixed relation field as a plain one puts it among the compared
    // fields too; the org refuses a query that selects a field twice, in any letter case.
    const std::vector<SchemaObject> table{
        {"ProductComponentGroup", {"Id", "Name", "ParentProductId", "Sequence"}, {}, {}}};
    constexpr std::array<std::string_view, 4> extra{"ParentProduct.Name", "parentproductid",
                                                    "ParentGroup.Name", "ParentProduct.Name"};
    EXPECT_EQ(build_soql_field_list(table, "ProductComponentGroup", extra),
              "Id, Name, ParentProductId, Sequence, ParentProduct.Name, ParentGroup.Name");
}

TEST(SoqlText, FieldTextsAreNonBlankTrimmedStrings) {
    // Field A has leading spaces and ends in a no-break space, all trimmed. Numbers, null,
    // booleans, objects and arrays give none, as do a non-object row and a non-object parent
    // field.
    const Json row = Json::parse(R"({"A":"  x y\u00a0","B":"  ","C":5,"D":null,"E":true,
        "F":{"Code":" c ","N":7,"Blank":"\u2003"},"G":["x"]})");
    EXPECT_EQ(text_field(row, "A"), "x y");
    for (const char* key : {"B", "C", "D", "E", "F", "G", "missing"}) {
        EXPECT_EQ(text_field(row, key), std::nullopt) << key;
    }
    EXPECT_EQ(nested_text_field(row, "F", "Code"), "c");
    EXPECT_EQ(nested_text_field(row, "F", "N"), std::nullopt);
    EXPECT_EQ(nested_text_field(row, "F", "Blank"), std::nullopt);
    EXPECT_EQ(nested_text_field(row, "A", "Code"), std::nullopt);
    EXPECT_EQ(text_field(Json::array(), "A"), std::nullopt);
}

TEST(SoqlText, RecordValuesPrintAsTheJsonWriterDoes) {
    // big is the largest unsigned 64-bit integer and prints whole, whole keeps its ".0", and
    // strings come back untrimmed.
    const Json row = Json::parse(
        R"({"int":12,"neg":-3,"frac":12.5,"whole":1.0,"big":18446744073709551615,"t":true,
            "f":false,"s":"  spaced  ","empty":"","null":null,"arr":[1],"obj":{}})");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"int", "12"},
        {"neg", "-3"},
        {"frac", "12.5"},
        {"whole", "1.0"},
        {"big", "18446744073709551615"},
        {"t", "true"},
        {"f", "false"},
        {"s", "  spaced  "},
        {"empty", ""},
        {"null", std::nullopt},
        {"arr", std::nullopt},
        {"obj", std::nullopt}};
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(record_value_text(row.at(key)), expected) << key;
    }
    // Control characters and line ends stay as they came.
    const std::string odd = std::string("a\r\nb\rc\td\x0b"
                                        "e\x01"
                                        "f") +
                            '\0' + "g";
    EXPECT_EQ(record_value_text(Json(odd)), odd);
}

TEST(SoqlText, TheApiVersionGateReadsTheMajorNumber) {
    // 4294967295 is the largest 32-bit value and passes; one more fails with or without a
    // fraction.
    for (const char* passes : {"67.0", "67", "+67.1", "68.5", "4294967295.0"}) {
        EXPECT_TRUE(meets_minimum_api_version(passes)) << passes;
    }
    for (const char* fails : {"65.0", "66.9", "abc", "", "-70.0", "4294967296", "4294967296.0", "+",
                              "++67", "67a.0", " 67.0", ".67"}) {
        EXPECT_FALSE(meets_minimum_api_version(fails)) << fails;
    }
}

// Each value of `chunk` as `decide_answer` reads the answer, the way the callers count: the rows
// claimed by the value's lower-case form and the rows attributed to it.
std::vector<std::string> answer_decisions(const std::vector<std::string>& asked,
                                          const std::vector<std::string>& chunk,
                                          const std::vector<std::string_view>& answered) {
    // The reader covers the whole query while check sees only one chunk, as the callers run it.
    const InListAnswerCheck check = InListAnswerReader(asked).check(chunk, answered);
    std::string unmatched;
    // The unmatched text is built once per chunk and offered to every value of that chunk that
    // nothing answered.
    if (!check.unmatched.empty()) {
        unmatched = unclaimed_match_text(check.unmatched);
    }
    std::vector<std::string> decisions;
    for (std::size_t value = 0; value < chunk.size(); ++value) {
        std::size_t claimed = 0;
        std::vector<std::string> attributed;
        for (std::size_t row = 0; row < answered.size(); ++row) {
            // Attribution is looked up first. A row counts as claimed for this value only when its
            // lower-case form equals this value's, so a row claimed by a sibling value does not
            // count here.
            if (std::ranges::find(check.attributed[row], value) != check.attributed[row].end()) {
                attributed.emplace_back(answered[row]);
            } else if (to_lower_full(answered[row]) == to_lower_full(chunk[value])) {
                ++claimed;
            }
        }
        const bool unanswered =
            std::ranges::find(check.unanswered, chunk[value]) != check.unanswered.end();
        // Cross-checks the unanswered list from check against the counts rebuilt here.
        EXPECT_EQ(unanswered, claimed == 0 && attributed.empty()) << chunk[value];
        const AnswerDecision decision = decide_answer(
            claimed, attributed, unanswered && !unmatched.empty() ? &unmatched : nullptr);
        switch (decision.verdict) {
        case AnswerVerdict::Absent:
            decisions.push_back("absent");
            break;
        case AnswerVerdict::Matched:
            decisions.push_back("matched");
            break;
        case AnswerVerdict::Ambiguous:
            decisions.push_back("ambiguous " + std::to_string(decision.records));
            break;
        case AnswerVerdict::Blocked:
            decisions.push_back(decision.blocked_text);
            break;
        }
    }
    return decisions;
}

TEST(InListAnswer, ARowNoValueClaimsCountsForTheValuesOfItsChunkItFoldsTo) {
    const auto holds = [](std::string_view names) {
        return "The target holds " + std::string(names) +
               ", which it matched to the names asked; rename the record in one org, then "
               "compare again.";
    };
    struct Case {
        const char* title;
        std::vector<std::string> asked; // the whole query
        std::vector<std::string> chunk; // the chunk answered
        std::vector<std::string_view> answered;
        std::vector<std::string> decisions; // per value of the chunk
    };
    // Per these expectations, KIT PRO is claimed by Kit Pro and attributed to Kıt Pro only where
    // Kit Pro is not asked, while KİT PRO is claimed by neither and attributed to both. Fullwidth
    // names fold to no asked value, so they become unmatched. The repeated ＲＡＭ 16GB appears once
    // in that list, and every unanswered value of the chunk carries the same two-name text.
    const std::vector<Case> cases{
        {"one record of its own each, or none",
         {"Laptop Pro", "RAM 16GB"},
         {"Laptop Pro", "RAM 16GB"},
         {"LAPTOP PRO"},
         {"matched", "absent"}},
        {"a claimed record and one the org matched beside it",
         {"Istanbul Kit", "RAM 16GB"},
         {"Istanbul Kit", "RAM 16GB"},
         {"ISTANBUL KIT", "İSTANBUL KIT"},
         {"ambiguous 2", "absent"}},
        {"two records of one name, both attributed",
         {"Istanbul Kit"},
         {"Istanbul Kit"},
         {"İSTANBUL KIT", "İstanbul Kit"},
         {"ambiguous 2"}},
        {"two claimed records stay ambiguous",
         {"Dock"},
         {"Dock"},
         {"Dock", "DOCK"},
         {"ambiguous 2"}},
        {"the one record is attributed",
         {"Kıt Pro", "RAM 16GB"},
         {"Kıt Pro", "RAM 16GB"},
         {"KIT PRO"},
         {holds("KIT PRO"), "absent"}},
        {"a final sigma folds to its plain form",
         {"ΟΔΟΣ Kit"},
         {"ΟΔΟΣ Kit"},
         {"οδοσ kit"},
         {holds("οδοσ kit")}},
        {"one unclaimed record attributed to two names",
         {"Kit Pro", "Kıt Pro"},
         {"Kit Pro", "Kıt Pro"},
         {"KİT PRO"},
         {holds("KİT PRO"), holds("KİT PRO")}},
        {"a name the claimed record does not fold to is absent",
         {"Kit Pro", "Kıt Pro"},
         {"Kit Pro", "Kıt Pro"},
         {"KIT PRO"},
         {"matched", "absent"}},
        {"a record claimed by a name of another chunk is never attributed",
         {"Kit Pro", "Kıt Pro"},
         {"Kıt Pro"},
         {"KIT PRO"},
         {"absent"}},
        {"a record no name folds to speaks for the chunk's names without one",
         {"Kit Pro", "RAM 16GB", "Dock"},
         {"Kit Pro", "RAM 16GB", "Dock"},
         {"KIT PRO", "ＲＡＭ 16GB", "ＤＯＣＫ", "ＲＡＭ 16GB"},
         {"matched", holds("ＲＡＭ 16GB, ＤＯＣＫ"), holds("ＲＡＭ 16GB, ＤＯＣＫ")}},
        {"an attributed record keeps its name from the unmatched text",
         {"Kıt Pro", "RAM 16GB"},
         {"Kıt Pro", "RAM 16GB"},
         {"KIT PRO", "ＲＡＭ 16GB"},
         {holds("KIT PRO"), holds("ＲＡＭ 16GB")}},
    };
    // Decisions are compared per value in chunk order, and the title names the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(answer_decisions(c.asked, c.chunk, c.answered), c.decisions) << c.title;
    }
}

} // namespace
} // namespace wrenfold::data
