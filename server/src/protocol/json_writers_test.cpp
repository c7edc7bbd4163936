#include "protocol/json_writers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold {
namespace {

std::string wire_dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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

// Flushed at every size from one byte up, the pieces put together are the same text.
TEST(JsonTextWriter, PiecesMakeTheSameText) {
    std::string whole;
    JsonTextWriter plain(whole);
    sample(plain);
    for (std::size_t at = 1; at <= whole.size(); ++at) {
        std::string text;
        std::string joined;
        std::vector<std::string> pieces;
        const std::function<void(std::string&)> flush = [&](std::string& out) {
            pieces.push_back(out);
            joined += out;
            out.clear();
        };
        JsonTextWriter writer(text);
        writer.flush_at(at, flush);
        sample(writer);
        EXPECT_EQ(joined + text, whole) << at;
        if (at == 1) {
            EXPECT_GT(pieces.size(), 10U);
        }
        for (const std::string& piece : pieces) {
            EXPECT_GE(piece.size(), at);
        }
    }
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

// A text too long to be given room for every byte escaped is written another way, and flushed
// before like any other value.
TEST(JsonTextWriter, LongTextsAreFlushedBeforeLikeShortOnes) {
    const std::string long_text(20000, 'x');
    std::string text;
    std::string joined;
    const std::function<void(std::string&)> flush = [&](std::string& out) {
        joined += out;
        out.clear();
    };
    JsonTextWriter writer(text);
    writer.flush_at(1, flush);
    writer.begin_array();
    writer.string(long_text);
    writer.string(long_text);
    writer.end_array();
    EXPECT_EQ(joined + text, "[\"" + long_text + "\",\"" + long_text + "\"]");
    EXPECT_EQ(text, ",\"" + long_text + "\"]");
}

// Tokens of every kind, with texts that need escapes, replacements or none, and a nested list.
template <typename Writer> void mixed_tokens(Writer& w, std::string_view long_text) {
    w.begin_object(5);
    w.key("name");
    w.string("plain");
    w.key("escaped");
    w.string("quote \" tab\t caf\xC3\xA9");
    w.key("broken");
    w.string("tail \xC3");
    w.key("long");
    w.string(long_text);
    w.key("list");
    w.begin_array(4);
    w.unsigned_integer(18446744073709551615u);
    w.boolean(false);
    w.null();
    w.compact_value(R"({"k":[]})");
    w.end_array();
    w.end_object();
}

// A run writes the text its tokens write one by one, wherever it stands (first in a list, after
// a key, after another value) and whatever its size, a run too large to be given room at once
// included.
TEST(JsonTextWriter, RunsWriteWhatTheirTokensWriteOneByOne) {
    const std::string long_text = std::string(70000, '"') + "end";
    for (const std::string_view text : {std::string_view("short"), std::string_view(long_text)}) {
        const auto tokens = [&](auto& w) { mixed_tokens(w, text); };
        std::string expected;
        JsonTextWriter plain(expected);
        plain.begin_array();
        tokens(plain);
        tokens(plain);
        plain.begin_object();
        plain.key("k");
        tokens(plain);
        plain.end_object();
        plain.end_array();

        std::string text_out;
        JsonTextWriter writer(text_out);
        writer.begin_array();
        writer.run(tokens);
        writer.run(tokens);
        writer.begin_object();
        writer.key("k");
        writer.run(tokens);
        writer.end_object();
        writer.end_array();
        EXPECT_EQ(text_out, expected) << text.size();
        EXPECT_TRUE(nlohmann::json::accept(text_out));
    }
}

} // namespace
} // namespace wrenfold
