// Starting a one-job thread that nobody joins, for work that must still run when every worker
// has stopped (the workflow's clean-up fallback). Thread names are cut to what the kernel allows.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace wrenfold {

// Runs the job on a new detached thread with the given name; hands the job back, unrun, when no
// thread could be started.
std::optional<std::move_only_function<void()>>
start_detached_thread(std::string_view name, std::move_only_function<void()> job);

} // namespace wrenfold
