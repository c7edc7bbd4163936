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
#include "dispatch/app_assembly.h"
#include "dispatch/state_reply.h"
#include "logging/session_logger.h"
#include "protocol/notifications.h"
#include "protocol/outgoing_queue.h"
#include "workflow/workflow.h"

namespace wrenfold {

struct NotInitialized {};

struct Initialized {
    std::shared_ptr<Workflow> workflow;
    std::shared_ptr<SessionLogger> session_logger;
    StateSubscription subscription;
    std::shared_ptr<WorkerThread> ui_dispatcher;
    std::shared_ptr<WorkerThread> background_executor;
    std::shared_ptr<WorkerThread> cleanup_executor;
    std::shared_ptr<WorkerThread> secondary_executor;
    // The state text of the last "workflow/getState", guarded by the context's mutex.
    KeptStateReply kept_state;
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
