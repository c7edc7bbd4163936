// The table of "workflow/..." methods: for each, the parameters are read in a fixed order, one
// workflow (or session log) operation is called and its answer becomes the reply value. The
// message handler calls it on the main thread, under its lock, once the server is initialized.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "dispatch/state_reply.h"
#include "logging/session_logger.h"
#include "protocol/envelopes.h"
#include "protocol/json_codec.h"
#include "protocol/json_view.h"
#include "workflow/workflow.h"

namespace wrenfold {

// A name outside the table is answered -32601 "Unknown method: {name}"; a parameter that fails
// ends the request with -32602 before the workflow is called. The reply value is a tree, except
// the state of "workflow/getState", which comes as the text its encoder wrote.
// `params_read`, when given, is called once the parameters are read and before the workflow is
// called; `params` is not looked at after it, so it may release the text the view reads.
std::expected<WireJson, JsonRpcError>
dispatch_method(Workflow& workflow, SessionLogger& logger, std::string_view method, JsonView params,
                const std::function<void()>& params_read = {});
// The same for the server, which keeps the state text of "workflow/getState" between requests
// (see `KeptStateReply`); the other form encodes it for every request.
std::expected<WireJson, JsonRpcError>
dispatch_method(Workflow& workflow, SessionLogger& logger, KeptStateReply& kept_state,
                std::string_view method, JsonView params,
                const std::function<void()>& params_read = {});

// {"operationId": n} or {"operationId": null}
Json operation_id_reply(std::optional<std::uint64_t> operation_id);

} // namespace wrenfold
