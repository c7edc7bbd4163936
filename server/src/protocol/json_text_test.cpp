/*
 * Holds the in-place JSON reader to the tree parser in json_codec. Every text in a hand-picked
 * edge list, and 200,000 random near-misses, must get the same yes or no from `is_json_text` as
 * from `parse_json_text`. `append_compact_json` must write exactly what `to_compact_json` writes
 * for the parsed tree. The member, element, string and integer readers are then held to fixed
 * expected values.
 */
#include "protocol/json_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/json_codec.h"

namespace wrenfold {
namespace {

// Halfway between the largest double and the next power of two: it and anything above it read
// as infinity, anything below as the largest double.
const std::string kHalfwayToInfinity =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
// Lowering the last digit from 2 to 1 keeps the length but falls just below halfway, so this text
// reads as the largest double while `kHalfwayToInfinity` reads as infinity; together they test the
// rounding edge from both sides.
const std::string kJustBelowHalfway =
    kHalfwayToInfinity.substr(0, kHalfwayToInfinity.size() - 1) + "1";

// Writes `depth` copies of `open`, then `inner`, then `depth` copies of `close`; depth 2 with "[",
// "", "]" gives "[[]]". A piece may open more than one level, as "[{\"k\":" does.
std::string json_text_nested(int depth, std::string_view open, std::string_view inner,
                             std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// Texts at the edges of what the parser takes; each is checked against the parser itself.
std::vector<std::string> edge_texts() {
    // No entry carries an expected answer, since the parser supplies it; an entry earns its place
    // by sitting on one side of a rule's edge.
    std::vector<std::string> texts = {
        // Not one value.
        "", " ", "\t\r\n", "{} x", "1 2", "[1]]", "{\"a\":1,}", "[1,]", "[,1]", "{,}", "'a'",
        "// c\n{}", "/* c */{}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "nul", "tru", "truex", "[true1]",
        "NaN", "Infinity", "-Infinity", "[\x0c]", "\xc2\xa0{}",
        // Byte order marks, and the NUL the parser takes as the end of the text.
        "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}", "\xEF{}", " \xEF\xBB\xBF{}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}", std::string("{}\0garbage", 10), std::string("1\0", 2),
        std::string("{} \0[", 5), std::string("\0", 1), std::string("[\0]", 3),
        std::string("[1,\0]", 5), std::string("\"a\0\"", 4),
        // Strings: escapes, surrogates, control characters, UTF-8 of every length and its limits.
        R"("\"\\\/\b\f\n\r\t")", R"("\a")", R"("\x41")", R"("\u004")", R"("\u00G1")",
        R"("\u00e9\u00E9")", R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\ud83d")",
        R"("\ud83d x")", R"("\ud83d\u0041")", R"("\ude00")", R"("\ude00\ud83d")",
        R"("\ud83d\ud83d\ude00")", R"("\u0000")", "\"\x01\"", "\"\x1f\"", "\"\x7f\"", "\"\t\"",
        "\"\n\"", "\"abc", "\"\\", "\"\\u", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc3\xc3\"",
        "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xc2\x80\"", "\"\xdf\xbf\"", "\"\xe0\x9f\xbf\"",
        "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xee\x80\x80\"",
        "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"",
        "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", "\"\xe2\x82\"",
        "\"\xf0\x9f\x98\"", "\xc3\xa9",
        // Numbers: the grammar, and the overflow the parser refuses.
        "0", "-0", "01", "-01", "00", "-", "+1", "1.", ".5", "1.e5", "1e", "1e+", "1E-2", "1e05",
        "-0.0e-0", "0x10", "1.5.2", "2.", "1e400", "-1e400", "1e-400", "[-1e999]",
        "1.7976931348623157e308", "1.7976931348623159e308", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        std::string(299, '9'), std::string(400, '9'), "-" + std::string(400, '9'),
        "0." + std::string(400, '9') + "e308", kHalfwayToInfinity, kJustBelowHalfway,
        kHalfwayToInfinity + "." + std::string(1000, '0') + "1",
        kJustBelowHalfway + "." + std::string(1000, '9'), "0." + kHalfwayToInfinity + "e309",
        "0.0" + kHalfwayToInfinity + "e310", "1e" + std::string(2000, '0') + "308",
        "1e" + std::string(2000, '0') + "309", "1e-" + std::string(2000, '9'),
        "0e" + std::string(2000, '9'), std::string(1200, '0'),
        "0." + std::string(2000, '0') + "1e2309", "0." + std::string(2000, '0') + "1e2000",
        // Containers and white space.
        "{}", "[]", " [ ] ", "{ }", R"({"a":[1,{"b":null}],"c":"d"})", R"({"a":1,"a":2})",
        "[1 , 2]", "{\"a\"\t:\n1\r}", "[1\n]", "[\"a\"\"b\"]"};
    // The nesting limit, for arrays, objects and both.
    for (const int depth : {127, 128}) {
        // The innermost array is empty, so the deepest level closes through the empty-container
        // shortcut in `TextChecker::value`.
        texts.push_back(json_text_nested(depth, "[", "", "]"));
        // Every level is an object whose one member holds the next, so `key` runs at each depth.
        texts.push_back(json_text_nested(depth, "{\"a\":", "1", "}"));
        // Each piece opens two levels, so depth 127 gives 63 pieces, 126 levels, plus the inner
        // "[]" for 127; depth 128 gives 64 pieces and 129 levels.
        texts.push_back(json_text_nested(depth / 2, "[{\"k\":", "[]", "}]"));
        // The innermost array has members, so the comma path of `check`'s loop runs at full depth,
        // not only the shortcut.
        texts.push_back(json_text_nested(depth, "[", "1,2", "]"));
        // One fewer array plus an empty object reaches the same depth as the first shape, with the
        // last level an object.
        texts.push_back(json_text_nested(depth - 1, "[", "{}", "]"));
    }
    // Five million unclosed brackets: the checker gives up once its fixed `closers_` array is
    // full, so this text costs it no more than a short one.
    texts.push_back(std::string(5'000'000, '['));
    return texts;
}

TEST(IsJsonText, AcceptsExactlyWhatTheParserAccepts) {
    for (const std::string& text : edge_texts()) {
        // Only the two booleans are compared. The message shows at most 200 bytes because one
        // entry runs to millions.
        EXPECT_EQ(is_json_text(text), parse_json_text(text).has_value())
            << "text: " << text.substr(0, 200);
    }
}

// Short texts drawn from the characters that matter to a JSON reader, so that near-misses of
// every rule are tried; the parser decides each one.
std::string random_text(std::mt19937& random) {
    // The pieces include halves of escapes and surrogate pairs, stray UTF-8 bytes, a NUL, a
    // control byte and a byte order mark, so joined pieces break the string and encoding rules as
    // often as the bracket rules.
    static const std::vector<std::string> pieces = {"{",
                                                    "}",
                                                    "[",
                                                    "]",
                                                    ":",
                                                    ",",
                                                    "\"",
                                                    "\"a\"",
                                                    "\"id\"",
                                                    "\\",
                                                    "u",
                                                    "0",
                                                    "1",
                                                    "9",
                                                    "-",
                                                    "+",
                                                    ".",
                                                    "e",
                                                    "E",
                                                    " ",
                                                    "\n",
                                                    "t",
                                                    "true",
                                                    "false",
                                                    "null",
                                                    "\\u00",
                                                    "d8",
                                                    "dc",
                                                    "\\ud83d",
                                                    "\\ude00",
                                                    "\xc3",
                                                    "\xa9",
                                                    "\xed\xa0\x80",
                                                    "\xf0\x9f\x98\x80",
                                                    std::string("\0", 1),
                                                    "\x01",
                                                    "\xEF\xBB\xBF",
                                                    "1e400",
                                                    "/"};
    // Texts of one to fourteen pieces stay short enough that a useful share of them parse.
    std::uniform_int_distribution<std::size_t> count(1, 14);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    // The piece count is drawn once, as the starting value of `i`.
    for (std::size_t i = count(random); i > 0; --i) {
        text += pieces[pick(random)];
    }
    return text;
}

TEST(IsJsonText, AgreesWithTheParserOnNearMisses) {
    // A fixed seed draws the same texts on every run, so any failure repeats.
    std::mt19937 random(20261212);
    int accepted = 0;
    for (int i = 0; i < 200'000; ++i) {
        const std::string text = random_text(random);
        const bool parsed = parse_json_text(text).has_value();
        // ASSERT stops at the first disagreement instead of printing thousands of near-identical
        // failures.
        ASSERT_EQ(is_json_text(text), parsed) << "text: " << text;
        accepted += parsed ? 1 : 0;
    }
    // The draw must reach valid texts too, or the comparison above proves little.
    EXPECT_GT(accepted, 2000);
}

// Passes the whole text through `json_text_value` first, because `append_compact_json` expects a
// view of exactly one value, with no byte order mark or surrounding white space.
std::string json_text_compact(std::string_view text) {
    std::string out;
    append_compact_json(out, json_text_value(text));
    return out;
}

TEST(AppendCompactJson, WritesWhatTheParsedTreeSerializesTo) {
    // Numbers test each path of `append_compact_number`. "-0" becomes 0 through
    // `json_non_negative_integer`. "18446744073709551616" fits neither that function nor
    // `strtoll`, which sets errno, so it is written as a double. "-9223372036854775809" also
    // overflows `strtoll` and falls to the double.
    const std::vector<std::string> values = {R"("plain")",
                                             R"("\"\\\/\b\f\n\r\t")",
                                             R"("\u0041\u00e9\u20AC\ud83d\ude00")",
                                             R"("\u0000\u0001\u001f\u007f")",
                                             "\"raw \x7f \xc3\xa9 \xf0\x9f\x98\x80\"",
                                             R"("\/x\/")",
                                             "0",
                                             "-0",
                                             "-0.0",
                                             "1E2",
                                             "1e-400",
                                             "2.50",
                                             "0.1",
                                             "-12",
                                             "18446744073709551615",
                                             "18446744073709551616",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "1.5e300",
                                             std::string(305, '7'),
                                             "0." + std::string(900, '3'),
                                             "-1." + std::string(900, '0') + "1e-5",
                                             kJustBelowHalfway,
                                             "true",
                                             "false",
                                             "null",
                                             "[]",
                                             "{}",
                                             " [ 1 , \"a\" , [ ] , { } ] ",
                                             R"({"b":1,"a":{"d":[-0,1E2,"\u0041"]}})",
                                             R"({"a":1,"b":2,"a":3})",
                                             R"({"a":1,"\u0061":2,"b":{"x":1,"x":[2]}})",
                                             R"([{"k":1,"k":2},{"k":3}])",
                                             R"({"\ud83d\ude00":1,"😀":2})",
                                             R"({"a\/b":1,"a/b":2,"c":3})"};
    for (const std::string& text : values) {
        // `append_compact_json` checks nothing itself, so each fixed value must be valid before it
        // is compared.
        ASSERT_TRUE(is_json_text(text)) << text;
        EXPECT_EQ(json_text_compact(text), to_compact_json(*parse_json_text(text))) << text;
    }
    // And over the valid ones among the near-misses.
    std::mt19937 random(7);
    for (int i = 0; i < 100'000; ++i) {
        const std::string text = random_text(random);
        // Only texts the parser accepts are compacted, for the same reason.
        if (const auto parsed = parse_json_text(text)) {
            ASSERT_EQ(json_text_compact(text), to_compact_json(*parsed)) << text;
        }
    }
}

TEST(JsonMembers, FindTheLastMemberOfANameWithItsEscapesDecoded) {
    struct Case {
        const char* object;
        const char* name;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {R"({"id":1,"id":-0})", "id", "-0"},
        {R"({"i\u0064":"x", "id" : [1, {"id":2}] })", "id", R"([1, {"id":2}])"},
        {R"({"id":1,"i\u0064":true})", "id", "true"},
        {R"({"a":{"id":1}})", "id", std::nullopt},
        {R"({"ids":1,"i":2})", "id", std::nullopt},
        {R"({"id\u0000":1})", "id", std::nullopt},
        {R"({"\"":"}"})", "\"", R"("}")"},
        {R"({})", "id", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_member(c.object, c.name), c.value) << c.object;
    }
}

TEST(JsonElements, WalkNestedAndSpacedElements) {
    // Commas and brackets inside strings and nested arrays must not end an element: `skip_value`
    // jumps strings through `skip_string` and counts bracket depth.
    JsonElements elements(R"([ 1 , "a,]" , [2,[3]] , {"b":"]"} ,null])");
    std::vector<std::string_view> seen;
    while (const auto element = elements.next()) {
        seen.push_back(*element);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string_view>{"1", R"("a,]")", "[2,[3]]", R"({"b":"]"})", "null"}));
    // `next` skips the white space and stops at the closing bracket, so a spaced empty array
    // yields nothing.
    EXPECT_FALSE(JsonElements("[ ]").next().has_value());
}

TEST(JsonStrings, DecodeCompareAndCut) {
    // Every one-letter escape appears once, and the surrogate pair decodes to a single four-byte
    // sequence.
    EXPECT_EQ(json_string_value(R"("a\"b\\c\/d\u00e9\ud83d\ude00\n")"),
              "a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_EQ(json_string_value(R"("")"), "");
    EXPECT_TRUE(json_string_equals(R"("work\u0066low/getState")", "workflow/getState"));
    // Each piece must begin the rest of `text`. The escaped "e" matches, but the trailing run "x"
    // finds nothing left, so the result is false.
    EXPECT_FALSE(json_string_equals(R"("workflow/getStat\u0065x")", "workflow/getState"));
    // The decoded text is only a prefix: every piece matches, but 8 bytes matched falls short of
    // 17.
    EXPECT_FALSE(json_string_equals(R"("workflo\u0077")", "workflow/getState"));
    // With no escape, the plain path compares the inner bytes "id" to the empty text.
    EXPECT_FALSE(json_string_equals(R"("id")", ""));
    EXPECT_TRUE(json_string_equals(R"("\u0000")", std::string_view("\0", 1)));

    EXPECT_EQ(json_string_prefix(R"("short")", 8), "short");
    EXPECT_EQ(json_string_prefix(R"("exactly8")", 8), "exactly8");
    // A longer text is cut one byte past the limit, which tells it apart from a text that fits.
    EXPECT_EQ(json_string_prefix(R"("ninechars")", 8), "ninechars");
    // With limit 8, `json_string_prefix` keeps up to 9 bytes: "ninechars" is 9 bytes and stays
    // whole, while "ten chars!" has 10 and is cut to 9.
    EXPECT_EQ(json_string_prefix(R"("ten chars!")", 8), "ten chars");
    // Pieces arrive one escape at a time. After "A" the prefix is 1 byte, within the limit; after
    // "B" it is 2, so the sink answers false and "C" is never added.
    EXPECT_EQ(json_string_prefix(R"("\u0041\u0042\u0043")", 1), "AB");
}

TEST(JsonNonNegativeInteger, TakesWhatTheParserKeepsAsAnUnsignedOrZeroInteger) {
    struct Case {
        const char* number;
        std::optional<std::uint64_t> value;
    };
    // UINT64_MAX still passes the overflow check, but one more fails it. "-0.0" is refused because
    // the '.' test comes before the sign test.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"41", 41},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"-0.0", std::nullopt},
        {"41.0", std::nullopt},
        {"41e0", std::nullopt},
        {"4E1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_non_negative_integer(c.number), c.value) << c.number;
    }
}

} // namespace
} // namespace wrenfold
