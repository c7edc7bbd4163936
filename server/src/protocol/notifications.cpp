/*
 * Turns workflow events into outgoing notification messages. Progress events are built as a JSON
 * tree. State changes are written straight to JSON text. `subscribe_state_changes` registers a
 * listener under the workflow's lock, and every state change that listener receives goes to
 * `notify_state_changed`. That function either writes the whole message on the calling thread or,
 * for states that `state_written_in_pieces` picks, hands the sender a piecewise text. The writer
 * then produces that text later, a piece at a time.
 */
#include "protocol/notifications.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "protocol/envelopes.h"
#include "protocol/state_encoding.h"

namespace wrenfold {
namespace {

// Forwards each state change through its own copy of the sender.
class ServerStateListener final : public StateListener {
public:
    explicit ServerStateListener(OutgoingSender sender) : sender_(std::move(sender)) {}

    void on_state_changed(const SharedSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id) override {
        notify_state_changed(sender_, snapshot, operation_name, operation_id);
    }

private:
    OutgoingSender sender_;
};

// Defers writing a state notification until the writer asks for it. The object therefore owns
// everything `produce` reads: a shared snapshot and its own copy of the operation name, since the
// caller's view may be gone by then.
class StateNotificationText final : public PiecewiseText {
public:
    StateNotificationText(SharedSnapshot snapshot, std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id, std::size_t piece_bytes)
        : snapshot_(std::move(snapshot)), operation_name_(operation_name),
          operation_id_(operation_id), piece_bytes_(piece_bytes) {}

    // Produces the same envelope and params as the direct path in `notify_state_changed`, but
    // hands the text to `flush` as it grows, once it reaches `piece_bytes_`.
    void produce(std::string& out, const std::function<void(std::string&)>& flush) const override {
        begin_notification_text(out, "workflow/stateChanged");
        out += R"({"state":)";
        // The view made here refers into `operation_name_`, which lives as long as this object.
        const auto running = RunningOperation::of(
            operation_id_,
            operation_name_ ? std::optional<std::string_view>(*operation_name_) : std::nullopt);
        write_state_in_pieces(out, *snapshot_, running, piece_bytes_, flush);
        out += '}';
        end_envelope_text(out);
    }

private:
    SharedSnapshot snapshot_;
    std::optional<std::string> operation_name_;
    std::uint64_t operation_id_;
    std::size_t piece_bytes_;
};

} // namespace

// A send that fails is ignored.
void ServerProgressSink::publish(ProgressEvent event) {
    // The message is handed back only when the writer is gone; it is then dropped unreported.
    (void)sender_.send(encode_notification("workflow/progress", encode_progress_params(event)));
}

// Optional fields are left out when absent rather than written as null. For example, an event with
// no total gives params without a "total" key.
Json encode_progress_params(const ProgressEvent& event) {
    Json params = Json::object();
    params["operationId"] = event.operation_id;
    params["stage"] = progress_stage_name(event.stage);
    if (event.current) {
        params["current"] = *event.current;
    }
    if (event.total) {
        params["total"] = *event.total;
    }
    if (event.detail) {
        params["detail"] = *event.detail;
    }
    params["message"] = event.message;
    return params;
}

StateSubscription subscribe_state_changes(const std::shared_ptr<Workflow>& workflow,
                                          OutgoingSender sender) {
    // The id is taken under the same lock as the listener list, so no two subscriptions share an
    // id.
    std::uint64_t id = 0;
    {
        StateLock state(*workflow);
        id = state->next_listener_id++;
        // A closed workflow still uses up an id, but no listener is stored under it.
        if (!state->closed) {
            state->listeners.emplace_back(id,
                                          std::make_shared<ServerStateListener>(std::move(sender)));
        }
    }
    return StateSubscription{workflow, id};
}

std::shared_ptr<const PiecewiseText>
state_notification_pieces(SharedSnapshot snapshot, std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id, std::size_t piece_bytes) {
    return std::make_shared<StateNotificationText>(std::move(snapshot), operation_name,
                                                   operation_id, piece_bytes);
}

void notify_state_changed(const OutgoingSender& sender, const SharedSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id) {
    // The choice of path rests on the snapshot alone.
    if (state_written_in_pieces(*snapshot)) {
        // Each piece is flushed once the text reaches 256 KiB, that is 262144 bytes.
        constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
        (void)sender.send(WireJson::piecewise_text(
            state_notification_pieces(snapshot, operation_name, operation_id, kPieceBytes)));
        return;
    }
    // Written straight into the message text on this thread: a review state of many thousand
    // rows is encoded once, and the writer thread frames it as it is.
    std::string message;
    // The params object opened by `{"state":` is closed by the '}' below, before the envelope
    // ends.
    begin_notification_text(message, "workflow/stateChanged");
    message += R"({"state":)";
    write_state_with_operation(message, *snapshot,
                               RunningOperation::of(operation_id, operation_name));
    message += '}';
    end_envelope_text(message);
    (void)sender.send(WireJson::compact_text(std::move(message)));
}

} // namespace wrenfold
