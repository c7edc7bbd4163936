#include "dispatch/message_handler.h"

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "dispatch/method_dispatch.h"
#include "dispatch/request_params.h"
#include "domain/unicode_text.h"
#include "logging/file_log_sink.h"
#include "platform/system_path.h"
#include "protocol/json_codec.h"
#include "protocol/json_text.h"
#include "version.h"

namespace wrenfold {
namespace {

using Outcome = std::expected<WireJson, JsonRpcError>;

constexpr std::string_view kInternalErrorText = "The server encountered an internal error.";

Outcome server_error_outcome(std::string message) {
    return std::unexpected(JsonRpcError{kServerError, std::move(message), std::nullopt});
}

Outcome invalid_params(std::string message) {
    return std::unexpected(JsonRpcError{kInvalidParams, std::move(message), std::nullopt});
}

// Workers started so far by one "initialize"; if the initialisation does not complete, they
// are stopped again in the shutdown order so that no thread outlives the failed attempt.
struct StartedWorkers {
    std::shared_ptr<WorkerThread> ui_dispatcher;
    std::shared_ptr<WorkerThread> background_executor;
    std::shared_ptr<WorkerThread> cleanup_executor;
    std::shared_ptr<WorkerThread> secondary_executor;
    bool committed = false;

    ~StartedWorkers() {
        if (committed) {
            return;
        }
        for (auto* worker :
             {&background_executor, &secondary_executor, &ui_dispatcher, &cleanup_executor}) {
            if (*worker) {
                stop_worker(**worker);
            }
        }
    }
};

Outcome initialize(DispatcherContext& context, JsonView params) {
    {
        std::lock_guard lock(context.mutex);
        if (std::holds_alternative<Initialized>(context.life_state)) {
            return server_error_outcome("The server is already initialized.");
        }
        if (std::holds_alternative<ShutDown>(context.life_state)) {
            return server_error_outcome("The server has shut down.");
        }
    }

    const auto version_member = params.member("protocolVersion");
    const auto protocol_version =
        version_member ? version_member->non_negative_integer() : std::nullopt;
    if (!protocol_version) {
        return invalid_params("initialize requires a numeric protocolVersion.");
    }
    if (*protocol_version != kProtocolVersion) {
        return server_error_outcome(
            fmt::format("Incompatible protocol version {}; server speaks {}.", *protocol_version,
                        kProtocolVersion));
    }
    const auto workspace_member = params.member("workspaceRoot");
    const auto workspace_text = workspace_member ? workspace_member->string() : std::nullopt;
    // A NUL would cut the folder's name short at the first system call, so the log and the
    // workspaces would land in another folder than the one the client named.
    if (!workspace_text || workspace_text->empty() ||
        workspace_text->find('\0') != std::string::npos) {
        return invalid_params("initialize requires a workspaceRoot string.");
    }
    const std::string& workspace_root = *workspace_text;

    const auto capabilities = params.member("capabilities");
    const auto progress_member = capabilities ? capabilities->member("progress") : std::nullopt;
    const bool progress_on = progress_member && progress_member->is_true();
    auto progress = new_progress_reporter(
        progress_on ? std::make_shared<ServerProgressSink>(context.sender) : nullptr);

    LogLevel level = LogLevel::Standard;
    if (const auto log_member = capabilities ? capabilities->member("log") : std::nullopt) {
        const auto word = log_member->string();
        const auto parsed = word ? parse_log_level(*word) : std::nullopt;
        if (!parsed) {
            return invalid_params("capabilities.log must be one of off, standard, detailed.");
        }
        level = *parsed;
    }

    auto session_logger = open_session_logger(workspace_root, level);
    AppAssembly assembly = context.app_factory(workspace_root, progress, session_logger);
    begin_session_log(*session_logger, kProtocolVersion);

    StartedWorkers workers;
    workers.ui_dispatcher = start_worker();
    workers.background_executor = start_worker();
    workers.cleanup_executor = start_worker();
    workers.secondary_executor = start_worker();

    WorkflowBuilder builder(assembly.app_service, workers.background_executor,
                            workers.ui_dispatcher);
    builder.with_cleanup_executor(workers.cleanup_executor)
        .with_secondary_executor(workers.secondary_executor)
        .with_ui_thread_check([ui = std::weak_ptr<WorkerThread>(workers.ui_dispatcher)] {
            const auto worker = ui.lock();
            return worker != nullptr && is_worker_thread(*worker);
        })
        .with_progress(progress)
        .with_session_log(session_logger)
        .with_cli_cache(assembly.cli_cache)
        .with_endpoint_memory(assembly.endpoint_memory);
    auto workflow = build_workflow(std::move(builder));
    StateSubscription subscription = subscribe_state_changes(workflow, context.sender);

    std::lock_guard lock(context.mutex);
    context.life_state = Initialized{workflow,
                                     session_logger,
                                     std::move(subscription),
                                     workers.ui_dispatcher,
                                     workers.background_executor,
                                     workers.cleanup_executor,
                                     workers.secondary_executor,
                                     {}};
    workers.committed = true;
    Json result = Json::object();
    result["serverVersion"] = kServerVersion;
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = Json::object({{"progress", progress_on}});
    result["log"] = encode_log_settings(*session_logger);
    return result;
}

Outcome carry_out(DispatcherContext& context, std::string_view method, JsonView params,
                  const std::function<void()>& params_read) {
    if (method == "shutdown") {
        return shut_down_server(context);
    }
    if (method == "initialize") {
        return initialize(context, params);
    }
    std::lock_guard lock(context.mutex);
    if (std::holds_alternative<NotInitialized>(context.life_state)) {
        return server_error_outcome("The server has not been initialized.");
    }
    if (std::holds_alternative<ShutDown>(context.life_state)) {
        return server_error_outcome("The server has shut down.");
    }
    Initialized& state = std::get<Initialized>(context.life_state);
    return dispatch_method(*state.workflow, *state.session_logger, state.kept_state, method, params,
                           params_read);
}

// The -32603 text of an abort: its own text, sanitized, while the server is initialized;
// otherwise the generic sentence, since nothing could sanitize it.
std::string abort_reply_text(DispatcherContext& context, std::optional<std::string> text) {
    std::lock_guard lock(context.mutex);
    const auto* state = std::get_if<Initialized>(&context.life_state);
    if (state == nullptr || !text) {
        return std::string(kInternalErrorText);
    }
    try {
        return state->workflow->app_service().sanitize_text(*text);
    } catch (...) {
        return std::string(kInternalErrorText);
    }
}

// The members of a request that the handler reads, as the text they are written in; each is the
// last of its name, as a parser keeps it.
struct RequestEnvelope {
    std::optional<std::string_view> id;
    std::optional<std::string_view> method;
    std::optional<std::string_view> params;
};

RequestEnvelope read_envelope(std::string_view body) {
    RequestEnvelope envelope;
    const std::string_view message = json_text_value(body);
    if (message[0] != '{') {
        return envelope;
    }
    JsonMembers members(message);
    std::string_view key;
    std::string_view value;
    while (members.next(key, value)) {
        // A name without escapes, as clients write them, is compared as it is written.
        const bool plain = key.find('\\') == std::string_view::npos;
        const std::string_view name = key.substr(1, key.size() - 2);
        const auto is = [&](std::string_view wanted) {
            return plain ? name == wanted : json_string_equals(key, wanted);
        };
        if (is("id")) {
            envelope.id = value;
        } else if (is("method")) {
            envelope.method = value;
        } else if (is("params")) {
            envelope.params = value;
        }
    }
    return envelope;
}

// An id of up to this many bytes is parsed; a larger one goes back as text written straight
// from the request, so that an id as large as the frame is not held as a tree.
constexpr std::size_t kParsedIdBytes = 4096;

RequestId read_request_id(std::string_view written) {
    // The usual id, a counter: written as its compact form, so nothing of the text is kept. Only a
    // number that starts with a digit is one (null, strings and negative numbers are not).
    if (written[0] >= '0' && written[0] <= '9') {
        if (const auto counter = json_non_negative_integer(written)) {
            return RequestId(Json(*counter));
        }
    }
    if (written.size() <= kParsedIdBytes) {
        Json value = *parse_json_text(written);
        if (value.is_number()) {
            return RequestId::written_as(std::move(value), written);
        }
        return RequestId(std::move(value));
    }
    if (written[0] == '-' || (written[0] >= '0' && written[0] <= '9')) {
        // A number this long is never written as its compact form, so it goes back as written.
        return RequestId::from_text(std::string(written));
    }
    std::string compact;
    compact.reserve(written.size());
    append_compact_json(compact, written);
    return RequestId::from_text(std::move(compact));
}

// The decoded bytes of the method name kept at most: enough for every name of the table and for
// the part of an unknown name that its error shows.
constexpr std::size_t kMethodNameBytes = 2048;
// A name up to this long is held on the stack.
constexpr std::size_t kShortMethodNameBytes = 64;

// `owned`, when given, holds the body; it is released as soon as the method has read its
// parameters (or, for the methods answered here, once the method is done), since every value
// taken from it is a copy by then.
std::optional<OutgoingMessage> handle_body(DispatcherContext& context, std::string_view body,
                                           std::string* owned) {
    const std::function<void()> release_body = [owned] {
        if (owned != nullptr) {
            std::string().swap(*owned);
        }
    };
    if (!is_json_text(body)) {
        release_body();
        return encode_error_response(
            Json(nullptr), JsonRpcError{kParseError, "Could not parse the JSON-RPC message.", {}});
    }
    const RequestEnvelope envelope = read_envelope(body);
    const bool is_notification = !envelope.id.has_value();
    const RequestId reply_id = envelope.id ? read_request_id(*envelope.id) : RequestId(nullptr);
    if (!envelope.method || (*envelope.method)[0] != '"') {
        release_body();
        return encode_error_response(
            reply_id,
            JsonRpcError{kInvalidRequest, "The request is missing the method field.", {}});
    }
    // Held apart from the body, which the method may release once it has read its parameters;
    // a name without escapes that fits (every name of the table does) needs no allocation.
    const std::string_view written_method = envelope.method->substr(1, envelope.method->size() - 2);
    std::array<char, kShortMethodNameBytes> short_method{};
    std::string long_method;
    std::string_view method;
    if (written_method.size() <= short_method.size() &&
        written_method.find('\\') == std::string_view::npos) {
        std::copy(written_method.begin(), written_method.end(), short_method.begin());
        method = std::string_view(short_method.data(), written_method.size());
    } else {
        long_method = json_string_prefix(*envelope.method, kMethodNameBytes);
        method = long_method;
    }
    const JsonView params =
        envelope.params ? JsonView::of_text(*envelope.params) : JsonView::null();

    // Made in place: a reply is moved no more than it must be.
    std::optional<Outcome> outcome;
    std::optional<std::optional<std::string>> aborted;
    try {
        outcome.emplace(carry_out(context, method, params, release_body));
    } catch (const Abort& abort) {
        aborted = abort.text();
    } catch (const std::exception& error) {
        // Any other escaped exception is a fault of the same kind.
        aborted = std::string(error.what());
    } catch (...) {
        aborted = std::optional<std::string>();
    }
    release_body();
    if (aborted) {
        outcome.emplace(std::unexpected(
            JsonRpcError{kInternalError, abort_reply_text(context, std::move(*aborted)), {}}));
    }

    if (is_notification) {
        return std::nullopt;
    }
    if (*outcome) {
        return encode_result_response(reply_id, std::move(**outcome));
    }
    return encode_error_response(reply_id, outcome->error());
}

} // namespace

std::optional<OutgoingMessage> handle_message(DispatcherContext& context, std::string_view body) {
    return handle_body(context, body, nullptr);
}

std::optional<OutgoingMessage> handle_message(DispatcherContext& context, std::string&& body) {
    return handle_body(context, body, &body);
}

Json shut_down_server(DispatcherContext& context) {
    std::lock_guard lock(context.mutex);
    ServerLifeState previous = std::exchange(context.life_state, ShutDown{});
    if (auto* state = std::get_if<Initialized>(&previous)) {
        close_workflow(state->workflow);
        stop_worker(*state->background_executor);
        stop_worker(*state->secondary_executor);
        stop_worker(*state->ui_dispatcher);
        stop_worker(*state->cleanup_executor);
    }
    return Json::object();
}

Json encode_log_settings(const SessionLogger& logger) {
    Json settings = Json::object();
    settings["level"] = log_level_word(session_log_level(logger));
    const auto path = session_log_path(logger);
    settings["path"] = path ? Json(to_utf8_lossy(platform::path_text(*path))) : Json(nullptr);
    return settings;
}

} // namespace wrenfold
