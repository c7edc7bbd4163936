// What "initialize" asks the application factory for: the application service, the CLI result
// cache and the remembered endpoints, shared by the workflow it then builds. The start-up code
// hands the factory to the serve loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_service.h"
#include "cli/cli_result_cache.h"
#include "endpoint_memory.h"
#include "logging/session_logger.h"
#include "model/progress.h"

namespace wrenfold {

struct AppAssembly {
    std::shared_ptr<AppService> app_service;
    std::shared_ptr<CliResultCache> cli_cache;
    std::shared_ptr<EndpointMemory> endpoint_memory;
};

// (workspace folder, progress reporter, session logger) -> the assembled parts; no failure.
using AppFactory = std::function<AppAssembly(const std::string& workspace_root,
                                             std::shared_ptr<ProgressReporter> progress,
                                             std::shared_ptr<SessionLogger> session_logger)>;

} // namespace wrenfold
