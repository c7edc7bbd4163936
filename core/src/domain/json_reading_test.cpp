#include "domain/json_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

TEST(LoneSurrogateEscapes, BecomeTheReplacementCharacterAsJavaScriptReadsThem) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"a": "\ud800"})", R"({"a": "\ufffd"})"},
        {R"({"a": "x\uDC00y"})", R"({"a": "x\ufffdy"})"},
        // A pair stays a pair, also after a lone half.
        {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
        {R"(["\ud800\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
        {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
        // An escaped backslash before "u" is no escape; outside strings nothing is touched.
        {R"(["\\ud800", "\"\ud800"])", R"(["\\ud800", "\"\ufffd"])"},
        {R"({"\ud800": 1})", R"({"\ufffd": 1})"},
        {R"(["\u00e9", "\ud80"])", R"(["\u00e9", "\ud80"])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_lone_surrogate_escapes(c.text), c.expected) << c.text;
        EXPECT_TRUE(read_json_value(c.expected) || c.text.find("\\ud80\"") != std::string::npos)
            << c.expected;
    }
    const auto read = read_json_value(replace_lone_surrogate_escapes(R"({"p": "a\ud800b"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["p"].get<std::string>(), std::string("a\xEF\xBF\xBD") + "b");
}

} // namespace
} // namespace wrenfold
