// The unbounded outgoing queue of the JSON-RPC server: any number of senders (the serve loop's
// replies, progress reports, state-change notifications) and one receiver, the writer thread.
// Sending never blocks; once the receiver is gone a send hands the message back. The queue
// counts the bytes it holds so that the serve loop can stop reading requests while a client that
// does not read its replies lets them pile up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "protocol/envelopes.h"

namespace wrenfold {

namespace detail {
struct OutgoingQueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;
    // In send order from `first` on: a vector, so that the receiver takes all of them at once by
    // a swap, holding the lock for no longer than a send does, whatever their number. A sender
    // that found the lock held would otherwise sleep until the receiver had moved them one by one.
    std::vector<OutgoingMessage> messages;
    std::size_t first = 0;
    // Changed under the mutex; read without it by the serve loop's check, which needs no exact
    // figure.
    std::atomic<std::size_t> queued_bytes = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // The receiver sleeps until a sender wakes it (see `OutgoingReceiver::receive`).
    bool receiver_asleep = false;
};
} // namespace detail

class OutgoingSender {
public:
    OutgoingSender(const OutgoingSender& other);
    OutgoingSender(OutgoingSender&& other) noexcept : state_(std::move(other.state_)) {}
    OutgoingSender& operator=(OutgoingSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~OutgoingSender();

    // Queues the message; when the receiver is gone, hands it back unsent.
    std::expected<void, OutgoingMessage> send(OutgoingMessage message) const;

    // Waits while the queue holds more than `limit` bytes and the receiver is still there. Only
    // the serve loop calls this, before it reads the next request; senders never wait.
    void wait_while_queued_above(std::size_t limit) const;

private:
    friend std::pair<OutgoingSender, class OutgoingReceiver> make_outgoing_queue();
    explicit OutgoingSender(std::shared_ptr<detail::OutgoingQueueState> state);
    std::shared_ptr<detail::OutgoingQueueState> state_;
};

class OutgoingReceiver {
public:
    OutgoingReceiver(OutgoingReceiver&&) noexcept = default;
    OutgoingReceiver& operator=(OutgoingReceiver&&) = delete;
    OutgoingReceiver(const OutgoingReceiver&) = delete;
    ~OutgoingReceiver();

    // The next message in send order; none once every sender is gone and the queue is empty.
    std::optional<OutgoingMessage> receive();
    // Every message queued now, in send order, in place of what `out` held (waiting for one when
    // there is none), so that they can be written at once; false once every sender is gone and
    // the queue is empty. The capacity of `out` goes to the queue for later sends. The messages
    // still count as queued until they are handed to `written`.
    bool receive_all(std::vector<OutgoingMessage>& out);
    // Releases messages taken by `receive_all` once they are written (or dropped).
    void written(std::span<OutgoingMessage> messages);

private:
    friend std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();
    explicit OutgoingReceiver(std::shared_ptr<detail::OutgoingQueueState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::OutgoingQueueState> state_;
};

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();

// The bytes a message counts for in the queue: its text, or a nominal size for a tree (trees are
// the small progress notifications; replies and states travel as text) and for a piecewise text,
// which holds no text while it waits; a shared text counts its own envelope, not the text that
// other messages hold as well.
std::size_t queued_size(const OutgoingMessage& message);

} // namespace wrenfold
