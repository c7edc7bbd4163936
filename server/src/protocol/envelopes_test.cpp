#include "protocol/envelopes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abort.h"

namespace wrenfold {
namespace {

// A value handed over as text (a workflow state) must leave in exactly the bytes the same value
// gives as a tree, whatever the id or method around it.
TEST(Envelopes, TextValuesGiveTheBytesOfTheirTrees) {
    const std::vector<Json> ids = {nullptr,
                                   7,
                                   -3,
                                   18446744073709551615u,
                                   1.5,
                                   "quote \" and \xc3\xa9",
                                   Json::object({{"x", Json::array({1, "y"})}})};
    const std::vector<Json> values = {
        Json::object(), Json::array(),
        Json::object({{"state", Json::object({{"kind", "error"}, {"details", nullptr}})}})};
    for (const Json& value : values) {
        const WireJson as_text = WireJson::compact_text(to_compact_json(value));
        for (const Json& id : ids) {
            const OutgoingMessage from_tree = encode_result_response(id, value);
            const OutgoingMessage from_text = encode_result_response(id, as_text);
            ASSERT_FALSE(from_tree.is_text());
            ASSERT_TRUE(from_text.is_text());
            EXPECT_EQ(from_text.text(), to_compact_json(from_tree)) << to_compact_json(id);
        }
        for (const std::string method : {"workflow/stateChanged", "a\"b\\c\n"}) {
            const OutgoingMessage from_tree = encode_notification(method, value);
            const OutgoingMessage from_text = encode_notification(method, as_text);
            ASSERT_TRUE(from_text.is_text());
            EXPECT_EQ(from_text.text(), to_compact_json(from_tree)) << method;
        }
    }
    // A value written behind spare bytes takes its envelope there when the envelope fits, and
    // is copied into a new buffer when it does not (an id longer than the spare bytes).
    const std::string long_id(kEnvelopeRoom * 2, 'i');
    for (const Json& id : {Json(7), Json(long_id)}) {
        std::string buffer(kEnvelopeRoom, ' ');
        buffer += R"({"state":{"kind":"x"}})";
        const OutgoingMessage wrapped = encode_result_response(
            id, WireJson::compact_text_after_room(std::move(buffer), kEnvelopeRoom));
        EXPECT_EQ(wrapped.text(),
                  to_compact_json(encode_result_response(
                      id, Json::object({{"state", Json::object({{"kind", "x"}})}}))));
    }
    EXPECT_EQ(to_compact_json(encode_result_response("r", WireJson::compact_text("[1]"))),
              R"({"jsonrpc":"2.0","id":"r","result":[1]})");
    EXPECT_EQ(to_compact_json(encode_notification("m", WireJson::compact_text("{}"))),
              R"({"jsonrpc":"2.0","method":"m","params":{}})");
}

TEST(WireJson, ATextValueHasNoTreeAndATreeNoText) {
    const WireJson text = WireJson::compact_text("{}");
    const WireJson tree = Json::object();
    EXPECT_THROW((void)text.tree(), Abort);
    EXPECT_THROW((void)tree.text(), Abort);
    EXPECT_EQ(WireJson(tree).take_compact_text(), "{}");
    EXPECT_EQ(WireJson(text).take_compact_text(), "{}");
}

} // namespace
} // namespace wrenfold
