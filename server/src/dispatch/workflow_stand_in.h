// STAND-IN for the workflow controller, the application service and the server's progress and
// state-change plumbing, which later work replaces. It holds just enough for "initialize" and
// "shutdown" to run their whole sequence: the builder is filled and built, the workflow keeps
// the executors and the state listener's sending end until it is closed, and every
// "workflow/..." method answers "Unknown method". Nothing here is the finished behaviour.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "concurrency/task_executor.h"
#include "logging/session_logger.h"
#include "protocol/envelopes.h"
#include "protocol/outgoing_queue.h"

namespace wrenfold::stand_in {

// Receives progress reports of the running operation.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
};

// The server's sink: keeps a sending end of the outgoing queue for "workflow/progress".
class ServerProgressSink final : public ProgressSink {
public:
    explicit ServerProgressSink(OutgoingSender sender) : sender_(std::move(sender)) {}

private:
    OutgoingSender sender_;
};

class ProgressReporter {
public:
    explicit ProgressReporter(std::shared_ptr<ProgressSink> sink) : sink_(std::move(sink)) {}
    bool has_sink() const { return sink_ != nullptr; }

private:
    std::shared_ptr<ProgressSink> sink_;
};

class AppService {
public:
    virtual ~AppService() = default;
    // Hides secrets in a text shown to the client; the stand-in returns it unchanged.
    virtual std::string sanitize_text(std::string_view text) const { return std::string(text); }
    // The stand-in's whole method table: answers nothing, so every method is unknown.
    virtual std::optional<std::expected<Json, JsonRpcError>>
    handle_method(std::string_view /*method*/, const Json& /*params*/) {
        return std::nullopt;
    }
};

class CliResultCache {};
class EndpointMemory {
public:
    virtual ~EndpointMemory() = default;
};

struct AppAssembly {
    std::shared_ptr<AppService> app_service;
    std::shared_ptr<CliResultCache> cli_cache;
    std::shared_ptr<EndpointMemory> endpoint_memory;
};

struct WorkflowBuilder {
    std::shared_ptr<AppService> app_service;
    std::shared_ptr<TaskExecutor> background_executor;
    std::shared_ptr<TaskExecutor> ui_dispatcher;

    std::shared_ptr<TaskExecutor> cleanup_executor;
    std::shared_ptr<TaskExecutor> secondary_executor;
    std::function<bool()> ui_thread_check;
    std::shared_ptr<ProgressReporter> progress;
    std::shared_ptr<SessionLogger> session_log;
    std::shared_ptr<CliResultCache> cli_cache;
    std::shared_ptr<EndpointMemory> endpoint_memory;

    WorkflowBuilder& with_cleanup_executor(std::shared_ptr<TaskExecutor> executor);
    WorkflowBuilder& with_secondary_executor(std::shared_ptr<TaskExecutor> executor);
    WorkflowBuilder& with_ui_thread_check(std::function<bool()> check);
    WorkflowBuilder& with_progress(std::shared_ptr<ProgressReporter> reporter);
    WorkflowBuilder& with_session_log(std::shared_ptr<SessionLogger> logger);
    WorkflowBuilder& with_cli_cache(std::shared_ptr<CliResultCache> cache);
    WorkflowBuilder& with_endpoint_memory(std::shared_ptr<EndpointMemory> memory);
};

// Registration of the server's state listener; the listener itself lives in the workflow and
// goes away when the workflow is closed.
class StateSubscription {};

class Workflow {
public:
    explicit Workflow(WorkflowBuilder parts) : parts_(std::move(parts)) {}

    const std::shared_ptr<AppService>& app_service() const { return parts_.app_service; }
    const WorkflowBuilder& parts() const { return parts_; }
    bool closed() const;

private:
    friend void close_workflow(Workflow& workflow);
    friend StateSubscription subscribe_state_changes(Workflow& workflow, OutgoingSender sender);

    WorkflowBuilder parts_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::optional<OutgoingSender> listener_;
};

std::shared_ptr<Workflow> build_workflow(WorkflowBuilder builder);
// Marks the workflow closed and releases its listeners (and with them their sending ends).
void close_workflow(Workflow& workflow);
StateSubscription subscribe_state_changes(Workflow& workflow, OutgoingSender sender);

std::expected<Json, JsonRpcError> dispatch_method(Workflow& workflow, SessionLogger& logger,
                                                  std::string_view method, const Json& params);

} // namespace wrenfold::stand_in

namespace wrenfold::stand_in {

// The application assembly: empty parts around the shared result cache made at start-up.
AppAssembly build_app_assembly(std::shared_ptr<CliResultCache> cli_cache);

} // namespace wrenfold::stand_in
