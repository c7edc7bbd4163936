// The executor interface through which the workflow hands work to the server's worker threads.
// A refused job comes back to the submitter unrun; the submitter decides what refusal means.
#pragma once

#include <functional>
#include <optional>

namespace wrenfold {

// A one-shot callable, owned by the executor until it runs and released right after.
using Job = std::move_only_function<void()>;

class TaskExecutor {
public:
    virtual ~TaskExecutor() = default;
    // Queues the job; returns nothing when accepted, or the same job, unrun, when refused.
    virtual std::optional<Job> execute(Job job) = 0;
};

} // namespace wrenfold
