#include "data/bundles/soql.h"

#include <array>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold::data {
namespace {

using ::testing::ElementsAre;

TEST(SoqlText, EscapesBackslashesThenQuotes) {
    EXPECT_EQ(escape_soql_text("a\\b'c"), "a\\\\b\\'c");
    EXPECT_EQ(escape_soql_text("O'Brien"), "O\\'Brien");
    const std::vector<std::string> values{"a\\b'c", "plain", ""};
    EXPECT_THAT(quote_soql_values(values), ElementsAre("'a\\\\b\\'c'", "'plain'", "''"));
}

TEST(SoqlText, ValueChunksHoldAtMostTwoHundredValuesInOrder) {
    EXPECT_TRUE(soql_value_chunks({}).empty());
    std::vector<std::string> values;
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
    for (const char* passes : {"67.0", "67", "+67.1", "68.5", "4294967295.0"}) {
        EXPECT_TRUE(meets_minimum_api_version(passes)) << passes;
    }
    for (const char* fails : {"65.0", "66.9", "abc", "", "-70.0", "4294967296", "4294967296.0", "+",
                              "++67", "67a.0", " 67.0", ".67"}) {
        EXPECT_FALSE(meets_minimum_api_version(fails)) << fails;
    }
}

} // namespace
} // namespace wrenfold::data
