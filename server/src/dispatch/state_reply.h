// The reply value of "workflow/getState", {"state": …}, as compact text. A client may ask for the
// state many times while nothing changes: the server keeps the last text with what it was
// encoded from and hands it out again, shared by every queued reply, instead of encoding and
// holding one copy per request. Used by the method dispatch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"
#include "workflow/workflow.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold {

// {"state": …} of the reading's snapshot with its running operation, encoded anew.
std::shared_ptr<const std::string> encode_state_reply(const WorkflowStateReading& reading);

// The last state reply with the state version, the snapshot and the running operation it shows.
// The encoding depends on nothing else, so a reading equal in all four gets the same bytes.
// Used on the main thread only, under the dispatcher's lock.
class KeptStateReply {
public:
    // The kept text when the reading matches it, else a new encoding, which is kept instead.
    WireJson reply(const WorkflowStateReading& reading);

private:
    bool matches(const WorkflowStateReading& reading) const;

    std::uint64_t state_version_ = 0;
    // Only to recognise the snapshot: the kept reply must not hold a published screen alive.
    std::weak_ptr<const WorkflowSnapshot> snapshot_;
    std::optional<std::string_view> operation_name_;
    std::uint64_t operation_id_ = 0;
    std::shared_ptr<const std::string> text_;
};

} // namespace wrenfold
