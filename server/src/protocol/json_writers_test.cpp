#include "protocol/json_writers.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace wrenfold {
namespace {

std::string wire_dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The text writer must give exactly what the wire's serialization gives for the same text.
TEST(JsonTextWriter, StringsMatchTheWireSerialization) {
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
        EXPECT_EQ(out, wire_dump(nlohmann::ordered_json(text))) << text;
    }
}

void sample(JsonTextWriter& w) {
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.end_array();
    w.key("b");
    w.begin_object();
    w.end_object();
    w.key("n");
    w.unsigned_integer(18446744073709551615u);
    w.key("z");
    w.unsigned_integer(0);
    w.key("list");
    w.begin_array(3);
    w.boolean(true);
    w.null();
    w.begin_object(1);
    w.key("k");
    w.string("v");
    w.end_object();
    w.boolean(false);
    w.end_array();
    w.end_object();
}

// Separators, empty containers and the full unsigned range, as the wire serializes the same
// tree; the text reads back with its integers unsigned.
TEST(JsonTextWriter, NestingAndNumbersMatchTheWireSerialization) {
    const std::string golden =
        R"({"a":[],"b":{},"n":18446744073709551615,"z":0,"list":[true,null,{"k":"v"},false]})";
    nlohmann::ordered_json tree = nlohmann::ordered_json::object();
    tree["a"] = nlohmann::ordered_json::array();
    tree["b"] = nlohmann::ordered_json::object();
    tree["n"] = 18446744073709551615u;
    tree["z"] = 0u;
    tree["list"] = {true, nullptr, {{"k", "v"}}, false};
    EXPECT_EQ(wire_dump(tree), golden);
    std::string text = "prefix ";
    JsonTextWriter writer(text);
    sample(writer);
    EXPECT_EQ(text, "prefix " + golden);
    const auto value = nlohmann::ordered_json::parse(text.substr(7));
    EXPECT_TRUE(value["n"].is_number_unsigned());
}

// Writing far past the buffer's first capacity: every growth must keep exactly the bytes written,
// with nothing between the tokens.
TEST(JsonTextWriter, GrowingTheBufferKeepsOnlyTheWrittenBytes) {
    std::string text;
    std::string expected = "{";
    JsonTextWriter writer(text);
    writer.begin_object();
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "k" + std::to_string(i);
        const std::string value(static_cast<std::size_t>(i % 7), 'v');
        writer.key(name);
        writer.string(value);
        expected += (i == 0 ? "\"" : ",\"") + name + "\":\"" + value + "\"";
    }
    writer.end_object();
    expected += "}";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_EQ(text, expected);
}

} // namespace
} // namespace wrenfold
