/*
 * Fills a workflow builder through chaining setters and builds a workflow that keeps those parts.
 * The server can subscribe one state listener and later close the workflow, both under the
 * workflow's mutex. Method calls go to the app service, and any method it leaves unanswered
 * becomes a method-not-found error.
 */
#include "dispatch/workflow_stand_in.h"

#include <fmt/format.h>

namespace wrenfold::stand_in {

// Each setter moves its argument into the builder and returns the builder, so the calls chain.
WorkflowBuilder& WorkflowBuilder::with_cleanup_executor(std::shared_ptr<TaskExecutor> executor) {
    cleanup_executor = std::move(executor);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_secondary_executor(std::shared_ptr<TaskExecutor> executor) {
    secondary_executor = std::move(executor);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_ui_thread_check(std::function<bool()> check) {
    ui_thread_check = std::move(check);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_progress(std::shared_ptr<ProgressReporter> reporter) {
    progress = std::move(reporter);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_session_log(std::shared_ptr<SessionLogger> logger) {
    session_log = std::move(logger);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_cli_cache(std::shared_ptr<CliResultCache> cache) {
    cli_cache = std::move(cache);
    return *this;
}
WorkflowBuilder& WorkflowBuilder::with_endpoint_memory(std::shared_ptr<EndpointMemory> memory) {
    endpoint_memory = std::move(memory);
    return *this;
}

bool Workflow::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<Workflow> build_workflow(WorkflowBuilder builder) {
    return std::make_shared<Workflow>(std::move(builder));
}

// released is declared before the lock guard, so it is destroyed after the guard unlocks: the
// listener's sending end is dropped outside the mutex.
void close_workflow(Workflow& workflow) {
    std::optional<OutgoingSender> released;
    std::lock_guard lock(workflow.mutex_);
    workflow.closed_ = true;
    released.swap(workflow.listener_);
}

// Once closed, the sender is not kept and is dropped on return; a later subscription replaces an
// earlier listener.
StateSubscription subscribe_state_changes(Workflow& workflow, OutgoingSender sender) {
    std::lock_guard lock(workflow.mutex_);
    if (!workflow.closed_) {
        workflow.listener_.emplace(std::move(sender));
    }
    return StateSubscription{};
}

// A method the app service leaves unanswered, such as "workflow/foo", becomes kMethodNotFound with
// "Unknown method: workflow/foo".
std::expected<Json, JsonRpcError> dispatch_method(Workflow& workflow, SessionLogger& /*logger*/,
                                                  std::string_view method, const Json& params) {
    if (auto answer = workflow.app_service()->handle_method(method, params)) {
        return std::move(*answer);
    }
    return std::unexpected(
        JsonRpcError{kMethodNotFound, fmt::format("Unknown method: {}", method), {}});
}

} // namespace wrenfold::stand_in

namespace wrenfold::stand_in {

// Only the result cache is shared with the caller.
AppAssembly build_app_assembly(std::shared_ptr<CliResultCache> cli_cache) {
    return AppAssembly{std::make_shared<AppService>(), std::move(cli_cache),
                       std::make_shared<EndpointMemory>()};
}

} // namespace wrenfold::stand_in
