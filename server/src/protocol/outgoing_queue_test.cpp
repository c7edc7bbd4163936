#include "protocol/outgoing_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/writer.h"
#include "support/memory_streams.h"

namespace wrenfold {
namespace {

TEST(OutgoingQueue, DeliversInSendOrderAcrossSendersAndEndsWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_outgoing_queue();
    std::optional<OutgoingSender> second(sender);
    ASSERT_TRUE(sender.send(Json(1)).has_value());
    ASSERT_TRUE(second->send(Json(2)).has_value());
    ASSERT_TRUE(sender.send(Json(3)).has_value());
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    EXPECT_EQ(receiver.receive(), Json(1));
    EXPECT_EQ(receiver.receive(), Json(2));
    second.reset();
    // Queued messages still come out after every sender has gone.
    EXPECT_EQ(receiver.receive(), Json(3));
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(OutgoingQueue, SendAfterTheReceiverIsGoneHandsTheMessageBack) {
    auto pair = make_outgoing_queue();
    OutgoingSender sender = std::move(pair.first);
    { [[maybe_unused]] const OutgoingReceiver gone = std::move(pair.second); }
    const auto sent = sender.send(Json("kept"));
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), Json("kept"));
}

TEST(OutgoingQueue, ManyThreadsSendWithoutLoss) {
    auto [sender, receiver] = make_outgoing_queue();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = sender, t] {
            for (int i = 0; i < 1000; ++i) {
                ASSERT_TRUE(copy.send(Json::array({t, i})).has_value());
            }
        });
    }
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    std::vector<int> next(4, 0);
    int received = 0;
    while (auto message = receiver.receive()) {
        const int t = message->tree()[0];
        EXPECT_EQ(message->tree()[1], next[t]++) << "messages of one sender stay in order";
        ++received;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(received, 4000);
}

TEST(OutgoingQueue, AFullQueueHoldsBackOnlyTheReaderThatWaits) {
    auto [sender, receiver] = make_outgoing_queue();
    const std::string forty(38, 'x');
    // Sends never wait, however much is queued.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.send(WireJson::compact_text('"' + forty + '"')).has_value());
    }
    std::atomic<bool> released = false;
    std::thread reader([&sender, &released] {
        sender.wait_while_queued_above(100);
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released) << "120 bytes queued, more than 100";
    ASSERT_TRUE(receiver.receive().has_value());
    reader.join();
    EXPECT_TRUE(released);
    sender.wait_while_queued_above(80); // 80 bytes left: no wait

    // A writer that is gone never drains the queue: the wait ends with it.
    std::atomic<bool> released_again = false;
    std::thread second_reader([&sender, &released_again] {
        sender.wait_while_queued_above(0);
        released_again = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released_again);
    { [[maybe_unused]] const OutgoingReceiver gone = std::move(receiver); }
    second_reader.join();
    EXPECT_TRUE(released_again);
}

// The writer takes everything queued at once; what it took still holds back the reader until
// it is written, and the queue keeps taking sends meanwhile, in order after what was taken.
TEST(OutgoingQueue, MessagesTakenAtOnceCountAsQueuedUntilWritten) {
    auto [sender, receiver] = make_outgoing_queue();
    const std::string forty(38, 'x');
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.send(WireJson::compact_text('"' + forty + '"')).has_value());
    }
    std::vector<OutgoingMessage> taken;
    ASSERT_TRUE(receiver.receive_all(taken));
    ASSERT_EQ(taken.size(), 3U);
    ASSERT_TRUE(sender.send(WireJson::compact_text("4")).has_value());
    std::atomic<bool> released = false;
    std::thread reader([&sender, &released] {
        sender.wait_while_queued_above(100);
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released) << "taken but not written: still 120 bytes and more";
    receiver.written(taken);
    reader.join();
    EXPECT_TRUE(released);
    ASSERT_TRUE(receiver.receive_all(taken));
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken.front().text(), "4");
    receiver.written(taken);
}

// More messages than one write frames go out in several writes, in queue order.
TEST(RunWriter, FramesALongBurstInOrderOverSeveralWrites) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(sender.send(Json(i)).has_value());
        const std::string body = std::to_string(i);
        expected += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    run_writer(std::move(receiver), sink);
    EXPECT_EQ(sink.written(), expected);
}

TEST(RunWriter, FramesEveryQueuedMessageInOrderThenReturns) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    ASSERT_TRUE(sender.send(Json::object({{"b", 1}, {"a", "\xc3\xa9"}})).has_value());
    ASSERT_TRUE(sender.send(Json::object()).has_value());
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    run_writer(std::move(receiver), sink);
    EXPECT_EQ(sink.written(), "Content-Length: 16\r\n\r\n{\"b\":1,\"a\":\"\xc3\xa9\"}"
                              "Content-Length: 2\r\n\r\n{}");
}

// A message that arrives as text is framed byte for byte as its sender wrote it, in queue order
// among the trees.
TEST(RunWriter, FramesTextMessagesAsTheyAre) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    ASSERT_TRUE(sender.send(Json::object({{"a", 1}})).has_value());
    ASSERT_TRUE(sender.send(WireJson::compact_text("{\"s\":\"\xc3\xa9\"}")).has_value());
    ASSERT_TRUE(sender.send(Json::array()).has_value());
    // Spare bytes in front of a text are not part of the message.
    ASSERT_TRUE(sender.send(WireJson::compact_text_after_room("    [1]", 4)).has_value());
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    run_writer(std::move(receiver), sink);
    EXPECT_EQ(sink.written(), "Content-Length: 7\r\n\r\n{\"a\":1}"
                              "Content-Length: 10\r\n\r\n{\"s\":\"\xc3\xa9\"}"
                              "Content-Length: 2\r\n\r\n[]"
                              "Content-Length: 3\r\n\r\n[1]");
}

// Replies that share one text each go out with their own envelope around it, in queue order
// among the other messages, however many the writer takes at once.
TEST(RunWriter, FramesRepliesSharingOneTextEachWithItsOwnEnvelope) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    const auto state =
        std::make_shared<const std::string>(R"({"s":")" + std::string(5000, 'x') + R"("})");
    std::string expected;
    for (int id = 1; id <= 300; ++id) {
        ASSERT_TRUE(sender.send(encode_result_response(Json(id), WireJson::shared_text(state)))
                        .has_value());
        const std::string body =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + *state + "}";
        expected += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (id % 100 == 0) {
            ASSERT_TRUE(sender.send(Json::array({id})).has_value());
            expected += "Content-Length: " + std::to_string(std::to_string(id).size() + 2) +
                        "\r\n\r\n[" + std::to_string(id) + "]";
        }
    }
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    run_writer(std::move(receiver), sink);
    EXPECT_EQ(sink.written(), expected);
}

// Numbers 0..count-1 as a JSON array, flushed after every `every` elements; with `grow`, the
// second production has one element more than the first.
class CountingText final : public PiecewiseText {
public:
    CountingText(int count, int every, bool grow) : count_(count), every_(every), grow_(grow) {}
    void produce(std::string& out, const std::function<void(std::string&)>& flush) const override {
        const int count = count_ + (grow_ && produced_++ > 0 ? 1 : 0);
        out += '[';
        for (int i = 0; i < count; ++i) {
            if (i > 0 && i % every_ == 0) {
                flush(out);
            }
            out += (i > 0 ? "," : "") + std::to_string(i);
        }
        out += ']';
    }

private:
    int count_;
    int every_;
    bool grow_;
    mutable int produced_ = 0;
};

// A piecewise text is measured, then written in pieces behind its header, in queue order among
// the others; it counts as a small message while it waits.
TEST(RunWriter, FramesAPiecewiseTextInItsPlace) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    ASSERT_TRUE(sender.send(Json::array()).has_value());
    const auto pieces = std::make_shared<CountingText>(12, 5, false);
    const WireJson message = WireJson::piecewise_text(pieces);
    EXPECT_LT(queued_size(message), 1000U);
    EXPECT_EQ(to_compact_json(message), "[0,1,2,3,4,5,6,7,8,9,10,11]");
    ASSERT_TRUE(sender.send(message).has_value());
    ASSERT_TRUE(sender.send(WireJson::compact_text("{}")).has_value());
    { [[maybe_unused]] const OutgoingSender gone = std::move(sender); }
    run_writer(std::move(receiver), sink);
    EXPECT_EQ(sink.written(), "Content-Length: 2\r\n\r\n[]"
                              "Content-Length: 27\r\n\r\n[0,1,2,3,4,5,6,7,8,9,10,11]"
                              "Content-Length: 2\r\n\r\n{}");
}

// Should a text come out longer than it was measured, its frame would be corrupt: the writer
// stops there rather than send bytes past the announced length.
TEST(RunWriter, StopsWhenAPiecewiseTextOutgrowsItsHeader) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    ASSERT_TRUE(sender.send(WireJson::piecewise_text(std::make_shared<CountingText>(12, 5, true)))
                    .has_value());
    std::thread writer(
        [&sink, r = std::move(receiver)]() mutable { run_writer(std::move(r), sink); });
    writer.join();
    EXPECT_FALSE(sender.send(Json(2)).has_value());
    // The header and the two pieces that still fitted.
    EXPECT_EQ(sink.written(), "Content-Length: 27\r\n\r\n[0,1,2,3,4,5,6,7,8,9");
}

TEST(RunWriter, StopsAtTheFirstFailedWriteAndLaterSendsFail) {
    auto [sender, receiver] = make_outgoing_queue();
    testing::MemorySink sink;
    sink.fail_with("Broken pipe");
    ASSERT_TRUE(sender.send(Json(1)).has_value());
    std::thread writer(
        [&sink, r = std::move(receiver)]() mutable { run_writer(std::move(r), sink); });
    writer.join(); // returns although a sender is still alive
    EXPECT_FALSE(sender.send(Json(2)).has_value());
    EXPECT_EQ(sink.written(), "");
}

} // namespace
} // namespace wrenfold
