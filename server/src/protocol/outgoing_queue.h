// The unbounded outgoing queue of the JSON-RPC server: any number of senders (the serve loop's
// replies, progress reports, state-change notifications) and one receiver, the writer thread.
// Sending never blocks; once the receiver is gone a send hands the message back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "protocol/envelopes.h"

namespace wrenfold {

namespace detail {
struct OutgoingQueueState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<OutgoingMessage> messages;
    std::size_t senders = 0;
    bool receiver_alive = true;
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

private:
    friend std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();
    explicit OutgoingReceiver(std::shared_ptr<detail::OutgoingQueueState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::OutgoingQueueState> state_;
};

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue();

} // namespace wrenfold
