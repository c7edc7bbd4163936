// A bounded pool for independent items that each call out to the Salesforce CLI: at most four
// threads, results in item order, one winning failure. The dependency discovery of a comparison
// runs its Tooling API queries and metadata listings on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "abort.h"
#include "cli/cli_error.h"
#include "model/cancel_check.h"

namespace wrenfold {

inline constexpr std::size_t kMaxPoolThreads = 4;

// The failure of one pool item: a CLI failure (its Cancelled variant marks a cancellation) or a
// plain message for answers of the wrong shape.
class DependencyQueryError {
public:
    DependencyQueryError(CliError error) : value_(std::move(error)) {}
    DependencyQueryError(std::string message) : value_(std::move(message)) {}

    bool is_cancellation() const;
    std::string text() const;
    const std::variant<CliError, std::string>& value() const { return value_; }

private:
    std::variant<CliError, std::string> value_;
};

// The failure recorded so far and the stop flag it raises.
class FailureSlot {
public:
    // Keeps the failure of the lowest item index, except that a cancellation never replaces a
    // failure that is not one; sets the stop flag in every case.
    void record_first_failure(std::size_t index, DependencyQueryError failure);
    bool stopped() const { return stop_.load(); }
    std::optional<DependencyQueryError> take();

private:
    std::mutex mutex_;
    std::optional<std::pair<std::size_t, DependencyQueryError>> stored_;
    std::atomic<bool> stop_{false};
};

// The check handed to item work: cancelled once the pool stops, else as the operation says.
class PoolCancelCheck final : public CancelCheck {
public:
    PoolCancelCheck(const FailureSlot& slot, const CancelCheck& operation)
        : slot_(slot), operation_(operation) {}
    bool is_cancelled() const override { return slot_.stopped() || operation_.is_cancelled(); }

private:
    const FailureSlot& slot_;
    const CancelCheck& operation_;
};

// "Salesforce {pool} was cancelled" as a CLI cancellation.
DependencyQueryError pool_cancelled_error(std::string_view pool_name);
// "a {pool} worker panicked".
DependencyQueryError pool_panic_error(std::string_view pool_name);

template <class Result> using PoolResult = std::expected<Result, DependencyQueryError>;

// Runs every item on min(n, 4) threads that all end before the call returns. Answers one result
// per item in item order, or the single failure that `FailureSlot` kept. Item work runs on
// several threads at once; an abort inside it ends that thread and is reported as the pool's
// panic failure, ranked after every item's own failure.
template <class Item, class Result>
PoolResult<std::vector<Result>>
run_worker_pool(std::vector<Item> items,
                const std::function<PoolResult<Result>(const Item&, const CancelCheck&)>& work,
                std::string_view pool_name, const CancelCheck& cancel) {
    const std::size_t count = items.size();
    std::mutex queue_mutex;
    std::deque<std::size_t> queue;
    for (std::size_t index = 0; index < count; ++index) {
        queue.push_back(index);
    }
    std::mutex results_mutex;
    std::vector<std::optional<Result>> results(count);
    FailureSlot failure;
    const PoolCancelCheck pool_cancel(failure, cancel);
    const std::string name(pool_name);

    auto run_thread = [&](std::atomic<bool>& died) {
        try {
            for (;;) {
                std::size_t index = 0;
                {
                    std::lock_guard lock(queue_mutex);
                    if (queue.empty()) {
                        return;
                    }
                    index = queue.front();
                    queue.pop_front();
                }
                if (failure.stopped() || cancel.is_cancelled()) {
                    failure.record_first_failure(index, pool_cancelled_error(name));
                    return;
                }
                PoolResult<Result> outcome = work(items[index], pool_cancel);
                if (!outcome) {
                    failure.record_first_failure(index, std::move(outcome.error()));
                    return;
                }
                std::lock_guard lock(results_mutex);
                check_invariant(!results[index].has_value(), "each item index occurs once");
                results[index] = std::move(*outcome);
            }
        } catch (...) {
            // The payload is discarded: the pool reports the death, not its cause.
            died.store(true);
        }
    };

    const std::size_t thread_count = std::min(count, kMaxPoolThreads);
    std::vector<std::atomic<bool>> died(thread_count);
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    bool start_failed = false;
    for (std::size_t t = 0; t < thread_count; ++t) {
        try {
            threads.emplace_back(run_thread, std::ref(died[t]));
        } catch (const std::system_error&) {
            start_failed = true;
            failure.record_first_failure(count, pool_cancelled_error(name));
            break;
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Deaths are recorded once every thread has ended: recording one earlier would raise the stop
    // flag under the threads still running and let their cancellations hide a real failure.
    for (std::size_t t = 0; t < threads.size(); ++t) {
        if (died[t].load()) {
            failure.record_first_failure(count, pool_panic_error(name));
        }
    }
    check_invariant(!start_failed, "the system refused to start a worker pool thread");
    if (std::optional<DependencyQueryError> error = failure.take()) {
        return std::unexpected(std::move(*error));
    }
    std::vector<Result> collected;
    collected.reserve(count);
    for (std::optional<Result>& slot : results) {
        check_invariant(slot.has_value(), "every item without a recorded failure has a result");
        collected.push_back(std::move(*slot));
    }
    return collected;
}

} // namespace wrenfold
