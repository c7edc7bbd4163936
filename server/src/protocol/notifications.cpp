#include "protocol/notifications.h"

#include <utility>

#include "protocol/envelopes.h"
#include "protocol/state_encoding.h"

namespace wrenfold {
namespace {

class ServerStateListener final : public StateListener {
public:
    explicit ServerStateListener(OutgoingSender sender) : sender_(std::move(sender)) {}

    void on_state_changed(const SharedSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id) override {
        notify_state_changed(sender_, *snapshot, operation_name, operation_id);
    }

private:
    OutgoingSender sender_;
};

} // namespace

void ServerProgressSink::publish(ProgressEvent event) {
    // The message is handed back only when the writer is gone; it is then dropped unreported.
    (void)sender_.send(encode_notification("workflow/progress", encode_progress_params(event)));
}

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
    std::uint64_t id = 0;
    {
        StateLock state(*workflow);
        id = state->next_listener_id++;
        if (!state->closed) {
            state->listeners.emplace_back(id,
                                          std::make_shared<ServerStateListener>(std::move(sender)));
        }
    }
    return StateSubscription{workflow, id};
}

void notify_state_changed(const OutgoingSender& sender, const WorkflowSnapshot& snapshot,
                          std::optional<std::string_view> operation_name,
                          std::uint64_t operation_id) {
    // Written straight into the message text on this thread: a review state of many thousand
    // rows is encoded once, and the writer thread frames it as it is.
    std::string message;
    begin_notification_text(message, "workflow/stateChanged");
    message += R"({"state":)";
    write_state_with_operation(message, snapshot,
                               RunningOperation::of(operation_id, operation_name));
    message += '}';
    end_envelope_text(message);
    (void)sender.send(WireJson::compact_text(std::move(message)));
}

} // namespace wrenfold
