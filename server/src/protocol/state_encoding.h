// The JSON form of the workflow's screens: the object the client draws from, sent as "state" in
// every "workflow/stateChanged" notification and in the reply to "workflow/getState". Used by
// the server's state listener and its "workflow/getState" handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The state object of the snapshot's screen as compact JSON text: "kind" first, then that
// kind's members in their fixed order; absent values are null, empty lists []. This text is the
// one encoding of a state: the notification and the reply carry it as it is.
std::string encode_workflow_state(const WorkflowSnapshot& snapshot);

// As above, with "activeOperation" {"operationId", "kind"} appended last while an operation runs
// (and no such member otherwise).
std::string encode_state_with_operation(const WorkflowSnapshot& snapshot,
                                        const std::optional<RunningOperation>& running);

// The same text appended to `out`, for a caller that writes it straight into a message. When
// the encoding aborts, `out` keeps a partial text the caller must drop.
void write_state_with_operation(std::string& out, const WorkflowSnapshot& snapshot,
                                const std::optional<RunningOperation>& running);

// A state showing about this many bytes of picked names or more is written in pieces when it
// is sent.
inline constexpr std::size_t kPiecewiseStateBytes = std::size_t{1} << 20;

// Whether the snapshot's state is large enough to be written in pieces and may be: only the
// screens showing picked names, whose contents are plain values, so that encoding them again
// later gives the same bytes.
bool state_written_in_pieces(const WorkflowSnapshot& snapshot);

// The same text as `write_state_with_operation`, handed to `flush` whenever it has grown past
// `piece_bytes` (see `JsonTextWriter::flush_at`); what is left in `out` is its rest.
void write_state_in_pieces(std::string& out, const WorkflowSnapshot& snapshot,
                           const std::optional<RunningOperation>& running, std::size_t piece_bytes,
                           const std::function<void(std::string&)>& flush);

} // namespace wrenfold
