#include "dispatch/state_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/envelopes.h"

namespace wrenfold {
namespace {

const std::string* kept_text(const WireJson& reply) {
    return reply.shared() != nullptr ? reply.shared()->text.get() : nullptr;
}

WorkflowStateReading reading(const SharedSnapshot& snapshot, std::uint64_t version,
                             std::optional<std::string_view> operation = std::nullopt,
                             std::uint64_t operation_id = 0) {
    return WorkflowStateReading{snapshot, operation, operation_id, version};
}

// The text is handed out again only for the same state version, snapshot and running operation;
// a change in any of them encodes the state anew, and what it shows is the new reading's.
TEST(KeptStateReply, IsReusedOnlyWhileTheStateAndTheRunningOperationStay) {
    const SharedSnapshot loading = make_snapshot(LoadingOrgsScreen{});
    KeptStateReply kept;
    const WireJson first = kept.reply(reading(loading, 4));
    ASSERT_NE(kept_text(first), nullptr);
    EXPECT_EQ(to_compact_json(first), R"({"state":{"kind":"loadingOrgs"}})");
    EXPECT_EQ(kept_text(kept.reply(reading(loading, 4))), kept_text(first));

    struct Case {
        std::string name;
        WorkflowStateReading next;
        std::string state;
    };
    const SharedSnapshot selecting = make_snapshot(SelectingScreen{});
    const Case cases[] = {
        {"a newer state version", reading(loading, 5), R"({"state":{"kind":"loadingOrgs"}})"},
        {"an operation that began", reading(loading, 5, "loadOrgs", 1),
         R"({"state":{"kind":"loadingOrgs","activeOperation":{"operationId":1,"kind":"loadOrgs"}}})"},
        {"another operation id", reading(loading, 5, "loadOrgs", 2),
         R"({"state":{"kind":"loadingOrgs","activeOperation":{"operationId":2,"kind":"loadOrgs"}}})"},
        {"another operation kind", reading(loading, 5, "back", 2),
         R"({"state":{"kind":"loadingOrgs","activeOperation":{"operationId":2,"kind":"back"}}})"},
        {"an operation that ended", reading(loading, 5), R"({"state":{"kind":"loadingOrgs"}})"},
        // Never so in the workflow, whose every publication raises the version; still noticed.
        {"another snapshot of the same version", reading(selecting, 5), ""},
    };
    // The previous reply is held, so that a text encoded later cannot take its place in memory.
    WireJson previous = kept.reply(reading(loading, 4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WireJson reply = kept.reply(c.next);
        EXPECT_NE(kept_text(reply), kept_text(previous));
        if (!c.state.empty()) {
            EXPECT_EQ(to_compact_json(reply), c.state);
        } else {
            EXPECT_TRUE(to_compact_json(reply).starts_with(R"({"state":{"kind":"selecting",)"));
        }
        EXPECT_EQ(kept_text(kept.reply(c.next)), kept_text(reply)) << "kept until the next change";
        previous = reply;
    }
}

// Every reply carries its own request's id around the one kept text, which no envelope changes.
TEST(KeptStateReply, EachReplyEchoesItsOwnIdAroundTheSharedText) {
    KeptStateReply kept;
    const WorkflowStateReading current = reading(make_snapshot(LoadingOrgsScreen{}), 1);
    const std::string state = R"({"state":{"kind":"loadingOrgs"}})";
    struct Case {
        RequestId id;
        std::string written;
    };
    const Case cases[] = {
        {RequestId(Json(7)), "7"},
        {RequestId(Json("seven")), R"("seven")"},
        {RequestId::written_as(Json(0), "-0"), "-0"},
        {RequestId::from_text("18446744073709551616"), "18446744073709551616"},
        {RequestId(Json::object({{"a", Json::array({1, "}"})}})), R"({"a":[1,"}"]})"},
        {RequestId(Json(nullptr)), "null"},
    };
    std::vector<WireJson> replies;
    for (const Case& c : cases) {
        replies.push_back(encode_result_response(c.id, kept.reply(current)));
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(to_compact_json(replies[i]),
                  R"({"jsonrpc":"2.0","id":)" + cases[i].written + R"(,"result":)" + state + "}");
        EXPECT_EQ(kept_text(replies[i]), kept_text(replies[0]));
        EXPECT_EQ(*kept_text(replies[i]), state);
    }
}

} // namespace
} // namespace wrenfold
