#include "domain/json_string.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold {
namespace {

// The appender must give exactly what the library's serializer gives for the same text.
TEST(JsonString, MatchesTheLibrarySerialization) {
    std::vector<std::string> texts{"",
                                   "plain",
                                   "quote \" and backslash \\",
                                   "tab\tline\nreturn\rform\fback\b",
                                   "\x7f delete stays raw",
                                   "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
                                   "broken \xC3 tail",
                                   "\xED\xA0\x80 surrogate",
                                   "\xC0\xAF overlong",
                                   "\xF5\x80\x80\x80",
                                   "trailing lead \xE2\x80"};
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) {
        every_byte += static_cast<char>(byte);
    }
    texts.push_back(every_byte);
    std::string controls;
    for (int byte = 0; byte < 0x20; ++byte) {
        controls += static_cast<char>(byte);
    }
    texts.push_back(controls);
    for (const auto& text : texts) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, nlohmann::json(text).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace))
            << text;
    }
}

// The cursor form writes what the appender appends, within its bound.
void expect_both_forms(const std::string& text, const std::string& context) {
    const std::string expected =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string appended;
    append_json_string(appended, text);
    EXPECT_EQ(appended, expected) << context;
    std::string written(json_string_bound(text.size()), '\0');
    const char* end = write_json_string(written.data(), text);
    ASSERT_LE(static_cast<std::size_t>(end - written.data()), written.size()) << context;
    written.resize(static_cast<std::size_t>(end - written.data()));
    EXPECT_EQ(written, expected) << context;
}

// Texts of printable ASCII are recognised eight bytes at a time: a byte that needs care must be
// found at every place of every length, in the overlapping last word too; a text of nothing but
// escapes takes the whole bound.
TEST(JsonString, EveryPlaceOfAByteThatNeedsCareIsFound) {
    const std::string_view specials[] = {"\"",   "\\",   "\n",       "\x01", "\x1f",
                                         "\x7f", "\x80", "\xC3\xA9", "\xFF"};
    for (std::size_t length = 0; length <= 24; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
            for (const std::string_view special : specials) {
                std::string text(length, 'a');
                if (place < length) {
                    text.replace(place, 1, special);
                }
                expect_both_forms(text, std::to_string(length) + " at " + std::to_string(place));
            }
        }
        expect_both_forms(std::string(length, '\x01'), "escapes only");
    }
}

} // namespace
} // namespace wrenfold
