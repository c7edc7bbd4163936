#include "protocol/outgoing_queue.h"

namespace wrenfold {

namespace {
constexpr std::size_t kNominalTreeSize = 256;
}

std::size_t queued_size(const OutgoingMessage& message) {
    return message.is_text() ? message.text().size() : kNominalTreeSize;
}

OutgoingSender::OutgoingSender(std::shared_ptr<detail::OutgoingQueueState> state)
    : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

OutgoingSender::OutgoingSender(const OutgoingSender& other) : state_(other.state_) {
    if (state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
}

OutgoingSender::~OutgoingSender() {
    if (!state_) {
        return;
    }
    bool last = false;
    {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
    }
    if (last) {
        state_->ready.notify_all();
    }
}

std::expected<void, OutgoingMessage> OutgoingSender::send(OutgoingMessage message) const {
    if (!state_) {
        return std::unexpected(std::move(message));
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return std::unexpected(std::move(message));
        }
        state_->queued_bytes += queued_size(message);
        state_->messages.push_back(std::move(message));
    }
    state_->ready.notify_one();
    return {};
}

void OutgoingSender::wait_while_queued_above(std::size_t limit) const {
    if (!state_) {
        return;
    }
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock,
                         [&] { return state_->queued_bytes <= limit || !state_->receiver_alive; });
}

OutgoingReceiver::~OutgoingReceiver() {
    if (!state_) {
        return;
    }
    std::deque<OutgoingMessage> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queued_bytes = 0;
        dropped.swap(state_->messages);
    }
    state_->drained.notify_all();
}

std::optional<OutgoingMessage> OutgoingReceiver::receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->messages.empty() || state_->senders == 0; });
    if (state_->messages.empty()) {
        return std::nullopt;
    }
    OutgoingMessage message = std::move(state_->messages.front());
    state_->messages.pop_front();
    state_->queued_bytes -= queued_size(message);
    lock.unlock();
    state_->drained.notify_all();
    return message;
}

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue() {
    auto state = std::make_shared<detail::OutgoingQueueState>();
    return {OutgoingSender(state), OutgoingReceiver(state)};
}

} // namespace wrenfold
