#include "dispatch/message_handler.h"

#include <exception>
#include <expected>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "dispatch/method_dispatch.h"
#include "dispatch/request_params.h"
#include "logging/file_log_sink.h"
#include "protocol/json_codec.h"
#include "version.h"

namespace wrenfold {
namespace {

using Outcome = std::expected<WireJson, JsonRpcError>;

constexpr std::string_view kInternalErrorText = "The server encountered an internal error.";

Outcome server_error(std::string message) {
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

Outcome initialize(DispatcherContext& context, const Json& params) {
    {
        std::lock_guard lock(context.mutex);
        if (std::holds_alternative<Initialized>(context.life_state)) {
            return server_error("The server is already initialized.");
        }
        if (std::holds_alternative<ShutDown>(context.life_state)) {
            return server_error("The server has shut down.");
        }
    }

    const auto protocol_version = as_non_negative_integer(param_member(params, "protocolVersion"));
    if (!protocol_version) {
        return invalid_params("initialize requires a numeric protocolVersion.");
    }
    if (*protocol_version != kProtocolVersion) {
        return server_error(fmt::format("Incompatible protocol version {}; server speaks {}.",
                                        *protocol_version, kProtocolVersion));
    }
    const Json* workspace_member = param_member(params, "workspaceRoot");
    // A NUL would cut the folder's name short at the first system call, so the log and the
    // workspaces would land in another folder than the one the client named.
    if (workspace_member == nullptr || !workspace_member->is_string() ||
        workspace_member->get_ref<const std::string&>().empty() ||
        workspace_member->get_ref<const std::string&>().find('\0') != std::string::npos) {
        return invalid_params("initialize requires a workspaceRoot string.");
    }
    const std::string& workspace_root = workspace_member->get_ref<const std::string&>();

    const Json* capabilities = param_member(params, "capabilities");
    const Json* progress_member = capabilities ? param_member(*capabilities, "progress") : nullptr;
    const bool progress_on =
        progress_member != nullptr && progress_member->is_boolean() && progress_member->get<bool>();
    auto progress = new_progress_reporter(
        progress_on ? std::make_shared<ServerProgressSink>(context.sender) : nullptr);

    LogLevel level = LogLevel::Standard;
    if (const Json* log_member = capabilities ? param_member(*capabilities, "log") : nullptr) {
        const auto parsed = log_member->is_string()
                                ? parse_log_level(log_member->get_ref<const std::string&>())
                                : std::nullopt;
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
                                     workers.secondary_executor};
    workers.committed = true;
    Json result = Json::object();
    result["serverVersion"] = kServerVersion;
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = Json::object({{"progress", progress_on}});
    result["log"] = encode_log_settings(*session_logger);
    return result;
}

Outcome carry_out(DispatcherContext& context, const std::string& method, const Json& params) {
    if (method == "shutdown") {
        return shut_down_server(context);
    }
    if (method == "initialize") {
        return initialize(context, params);
    }
    std::lock_guard lock(context.mutex);
    if (std::holds_alternative<NotInitialized>(context.life_state)) {
        return server_error("The server has not been initialized.");
    }
    if (std::holds_alternative<ShutDown>(context.life_state)) {
        return server_error("The server has shut down.");
    }
    const Initialized& state = std::get<Initialized>(context.life_state);
    return dispatch_method(*state.workflow, *state.session_logger, method, params);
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

} // namespace

std::optional<OutgoingMessage> handle_message(DispatcherContext& context, std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed) {
        return encode_error_response(
            Json(nullptr), JsonRpcError{kParseError, "Could not parse the JSON-RPC message.", {}});
    }
    Json& message = *parsed;
    std::optional<Json> id;
    Json params = nullptr;
    const Json* method = nullptr;
    if (message.is_object()) {
        if (auto found = message.find("id"); found != message.end()) {
            id = std::move(*found);
        }
        if (auto found = message.find("params"); found != message.end()) {
            params = std::move(*found);
        }
        method = param_member(message, "method");
    }
    RequestId reply_id(nullptr);
    if (id && id->is_number()) {
        const auto written = top_level_member_text(body, "id");
        reply_id = RequestId::written_as(*id, written.value_or(std::string_view()));
    } else if (id) {
        // The id may be as large as the frame; it is moved, never copied.
        reply_id = RequestId(std::move(*id));
    }
    if (method == nullptr || !method->is_string()) {
        return encode_error_response(
            reply_id,
            JsonRpcError{kInvalidRequest, "The request is missing the method field.", {}});
    }

    Outcome outcome;
    std::optional<std::optional<std::string>> aborted;
    try {
        outcome = carry_out(context, method->get_ref<const std::string&>(), params);
    } catch (const Abort& abort) {
        aborted = abort.text();
    } catch (const std::exception& error) {
        // Any other escaped exception is a fault of the same kind.
        aborted = std::string(error.what());
    } catch (...) {
        aborted = std::optional<std::string>();
    }
    if (aborted) {
        outcome = std::unexpected(
            JsonRpcError{kInternalError, abort_reply_text(context, std::move(*aborted)), {}});
    }

    if (!id) {
        return std::nullopt;
    }
    if (outcome) {
        return encode_result_response(reply_id, std::move(*outcome));
    }
    return encode_error_response(reply_id, outcome.error());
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
    settings["path"] = path ? Json(path->string()) : Json(nullptr);
    return settings;
}

} // namespace wrenfold
