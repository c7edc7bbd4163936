/*
 * Checks both server notifications end to end. It checks how progress parameters are encoded and
 * that the progress sink queues only reports that carry an operation and survives a stopped
 * writer. It checks that a closed workflow gets no state listener, and that state changes leave as
 * one text or as a piecewise text with identical bytes. It checks that deliveries arrive in
 * dispatch order. Each test reads the queue through its receiver, and messages are compared as
 * compact JSON text so that tree, text and piecewise messages can all be checked the same way.
 */
#include "protocol/notifications.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "protocol/envelopes.h"
#include "protocol/state_encoding.h"
#include "support/dispatch_fixture.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Turns a tree into compact text so that assertions compare whole strings, which also shows
// whether a number went out as a JSON number or as a quoted string.
std::string notifications_compact(const Json& value) {
    return to_compact_json(value);
}

// The event initializers run message, detail, current, total, operation id, stage, as the expected
// texts show. The third case uses the largest 32-bit total and 64-bit id, which must come out
// digit for digit. The fourth shows that presence alone decides: empty strings are still written.
TEST(ProgressParams, OptionalMembersAreLeftOutNeverNull) {
    struct Case {
        ProgressEvent event;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"Checking the CLI", std::nullopt, std::nullopt, std::nullopt, 5,
          ProgressStage::CheckingCli},
         R"({"operationId":5,"stage":"checkingCli","message":"Checking the CLI"})"},
        {{"m", std::nullopt, 3, std::nullopt, 1, ProgressStage::RetrievingMetadata},
         R"({"operationId":1,"stage":"retrievingMetadata","current":3,"message":"m"})"},
        {{"m", std::string("ApexClass"), 0, 4294967295u, 18446744073709551615ull,
          ProgressStage::CheckingTargetHealth},
         R"({"operationId":18446744073709551615,"stage":"checkingTargetHealth","current":0,)"
         R"("total":4294967295,"detail":"ApexClass","message":"m"})"},
        {{"", std::string(""), std::nullopt, 2, 9, ProgressStage::DeployingRecords},
         R"({"operationId":9,"stage":"deployingRecords","total":2,"detail":"","message":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notifications_compact(encode_progress_params(c.event)), c.expected);
    }
}

// The names are listed in enum value order, so `names[value]` is the expected wire name of stage
// `value`.
TEST(ProgressParams, EveryStageHasItsWireName) {
    const std::vector<std::string> names = {"checkingCli",
                                            "listingOrgs",
                                            "listingObjects",
                                            "listingMetadata",
                                            "listingApexTests",
                                            "retrievingMetadata",
                                            "queryingDependencies",
                                            "resolvingDependencyIds",
                                            "matchingFlsContainers",
                                            "deployingComponents",
                                            "deployingPackage",
                                            "synchronizingFls",
                                            "waitingForBrowserSignIn",
                                            "inspectingOrgSchema",
                                            "countingUnkeyedRecords",
                                            "creatingExternalIdField",
                                            "fillingExternalId",
                                            "deployingRecords",
                                            "checkingTargetHealth"};
    // Stops the test before the loop can index past `names` when the list and the enum count
    // differ.
    ASSERT_EQ(names.size(), kProgressStageCount);
    for (std::uint8_t value = 0; value < kProgressStageCount; ++value) {
        // A default event is enough, because only the stage member is compared.
        ProgressEvent event;
        event.stage = static_cast<ProgressStage>(value);
        EXPECT_EQ(encode_progress_params(event)["stage"], names[value]);
    }
}

TEST(ServerProgressSink, QueuesOneNotificationPerReportOfTheRunningOperation) {
    auto [sender, receiver] = make_outgoing_queue();
    const auto reporter = new_progress_reporter(std::make_shared<ServerProgressSink>(sender));
    report_progress(*reporter, ProgressStage::ListingOrgs); // outside an operation: dropped
    reporter->set_operation_id(4);
    report_progress(*reporter, ProgressStage::ListingMetadata, 2, 7);
    // `receive` returns the oldest queued message, so finding the ListingMetadata report here
    // shows that nothing was queued for the report made before the operation id was set.
    const auto message = receiver.receive();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->tree()["method"], "workflow/progress");
    // A notification carries no "id", unlike a reply.
    EXPECT_FALSE(message->tree().contains("id"));
    const Json& params = message->tree()["params"];
    // Compared as compact text, so 4, 2 and 7 must be JSON numbers rather than strings.
    EXPECT_EQ(notifications_compact(params["operationId"]), "4");
    EXPECT_EQ(params["stage"], "listingMetadata");
    EXPECT_EQ(notifications_compact(params["current"]), "2");
    EXPECT_EQ(notifications_compact(params["total"]), "7");
}

TEST(ServerProgressSink, ReportsAfterTheWriterStoppedAreDropped) {
    // The optional lets the test destroy the receiver while the sink keeps its own copy of the
    // sender; that send is then refused, and the test only requires that `publish` returns without
    // failing.
    auto queue = std::make_optional(make_outgoing_queue());
    ServerProgressSink sink(queue->first);
    queue.reset(); // the receiver (the writer's end) is gone
    sink.publish(ProgressEvent{"m", std::nullopt, std::nullopt, std::nullopt, 1,
                               ProgressStage::CheckingCli});
    SUCCEED();
}

TEST(StateSubscription, ClosedWorkflowRegistersNothing) {
    testing::DispatchFixture fixture;
    const auto first = subscribe_state_changes(fixture.workflow, fixture.queue.first);
    EXPECT_EQ(first.workflow, fixture.workflow);
    close_workflow(fixture.workflow);
    const auto second = subscribe_state_changes(fixture.workflow, fixture.queue.first);
    // The listener id still advances by one on the closed workflow, so only the empty listener
    // list shows that nothing was registered.
    EXPECT_EQ(second.listener_id, first.listener_id + 1);
    EXPECT_TRUE(StateLock(*fixture.workflow)->listeners.empty());
    // A publication after closing sends nothing: once the workers have drained and the last
    // sender is gone, the queue ends empty.
    publish_snapshot(fixture.workflow, make_snapshot(LoadingOrgsScreen{}));
    // `receive` yields nothing only when the queue is empty and no sender remains, so the
    // fixture's sender is destroyed in a block first; a stray notification would make `receive`
    // return a message instead.
    fixture.stop();
    { const OutgoingSender gone = std::move(fixture.queue.first); }
    EXPECT_FALSE(fixture.queue.second.receive().has_value());
}

// The state is written into the message on the delivering thread; the message is the envelope
// around exactly the state text, and texts the client cannot read as UTF-8 arrive repaired.
TEST(StateChanges, GoOutAsOneTextWrittenByTheListener) {
    auto [sender, receiver] = make_outgoing_queue();
    const auto loading = make_snapshot(LoadingOrgsScreen{});
    // "\xC3" is a lone UTF-8 lead byte; the expected text shows it replaced by U+FFFD (EF BF BD),
    // with the quotes and the newline escaped.
    const auto failed = make_snapshot(ErrorScreen{"bad \xC3 byte \"quoted\"\n", std::nullopt});
    // With a name and id the state gains an "activeOperation" object; the second call passes no
    // name and its expected text has none.
    notify_state_changed(sender, loading, std::string_view("loadOrgs"), 3);
    notify_state_changed(sender, failed, std::nullopt, 3);
    const auto first = receiver.receive();
    const auto second = receiver.receive();
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Only the first message is required to be plain text; the second is compared through
    // `to_compact_json`, whatever its form.
    ASSERT_TRUE(first->is_text());
    EXPECT_EQ(first->text(), R"({"jsonrpc":"2.0","method":"workflow/stateChanged","params":)"
                             R"({"state":{"kind":"loadingOrgs","activeOperation":)"
                             R"({"operationId":3,"kind":"loadOrgs"}}}})");
    EXPECT_EQ(to_compact_json(*second),
              R"({"jsonrpc":"2.0","method":"workflow/stateChanged","params":)"
              "{\"state\":{\"kind\":\"error\",\"message\":\"bad \xEF\xBF\xBD byte "
              "\\\"quoted\\\"\\n\",\"details\":null}}}");
}

// A state showing millions of picked names goes out as a text produced in pieces when written;
// its bytes are those of the state written whole. Smaller states stay whole texts.
TEST(StateChanges, AStateOfManyPickedNamesIsWrittenInPieces) {
    const auto state_with = [](std::size_t count) {
        NameSet::Builder names;
        // The zero-padded index keeps every name distinct; at roughly sixty bytes each, 20,000
        // names pass the piecewise threshold and 10 names stay under it.
        for (std::size_t i = 0; i < count; ++i) {
            names.add(fmt::format("Field_{:07}__c_with_a_name_long_enough_to_fill_a_line_{:03}", i,
                                  i % 997));
        }
        SelectingScreen screen;
        screen.manifest = NameSelection{{MetadataType::ApexClass, std::move(names).build()}};
        return make_snapshot(std::move(screen));
    };
    const auto large = state_with(20'000); // over a megabyte of names
    const auto small = state_with(10);
    auto [sender, receiver] = make_outgoing_queue();
    notify_state_changed(sender, large, std::string_view("compare"), 9);
    notify_state_changed(sender, small, std::nullopt, 0);
    const auto first = receiver.receive();
    const auto second = receiver.receive();
    ASSERT_TRUE(first && second);
    // The large state must travel piecewise and the small one as text, so the size switch lies
    // somewhere between 10 and 20,000 names.
    ASSERT_NE(first->piecewise(), nullptr);
    EXPECT_TRUE(second->is_text());

    // Builds the reference text in one string with the same envelope helpers; matching it shows
    // that writing in pieces changes no byte.
    const auto whole = [](const WorkflowSnapshot& snapshot,
                          const std::optional<RunningOperation>& running) {
        std::string message;
        begin_notification_text(message, "workflow/stateChanged");
        message += R"({"state":)";
        write_state_with_operation(message, snapshot, running);
        message += '}';
        end_envelope_text(message);
        return message;
    };
    const std::string expected =
        whole(*large, RunningOperation::of(9, std::string_view("compare")));
    EXPECT_EQ(to_compact_json(*first), expected);
    EXPECT_EQ(second->text(), whole(*small, std::nullopt));

    // Pieces of any size make the same text.
    std::string rest;
    std::string joined;
    std::size_t flushes = 0;
    // Each time the buffer passes the piece size, `produce` calls back; the callback appends and
    // clears, and whatever `produce` leaves in `rest` is the unflushed tail, hence `joined +
    // rest`.
    state_notification_pieces(small, std::nullopt, 0, 64)->produce(rest, [&](std::string& out) {
        ++flushes;
        joined += out;
        out.clear();
    });
    EXPECT_EQ(joined + rest, whole(*small, std::nullopt));
    // 64-byte pieces on a ten-name state must flush several times, so this exercises real
    // splitting and not a single flush.
    EXPECT_GT(flushes, 5U);
}

// The workflow's deliveries reach the outgoing queue in the order the UI dispatcher made them.
TEST(StateChanges, ReachTheQueueInDeliveryOrder) {
    testing::DispatchFixture fixture(
        std::make_shared<testing::ScriptedOrgsAppService>(std::vector<OrgSummary>{OrgSummary{}}));
    // The returned subscription is dropped at once; per the header, that releases only the
    // workflow reference and the listener keeps delivering.
    subscribe_state_changes(fixture.workflow, fixture.queue.first);

    const auto id = fixture.workflow->load_orgs();
    ASSERT_TRUE(id.has_value());
    // The loading screen may be published more than once (a progress step republishes it);
    // what matters is that it comes first and the selecting screen after it.
    std::vector<std::string> seen;
    std::vector<std::string> kinds;
    // Reads until the first state that is not "loadingOrgs"; the empty check lets the first
    // iteration in.
    while (kinds.empty() || kinds.back() == "loadingOrgs") {
        const auto message = fixture.queue.second.receive();
        ASSERT_TRUE(message.has_value());
        // Re-parsed from compact text because the message may be a tree, a text or a piecewise
        // text.
        const auto tree = parse_json_text(to_compact_json(*message));
        ASSERT_TRUE(tree.has_value());
        ASSERT_EQ((*tree)["method"], "workflow/stateChanged");
        seen.push_back(notifications_compact((*tree)["params"]));
        kinds.push_back((*tree)["params"]["state"]["kind"]);
    }
    // Doubled braces are literal braces for fmt; only the operation id is substituted.
    EXPECT_EQ(seen[0], fmt::format(R"({{"state":{{"kind":"loadingOrgs","activeOperation":)"
                                   R"({{"operationId":{},"kind":"loadOrgs"}}}}}})",
                                   *id));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(kinds.back(), "selecting");
    // The selecting screen arrives after the operation has ended, so it carries no
    // "activeOperation".
    EXPECT_EQ(seen.back().find("activeOperation"), std::string::npos);
}

} // namespace
} // namespace wrenfold
