#include "protocol/outgoing_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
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
    const auto ready = [&] { return state.first < state.messages.size() || state.senders == 0; };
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
    std::vector<OutgoingMessage> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queued_bytes = 0;
        state_->first = 0;
        dropped.swap(state_->messages);
    }
    state_->drained.notify_all();
}

std::optional<OutgoingMessage> OutgoingReceiver::receive() {
    std::unique_lock lock(state_->mutex);
    wait_for_messages(*state_, lock);
    if (state_->first == state_->messages.size()) {
        return std::nullopt;
    }
    OutgoingMessage message = std::move(state_->messages[state_->first++]);
    if (state_->first == state_->messages.size()) {
        state_->messages.clear();
        state_->first = 0;
    }
    state_->queued_bytes -= queued_size(message);
    lock.unlock();
    state_->drained.notify_all();
    return message;
}

bool OutgoingReceiver::receive_all(std::vector<OutgoingMessage>& out) {
    out.clear();
    std::unique_lock lock(state_->mutex);
    wait_for_messages(*state_, lock);
    if (state_->first == state_->messages.size()) {
        return false;
    }
    if (state_->first == 0) {
        out.swap(state_->messages);
    } else {
        // Only after a `receive`, which the writer never mixes with this.
        out.assign(std::make_move_iterator(state_->messages.begin() +
                                           static_cast<std::ptrdiff_t>(state_->first)),
                   std::make_move_iterator(state_->messages.end()));
        state_->messages.clear();
    }
    state_->first = 0;
    return true;
}

void OutgoingReceiver::written(std::span<OutgoingMessage> messages) {
    std::size_t bytes = 0;
    for (OutgoingMessage& message : messages) {
        bytes += queued_size(message);
        message = OutgoingMessage();
    }
    {
        // Under the lock, so that a reader about to wait for the drain cannot miss it.
        std::lock_guard lock(state_->mutex);
        state_->queued_bytes -= std::min(bytes, state_->queued_bytes.load());
    }
    state_->drained.notify_all();
}

std::pair<OutgoingSender, OutgoingReceiver> make_outgoing_queue() {
    auto state = std::make_shared<detail::OutgoingQueueState>();
    return {OutgoingSender(state), OutgoingReceiver(state)};
}

} // namespace wrenfold
