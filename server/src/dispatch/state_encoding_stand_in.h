// STAND-IN for the JSON encoding of the workflow's screens, which is being built separately: it
// writes only the screen's "kind" and the running operation, enough for the notification and
// "workflow/getState" plumbing to carry a real value until the full encoders replace it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json_codec.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold::stand_in {

// {"kind": …[, "activeOperation": {"operationId": …, "kind": …}]}
Json encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                 std::optional<std::string_view> operation_name,
                                 std::uint64_t operation_id);

} // namespace wrenfold::stand_in
