/*
 * Runs `count` independent steps on up to kMaxParallelSteps threads, the calling thread among
 * them. Each thread pulls the next index from one shared atomic counter. A failed or throwing step
 * lowers a shared atomic minimum, and no index above it is started. Exceptions are stored with
 * their index under a mutex, and the lowest one is rethrown only after every jthread has been
 * joined at the end of its scope.
 */
#include "concurrency/parallel_steps.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace wrenfold {

void run_parallel_steps(std::size_t count, std::size_t least_per_thread,
                        const std::function<bool(std::size_t)>& step) {
    const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    const std::size_t by_count = count / std::max<std::size_t>(1, least_per_thread);
    // Worked example: count 2000 with least 8 gives by_count 250, which is capped by hardware and
    // then by kMaxParallelSteps to 4. Count 15 gives by_count 1, so one thread is used. Count 0
    // gives 0, which is clamped to 1, and the loop then runs nothing.
    const std::size_t threads = std::clamp<std::size_t>(
        std::min({by_count, hardware, kMaxParallelSteps}), 1, kMaxParallelSteps);
    if (threads == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!step(i)) {
                return;
            }
        }
        return;
    }

    std::atomic<std::size_t> next{0};
    // The lowest index that failed; no step after it starts.
    std::atomic<std::size_t> failed{std::numeric_limits<std::size_t>::max()};
    std::mutex thrown_mutex;
    std::optional<std::pair<std::size_t, std::exception_ptr>> thrown;
    // On failure, compare_exchange_weak reloads `seen`, so the loop ends as soon as the stored
    // value is at or below `index`; `failed` only ever decreases.
    const auto lower_failed = [&](std::size_t index) {
        std::size_t seen = failed.load();
        while (index < seen && !failed.compare_exchange_weak(seen, index)) {
        }
    };
    const auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            // fetch_add hands out indexes in rising order. Once `failed` holds f, every later
            // index is above f and the thread stops, while indexes below f were already taken and
            // run.
            if (index >= count || index > failed.load()) {
                return;
            }
            try {
                if (!step(index)) {
                    lower_failed(index);
                }
            } catch (...) {
                // No exception may leave a thread: the caller gets it once all have ended.
                std::lock_guard lock(thrown_mutex);
                // Whichever thread records first, the lowest index wins: with throws at 900 and
                // 400, the exception from 400 is the one rethrown.
                if (!thrown || index < thrown->first) {
                    thrown.emplace(index, std::current_exception());
                }
                lower_failed(index);
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                // If a helper thread cannot start, `threads` overstates the real count, but
                // correctness does not depend on it, because steps are pulled rather than
                // assigned.
                break; // the threads there are, the calling one at least, take every step
            }
        }
        work();
    } // the helpers are joined here
    if (thrown) {
        std::rethrow_exception(thrown->second);
    }
}

} // namespace wrenfold
