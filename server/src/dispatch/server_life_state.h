// The server's life state and the context that the serve loop shares with the message handler.
// "initialize" moves NotInitialized to Initialized; "shutdown" (or the end of the serve loop)
// moves any state to ShutDown, which is final.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "concurrency/worker_thread.h"
#include "dispatch/workflow_stand_in.h"
#include "logging/session_logger.h"
#include "protocol/outgoing_queue.h"

namespace wrenfold {

// Builds the application at initialisation: (workspace folder, progress reporter, session
// logger) -> the assembled parts. Handed to `run_server` by the start-up code.
using AppFactory = std::function<stand_in::AppAssembly(
    const std::string& workspace_root, std::shared_ptr<stand_in::ProgressReporter> progress,
    std::shared_ptr<SessionLogger> session_logger)>;

struct NotInitialized {};

struct Initialized {
    std::shared_ptr<stand_in::Workflow> workflow;
    std::shared_ptr<SessionLogger> session_logger;
    stand_in::StateSubscription subscription;
    std::shared_ptr<WorkerThread> ui_dispatcher;
    std::shared_ptr<WorkerThread> background_executor;
    std::shared_ptr<WorkerThread> cleanup_executor;
    std::shared_ptr<WorkerThread> secondary_executor;
};

struct ShutDown {};

using ServerLifeState = std::variant<NotInitialized, Initialized, ShutDown>;

struct DispatcherContext {
    DispatcherContext(OutgoingSender sender_end, AppFactory factory)
        : sender(std::move(sender_end)), app_factory(std::move(factory)) {}

    OutgoingSender sender;
    AppFactory app_factory;
    std::mutex mutex;
    ServerLifeState life_state; // guarded by `mutex`
};

} // namespace wrenfold
