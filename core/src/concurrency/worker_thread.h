// The server's worker threads: one FIFO queue and one thread each, so the jobs of one worker run
// one at a time in submission order. "initialize" starts four of them (UI dispatcher, background,
// cleanup and secondary executors); the workflow controller submits its jobs through them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "concurrency/task_executor.h"

namespace wrenfold {

struct WorkerQueue;

class WorkerThread final : public TaskExecutor {
public:
    WorkerThread(std::shared_ptr<WorkerQueue> queue,
                 std::shared_ptr<const std::atomic<std::thread::id>> identity, std::thread thread);
    // A worker dropped without `stop_worker` is stopped here, so its thread never outlives it.
    ~WorkerThread() override;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    std::optional<Job> execute(Job job) override;

private:
    friend void stop_worker(WorkerThread& worker);
    friend bool is_worker_thread(const WorkerThread& worker);

    const std::shared_ptr<const std::atomic<std::thread::id>> identity_;
    std::mutex sender_mutex_;
    std::shared_ptr<WorkerQueue> sender_;
    std::mutex handle_mutex_;
    std::optional<std::thread> handle_;
};

// Starts the worker's thread; a thread the system cannot start is an `Abort`.
std::shared_ptr<WorkerThread> start_worker();

// Queues the job; hands it back unrun when the worker is stopped or its thread has ended.
std::optional<Job> queue_worker_job(WorkerThread& worker, Job job);

// Refuses further jobs, lets the queued ones run, then joins the thread. A second call does
// nothing. Called from the worker's own thread it cannot wait for itself: the thread then ends
// on its own once the queue is drained.
void stop_worker(WorkerThread& worker);

// True exactly on the worker's own thread, once that thread has started.
bool is_worker_thread(const WorkerThread& worker);

// The body of a worker's thread: runs jobs until the queue is closed and empty. A job that throws
// is reported with one line on standard error and the worker goes on.
void run_worker_jobs(std::shared_ptr<WorkerQueue> queue,
                     std::shared_ptr<std::atomic<std::thread::id>> identity);

} // namespace wrenfold
