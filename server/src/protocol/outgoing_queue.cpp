#include "protocol/outgoing_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace wrenfold {

namespace {
constexpr std::size_t kNominalTreeSize = 256;

// After the queue runs empty the receiver looks again this often, for this long, before it sleeps
// until a sender wakes it. A burst of replies then costs the thread that sends them no wake-up
// call each (a system call, and on a busy machine a switch of threads); a reply waits at most one
// look, well under a millisecond.
constexpr auto kLookInterval = std::chrono::microseconds(20);
constexpr int kPatientLooks = 100;

// Until a message is queued or every sender is gone.
void wait_for_messages(detail::OutgoingQueueState& state, std::unique_lock<std::mutex>& lock) {
    const auto ready = [&] { return !state.messages.empty() || state.senders == 0; };
    for (int look = 0; look < kPatientLooks && !ready(); ++look) {
        state.ready.wait_for(lock, kLookInterval, ready);
    }
    if (!ready()) {
        state.receiver_asleep = true;
        state.ready.wait(lock, ready);
        state.receiver_asleep = false;
    }
}

} // namespace

std::size_t queued_size(const OutgoingMessage& message) {
    if (const SharedWireText* pieces = message.shared()) {
        return sizeof(OutgoingMessage) + pieces->around.size();
    }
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
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return std::unexpected(std::move(message));
        }
        state_->queued_bytes += queued_size(message);
        state_->messages.push_back(std::move(message));
        wake = std::exchange(state_->receiver_asleep, false);
    }
    if (wake) {
        state_->ready.notify_one();
    }
    return {};
}

void OutgoingSender::wait_while_queued_above(std::size_t limit) const {
    if (!state_) {
        return;
    }
    if (state_->queued_bytes.load(std::memory_order_relaxed) <= limit) {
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
    wait_for_messages(*state_, lock);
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

std::size_t OutgoingReceiver::receive_some(std::vector<OutgoingMessage>& out, std::size_t limit) {
    std::unique_lock lock(state_->mutex);
    wait_for_messages(*state_, lock);
    const std::size_t count = std::min(limit, state_->messages.size());
    for (std::size_t i = 0; i < count; ++i) {
        state_->queued_bytes -= queued_size(state_->messages.front());
        out.push_back(std::move(state_->messages.front()));
        state_->messages.pop_front();
    }
    lock.unlock();
    if (count > 0) {
        state_->drained.notify_all();
    }
    return count;
}

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue() {
    auto state = std::make_shared<detail::OutgoingQueueState>();
    return {OutgoingSender(state), OutgoingReceiver(state)};
}

} // namespace wrenfold
