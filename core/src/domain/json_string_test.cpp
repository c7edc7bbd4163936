#include "domain/json_string.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace wrenfold
