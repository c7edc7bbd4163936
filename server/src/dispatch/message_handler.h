// Turns one frame body into at most one reply: the JSON-RPC envelope, "initialize" and
// "shutdown" with the life states, and the capture of aborts while a method runs. The serve
// loop calls `handle_message` for every frame and `shut_down_server` when it stops.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/server_life_state.h"
#include "logging/session_logger.h"
#include "protocol/envelopes.h"

namespace wrenfold {

// The body is read where it lies: checked as JSON, then only the members and values the method
// reads are taken out of it.
std::optional<OutgoingMessage> handle_message(DispatcherContext& context, std::string_view body);
// The same for a body the handler may release once the method has read what it needs, before
// the reply is encoded.
std::optional<OutgoingMessage> handle_message(DispatcherContext& context, std::string&& body);

// Closes the workflow, stops and joins the workers and leaves the state ShutDown; returns the
// reply value of "shutdown", {}. Safe to call in any state, any number of times.
Json shut_down_server(DispatcherContext& context);

// {"level": "off"|"standard"|"detailed", "path": <log file path or null>}
Json encode_log_settings(const SessionLogger& logger);

} // namespace wrenfold
