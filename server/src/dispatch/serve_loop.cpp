#include "dispatch/serve_loop.h"

#include <atomic>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "dispatch/message_handler.h"
#include "platform/standard_streams.h"
#include "protocol/frame.h"
#include "protocol/writer.h"

namespace wrenfold {

namespace {

// Replies the client has not read yet, beyond which no further request is read: a client that
// pipelines requests faster than it reads the replies must not make the server hold every reply
// in memory. A few hundred replies are plenty to keep the writer busy. Workers never wait on
// this; only the loop that reads requests does.
constexpr std::size_t kOutgoingBacklogLimit = std::size_t{256} << 10;

// A reply leaves as text, so that the queue knows the bytes it is holding; a shared text stays
// shared. False when the reply cannot be serialized, which drops it.
bool make_text(OutgoingMessage& reply) {
    if (reply.is_text() || reply.shared() != nullptr) {
        return true;
    }
    try {
        reply = WireJson::compact_text(std::move(reply).take_compact_text());
        return true;
    } catch (const Json::exception& error) {
        platform::write_standard_error(
            fmt::format("wrenfold: failed to serialize outgoing message: {}\n", error.what()));
        return false;
    }
}

// Reads, handles and answers frames until one of the four stop conditions.
void serve_frames(BufferedReader& input, DispatcherContext& context,
                  const OutgoingSender& reply_sender) {
    for (;;) {
        reply_sender.wait_while_queued_above(kOutgoingBacklogLimit);
        auto frame = read_frame(input);
        if (!frame) {
            platform::write_standard_error(
                fmt::format("wrenfold: stopping on frame error: {}\n", frame.error().text()));
            break;
        }
        if (!frame->has_value()) {
            break;
        }
        // The handler releases the body once the request has been read.
        std::optional<OutgoingMessage> reply = handle_message(context, std::move(**frame));
        if (reply && !make_text(*reply)) {
            reply.reset();
        }
        if (reply && !reply_sender.send(std::move(*reply))) {
            break; // the writer has stopped and already said why
        }
        std::lock_guard lock(context.mutex);
        if (std::holds_alternative<ShutDown>(context.life_state)) {
            break;
        }
    }
}

} // namespace

void run_server(BufferedReader& input, ByteSink& output, AppFactory app_factory) {
    auto [reply_sender, receiver] = make_outgoing_queue();
    std::atomic<bool> writer_aborted = false;
    // A failure to start the writer leaves by exception before anything is read.
    std::thread writer([&output, &writer_aborted, receiver = std::move(receiver)]() mutable {
        try {
            run_writer(std::move(receiver), output);
        } catch (...) {
            writer_aborted = true;
        }
    });

    auto context = std::make_unique<DispatcherContext>(reply_sender, std::move(app_factory));
    try {
        serve_frames(input, *context, reply_sender);
    } catch (const std::exception& error) {
        // A fault outside any message's abort capture (memory exhausted while reading or
        // parsing, say) ends the loop like a frame error, so the stop below still runs.
        platform::write_standard_error(
            fmt::format("wrenfold: stopping on internal error: {}\n", error.what()));
    }

    try {
        shut_down_server(*context);
    } catch (...) {
        // The state is ShutDown already; what remains of it is released below all the same.
    }
    { [[maybe_unused]] const OutgoingSender released = std::move(reply_sender); }
    context.reset();
    writer.join();
    if (writer_aborted) {
        platform::write_standard_error("wrenfold: writer thread panicked during shutdown\n");
    }
}

} // namespace wrenfold
