#include "dispatch/state_reply.h"

#include <utility>

#include "protocol/state_encoding.h"

namespace wrenfold {

std::shared_ptr<const std::string> encode_state_reply(const WorkflowStateReading& reading) {
    auto text = std::make_shared<std::string>(R"({"state":)");
    write_state_with_operation(*text, *reading.snapshot,
                               RunningOperation::of(reading.operation_id, reading.operation_name));
    *text += '}';
    return text;
}

bool KeptStateReply::matches(const WorkflowStateReading& reading) const {
    // The same control block is the same snapshot, also if another took its address since.
    const bool same_snapshot =
        !snapshot_.owner_before(reading.snapshot) && !reading.snapshot.owner_before(snapshot_);
    return text_ != nullptr && same_snapshot && state_version_ == reading.state_version &&
           operation_id_ == reading.operation_id && operation_name_ == reading.operation_name;
}

WireJson KeptStateReply::reply(const WorkflowStateReading& reading) {
    if (!matches(reading)) {
        // Dropped first: the old text and the new one are never held both by the kept reply.
        text_.reset();
        text_ = encode_state_reply(reading);
        state_version_ = reading.state_version;
        snapshot_ = reading.snapshot;
        operation_name_ = reading.operation_name;
        operation_id_ = reading.operation_id;
    }
    return WireJson::shared_text(text_);
}

} // namespace wrenfold
