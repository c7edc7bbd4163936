// The two notifications the server sends without being asked: "workflow/progress" for the
// running operation's progress reports (only when the client asked for them) and
// "workflow/stateChanged" for every state the workflow delivers. Both are queued on the
// outgoing queue from worker threads; the writer sends them in queue order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/progress.h"
#include "protocol/json_codec.h"
#include "protocol/outgoing_queue.h"
#include "workflow/state_listener.h"
#include "workflow/workflow.h"

namespace wrenfold {

// The server's progress sink: "initialize" makes it only when the client announced progress.
class ServerProgressSink final : public ProgressSink {
public:
    explicit ServerProgressSink(OutgoingSender sender) : sender_(std::move(sender)) {}
    // A notification that cannot be queued (the writer has stopped) is dropped silently.
    void publish(ProgressEvent event) override;

private:
    OutgoingSender sender_;
};

// {"operationId", "stage"[, "current"][, "total"][, "detail"], "message"}
Json encode_progress_params(const ProgressEvent& event);

// Kept by the initialized server. Dropping it releases the workflow reference only: the listener
// stays registered until the workflow is closed.
struct StateSubscription {
    std::shared_ptr<Workflow> workflow;
    std::uint64_t listener_id = 0;
};

// Registers the server's state listener; a closed workflow registers nothing.
StateSubscription subscribe_state_changes(const std::shared_ptr<Workflow>& workflow,
                                          OutgoingSender sender);

// Sends "workflow/stateChanged" with {"state": …}, encoded as text on the calling thread; a
// failed send is dropped silently. A state showing millions of picked names is instead written
// by the writer, in pieces, so that its text is never held whole beside the names.
void notify_state_changed(const OutgoingSender& sender, const SharedSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id);

// The notification text of a state written in pieces of about `piece_bytes`.
std::shared_ptr<const PiecewiseText>
state_notification_pieces(SharedSnapshot snapshot, std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id, std::size_t piece_bytes);

} // namespace wrenfold
