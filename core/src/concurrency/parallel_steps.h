// Independent steps of one call run on a few threads at once: the document readers read the
// files of a type this way, since opening and reading thousands of small files costs the system
// far more than the parsing that follows. Steps are taken in index order; once one reports that
// it failed, no step after it starts, so every step before the first failure has run and the
// caller can walk the results in order as if they had been made one by one.
#pragma once

#include <cstddef>
#include <functional>

namespace wrenfold {

// At most this many threads work on one call, the calling thread among them.
inline constexpr std::size_t kMaxParallelSteps = 4;

// Runs `step(i)` for the indexes [0, count) and returns once all have ended. A step returns
// false when it failed: the steps after it are then left out (those already started finish).
// Fewer than `least_per_thread` steps per extra thread run on the calling thread alone; without
// threads to be had they all do. An exception of a step is thrown here, after every thread
// ended: the one of the lowest index.
void run_parallel_steps(std::size_t count, std::size_t least_per_thread,
                        const std::function<bool(std::size_t)>& step);

} // namespace wrenfold
