/*
 * Tests `run_worker_pool` and `FailureSlot`. `Board` holds each item inside its work until the
 * test releases it, so the test controls which items run at once and in what order they finish.
 * Other tests check failure ranking, stopping on a failure, cancellation before any work runs, a
 * worker that throws, and how the thread count follows the item count.
 */
#include "cli/worker_pool.h"

#include <condition_variable>
#include <set>

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

using Work = std::function<PoolResult<int>(const int&, const CancelCheck&)>;

// A failure made from plain text, so `is_cancellation` is false.
DependencyQueryError real_failure(std::string text) {
    return DependencyQueryError(std::move(text));
}

// A CLI cancellation, which `FailureSlot` ranks below any real failure.
DependencyQueryError cancellation(std::string text) {
    return CliError(CliCancelled{std::move(text)});
}

class AlwaysCancelledCheck final : public CancelCheck {
public:
    bool is_cancelled() const override { return true; }
};

// Items wait here until the test lets them go; the test waits for items to arrive.
class Board {
public:
    // Records the item as entered and updates the peak number running. It then blocks, releasing
    // the mutex while it waits, until the test releases that item.
    void arrive(int item) {
        std::unique_lock lock(mutex_);
        entered_.insert(item);
        ++running_;
        max_running_ = std::max(max_running_, running_);
        changed_.notify_all();
        // `notify_all` above wakes both `wait_entered` callers and other items waiting here. Each
        // waiter checks its own condition.
        changed_.wait(lock, [&] { return released_.contains(item); });
        --running_;
    }
    // Blocks until at least `count` distinct items have entered.
    void wait_entered(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_.size() >= count; });
    }
    bool entered(int item) {
        std::lock_guard lock(mutex_);
        return entered_.contains(item);
    }
    void release(int item) {
        std::lock_guard lock(mutex_);
        released_.insert(item);
        changed_.notify_all();
    }
    int max_running() {
        std::lock_guard lock(mutex_);
        return max_running_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> entered_;
    std::set<int> released_;
    int running_ = 0;
    int max_running_ = 0;
};

// Five items run on four threads. Item 4 cannot start until one of the first four is released.
// Releasing items 3, 4, 2, 1, 0 in that order still yields results in item order.
TEST(WorkerPool, AtMostFourRunAndResultsComeInItemOrder) {
    Board board;
    const Work work = [&](const int& item, const CancelCheck&) -> PoolResult<int> {
        board.arrive(item);
        return item * 10;
    };
    PoolResult<std::vector<int>> answer;
    // The pool blocks until every item is released, so it runs on another thread while this one
    // drives the `Board`.
    std::thread caller([&] {
        answer =
            run_worker_pool<int, int>({0, 1, 2, 3, 4}, work, "dependency query", NeverCancelled());
    });
    board.wait_entered(4);
    // All four threads are held, so the fifth item has not been taken.
    EXPECT_FALSE(board.entered(4));
    // The last item taken finishes first; its thread takes the fifth item.
    board.release(3);
    board.wait_entered(5);
    for (int item : {4, 2, 1, 0}) {
        board.release(item);
    }
    caller.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_LE(board.max_running(), 4);
}

// Each case records failures into a fresh slot in the listed order. It then checks which one
// `take` returns, identified by its position in `recorded`.
TEST(WorkerPool, FailureRanking) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, bool>> recorded; // (index, is cancellation) in order
        std::size_t winner;                                 // position in `recorded`
    };
    const std::vector<Case> cases{
        {"lower index wins though recorded later", {{5, false}, {2, false}}, 1},
        {"first recorded stays when it has the lower index", {{2, false}, {5, false}}, 0},
        {"cancellation never replaces a real failure", {{6, false}, {3, true}}, 0},
        {"real failure replaces a cancellation of a higher index", {{4, true}, {1, false}}, 1},
        {"real failure keeps out of a lower-index cancellation", {{1, true}, {4, false}}, 0},
        {"lowest cancellation wins among cancellations", {{3, true}, {0, true}, {2, true}}, 1},
        {"equal index keeps the first", {{2, false}, {2, false}}, 0},
    };
    for (const Case& c : cases) {
        FailureSlot slot;
        EXPECT_FALSE(slot.stopped());
        for (std::size_t i = 0; i < c.recorded.size(); ++i) {
            const std::string text = "failure " + std::to_string(i);
            // A failure's text is "failure " followed by its position, so the kept text names the
            // position of the winner.
            slot.record_first_failure(c.recorded[i].first, c.recorded[i].second
                                                               ? cancellation(text)
                                                               : real_failure(text));
        }
        // Any recorded failure raises the stop flag, whether or not it was kept.
        EXPECT_TRUE(slot.stopped()) << c.name;
        std::optional<DependencyQueryError> kept = slot.take();
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->text(), "failure " + std::to_string(c.winner)) << c.name;
    }
}

// Item 3 spins until its check reports cancelled, which happens only once item 6 records a failure
// and raises the stop flag. Item 3 then returns a cancellation at index 3. That cancellation
// cannot replace the real failure at index 6, and cancellations recorded for items 7 and 8 rank no
// higher.
TEST(WorkerPool, FailureStopsRunningCallsAndACancellationNeverHidesIt) {
    std::atomic<bool> third_saw_stop{false};
    const Work work = [&](const int& item, const CancelCheck& cancel) -> PoolResult<int> {
        if (item == 3) {
            // Stands for a CLI call that polls its check while the child runs.
            while (!cancel.is_cancelled()) {
                std::this_thread::yield();
            }
            third_saw_stop = true;
            return std::unexpected(cancellation("Salesforce CLI command was cancelled"));
        }
        if (item == 6) {
            return std::unexpected(real_failure("item six failed"));
        }
        return item;
    };
    PoolResult<std::vector<int>> answer = run_worker_pool<int, int>(
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, work, "dependency query", NeverCancelled());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "item six failed");
    EXPECT_TRUE(third_saw_stop);
}

// Each thread checks cancellation after taking an item and before calling `work`. It records a
// cancellation and exits, so `work` never runs.
TEST(WorkerPool, CancelledOperationRunsNoWork) {
    std::atomic<int> runs{0};
    const Work work = [&](const int& item, const CancelCheck&) -> PoolResult<int> {
        ++runs;
        return item;
    };
    PoolResult<std::vector<int>> answer = run_worker_pool<int, int>(
        {0, 1, 2, 3, 4, 5}, work, "dependency query", AlwaysCancelledCheck());
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is_cancellation());
    EXPECT_EQ(answer.error().text(), "Salesforce dependency query was cancelled");
    EXPECT_EQ(runs.load(), 0);
}

// The `Abort` from item 2 ends its thread. After all threads join, the death is recorded at index
// 3, the item count, as the panic failure.
TEST(WorkerPool, DyingWorkerBecomesThePanicFailureAfterRealFailures) {
    const Work dies_on_two = [](const int& item, const CancelCheck&) -> PoolResult<int> {
        if (item == 2) {
            throw Abort("broken");
        }
        return item;
    };
    PoolResult<std::vector<int>> answer =
        run_worker_pool<int, int>({0, 1, 2}, dies_on_two, "dependency query", NeverCancelled());
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().is_cancellation());
    EXPECT_EQ(answer.error().text(), "a dependency query worker panicked");

    // A real failure of any item outranks the death of a worker.
    const Work dies_and_fails = [](const int& item, const CancelCheck&) -> PoolResult<int> {
        if (item == 0) {
            throw std::runtime_error("boom");
        }
        if (item == 5) {
            return std::unexpected(real_failure("item five failed"));
        }
        return item;
    };
    answer = run_worker_pool<int, int>({0, 1, 2, 3, 4, 5}, dies_and_fails, "dependency query",
                                       NeverCancelled());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), "item five failed");
}

// One item starts exactly one thread, and it is not the caller's thread. No items start no threads
// and give an empty result.
TEST(WorkerPool, ThreadCountFollowsTheItemCount) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const Work work = [&](const int& item, const CancelCheck&) -> PoolResult<int> {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        return item;
    };
    PoolResult<std::vector<int>> one =
        run_worker_pool<int, int>({7}, work, "dependency query", NeverCancelled());
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, std::vector<int>{7});
    EXPECT_EQ(threads.size(), 1U);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

    PoolResult<std::vector<int>> none =
        run_worker_pool<int, int>({}, work, "dependency query", NeverCancelled());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace wrenfold
