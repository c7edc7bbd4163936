// The JSON form of the workflow's screens: the object the client draws from, sent as "state" in
// every "workflow/stateChanged" notification and in the reply to "workflow/getState". Used by
// the server's state listener and its "workflow/getState" handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "workflow/operation_kind.h"
#include "workflow/workflow_snapshot.h"

namespace wrenfold {

// The operation running when the state is delivered or asked for.
struct RunningOperation {
    std::uint64_t operation_id = 0;
    std::string_view kind_name; // the kind's wire name, e.g. "loadOrgs"

    // None for `OperationKind::None`.
    static std::optional<RunningOperation> of(std::uint64_t operation_id, OperationKind kind);
    // What a state change carries: none without an operation name.
    static std::optional<RunningOperation> of(std::uint64_t operation_id,
                                              std::optional<std::string_view> kind_name);
};

// The state object of the snapshot's screen: "kind" first, then that kind's members in their
// fixed order; absent values are null, empty lists [].
nlohmann::ordered_json encode_workflow_state(const WorkflowSnapshot& snapshot);

// As above, with "activeOperation" {"operationId", "kind"} appended last while an operation runs
// (and no such member otherwise).
nlohmann::ordered_json encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                                   const std::optional<RunningOperation>& running);

// The same for what a state change or a state reading carries: the running operation's wire name
// (none when nothing runs) and its id.
nlohmann::ordered_json encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                                   std::optional<std::string_view> operation_name,
                                                   std::uint64_t operation_id);

// The same object as compact JSON text appended to `out`, byte for byte the compact serialization
// of `encode_state_with_operation`, without building the tree (large review screens). When the
// encoding aborts, `out` keeps a partial text the caller must drop.
void write_state_with_operation(std::string& out, const WorkflowSnapshot& snapshot,
                                const std::optional<RunningOperation>& running);

} // namespace wrenfold
