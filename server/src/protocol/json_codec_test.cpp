/*
 * Checks that `parse_json_text` refuses nesting of 128 levels or more and anything other than
 * exactly one value, and that it keeps member order and number kinds. Also checks that
 * `to_compact_json` writes invalid UTF-8 as a replacement character instead of failing.
 */
#include "protocol/json_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

// The text is `depth` opening brackets then as many closing ones. For example, 2 gives "[[]]".
std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJsonText, NestingLimitIsOneBelow128Levels) {
    EXPECT_TRUE(parse_json_text(nested_arrays(127)).has_value());
    EXPECT_FALSE(parse_json_text(nested_arrays(128)).has_value());
    // Mixed containers count alike; the limit holds inside a large document too.
    std::string mixed;
    // Each round opens an object and an array, so 64 rounds reach 128 levels, one more than the
    // limit allows.
    for (int i = 0; i < 64; ++i) {
        mixed += "{\"a\":[";
    }
    mixed += "1";
    for (int i = 0; i < 64; ++i) {
        mixed += "]}";
    }
    EXPECT_FALSE(parse_json_text(mixed).has_value());
    // The depth check stops parsing at the 128th bracket, long before the 5 million bytes end.
    EXPECT_FALSE(parse_json_text(std::string(5'000'000, '[')).has_value());
}

TEST(ParseJsonText, RefusesAnythingButOneValue) {
    // The list covers empty input, trailing text, numbers out of range, a trailing comma, single
    // quotes, invalid UTF-8, a comment and a truncated literal.
    for (const char* text : {"", " ", "{} x", "1 2", "1e400", "[-1e999]", "{\"a\":1,}", "'a'",
                             "\"\xff\"", "[1]]", "// c\n{}", "{\"a\" 1}", "nul"}) {
        EXPECT_FALSE(parse_json_text(text).has_value()) << text;
    }
    EXPECT_EQ(parse_json_text(" \t\r\n{\"a\":1} \n")->at("a"), 1);
}

TEST(ParseJsonText, KeepsMemberOrderAndNumberKinds) {
    const Json value = *parse_json_text(R"({"z":1,"a":-2,"m":3.0,"big":18446744073709551615})");
    EXPECT_EQ(to_compact_json(value), R"({"z":1,"a":-2,"m":3.0,"big":18446744073709551615})");
    // The literal 1 parses as unsigned, -2 as signed, and 3.0 stays a float that is written back
    // as "3.0".
    EXPECT_TRUE(value["z"].is_number_unsigned());
    EXPECT_TRUE(value["a"].is_number_integer());
    EXPECT_TRUE(value["m"].is_number_float());
}

TEST(ToCompactJson, ReplacesInvalidUtf8InsteadOfFailing) {
    Json value = Json::object();
    value["text"] = std::string("a\xff"
                                "b");
    value["list"] = Json::array({1, "\xc3\xa9"});
    // The 0xff byte becomes EF BF BD, which is U+FFFD, while the valid bytes of "é" pass through
    // unchanged.
    EXPECT_EQ(to_compact_json(value), "{\"text\":\"a\xef\xbf\xbd"
                                      "b\",\"list\":[1,\"\xc3\xa9\"]}");
}

} // namespace
} // namespace wrenfold
