#include "concurrency/parallel_steps.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Every step runs exactly once, on more than one thread when there are enough of them and on the
// calling thread alone when there are few.
TEST(ParallelSteps, RunsEveryStepOnceSpreadOverThreadsWhenThereAreEnough) {
    struct Case {
        std::size_t count;
        bool spread;
    };
    const bool many_processors = std::thread::hardware_concurrency() > 1;
    for (const Case c : {Case{0, false}, Case{5, false}, Case{15, false}, Case{2000, true}}) {
        std::vector<std::atomic<int>> runs(c.count);
        std::mutex mutex;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        // On a busy machine the calling thread could run every step before another thread is
        // scheduled at all; where spreading is expected, steps wait (a bounded time in all) until
        // a second thread has taken one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        run_parallel_steps(c.count, 8, [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            joined.notify_all();
            if (c.spread && many_processors) {
                joined.wait_until(lock, deadline, [&] { return threads.size() > 1; });
            }
            return true;
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << c.count << " steps, step " << i;
        }
        if (!c.spread) {
            EXPECT_LE(threads.size(), 1u) << c.count;
            EXPECT_TRUE(threads.empty() || threads.contains(std::this_thread::get_id()));
        } else if (many_processors) {
            EXPECT_GT(threads.size(), 1u) << c.count;
            EXPECT_LE(threads.size(), kMaxParallelSteps);
        }
    }
}

// A failed step leaves out the steps after it but never one before it: whatever the threads'
// timing, every step below the lowest failure has run, whichever failure was met first.
TEST(ParallelSteps, AFailureLeavesOutOnlyTheStepsAfterIt) {
    for (int round = 0; round < 20; ++round) {
        constexpr std::size_t kCount = 3000;
        std::vector<std::atomic<bool>> ran(kCount);
        run_parallel_steps(kCount, 1, [&](std::size_t i) {
            ran[i] = true;
            // Two failures; the later one is often met first by another thread.
            return i != 1700 && i != 2100;
        });
        for (std::size_t i = 0; i <= 1700; ++i) {
            ASSERT_TRUE(ran[i]) << "round " << round << ", step " << i;
        }
    }
    // On the calling thread alone nothing after the failure starts.
    std::vector<std::size_t> ran;
    run_parallel_steps(10, 16, [&](std::size_t i) {
        ran.push_back(i);
        return i != 3;
    });
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// An exception of a step reaches the caller once every thread has ended; of two, the one of the
// lower index.
TEST(ParallelSteps, AnExceptionReachesTheCallerFromTheLowestIndex) {
    std::atomic<int> running{0};
    try {
        run_parallel_steps(1000, 1, [&](std::size_t i) {
            running.fetch_add(1);
            if (i == 900) {
                running.fetch_sub(1);
                throw std::runtime_error("step 900");
            }
            if (i == 400) {
                running.fetch_sub(1);
                throw std::runtime_error("step 400");
            }
            running.fetch_sub(1);
            return true;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "step 400");
    }
    EXPECT_EQ(running.load(), 0) << "no step still runs";
}

} // namespace
} // namespace wrenfold
