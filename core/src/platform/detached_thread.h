// Starting a one-job thread that nobody joins, for work that must still run when every worker
// has stopped (the workflow's clean-up fallback). Thread names are cut to what the kernel allows.
#pragma once

#include <optional>
#include <string_view>

#include "concurrency/task_executor.h"

namespace wrenfold {

// Runs the job on a new detached thread with the given name; hands the job back, unrun, when no
// thread could be started.
std::optional<Job> start_detached_thread(std::string_view name, Job job);

} // namespace wrenfold
