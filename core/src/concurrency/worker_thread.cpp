#include "concurrency/worker_thread.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <string_view>
#include <system_error>
#include <utility>

#include "abort.h"

namespace wrenfold {

// The job queue between the submitters and the worker's thread. `closed` means the sending end is
// gone; `receiver_gone` means the thread has ended and nothing will run jobs any more.
struct WorkerQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool closed = false;
    bool receiver_gone = false;

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

namespace {

constexpr std::string_view kPanicLine = "wrenfold: worker task panicked\n";

void report_panicked_job() noexcept {
    std::fwrite(kPanicLine.data(), 1, kPanicLine.size(), stderr);
    std::fflush(stderr);
}

// Marks the receiver gone when the thread leaves its loop, however it leaves.
struct ReceiverGuard {
    WorkerQueue& queue;
    ~ReceiverGuard() {
        std::deque<Job> unrun;
        {
            std::lock_guard lock(queue.mutex);
            queue.receiver_gone = true;
            unrun.swap(queue.jobs);
        }
        // Released outside the lock: what a job captured may submit to this worker as it goes.
    }
};

} // namespace

void run_worker_jobs(std::shared_ptr<WorkerQueue> queue,
                     std::shared_ptr<std::atomic<std::thread::id>> identity) {
    identity->store(std::this_thread::get_id(), std::memory_order_release);
    ReceiverGuard guard{*queue};
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return !queue->jobs.empty() || queue->closed; });
            if (queue->jobs.empty()) {
                return;
            }
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        // An escaped exception would end the process: every job is its own failure boundary.
        try {
            job();
        } catch (...) {
            report_panicked_job();
        }
        job = nullptr;
    }
}

WorkerThread::WorkerThread(std::shared_ptr<WorkerQueue> queue,
                           std::shared_ptr<const std::atomic<std::thread::id>> identity,
                           std::thread thread)
    : identity_(std::move(identity)), sender_(std::move(queue)), handle_(std::move(thread)) {}

WorkerThread::~WorkerThread() {
    stop_worker(*this);
}

std::optional<Job> WorkerThread::execute(Job job) {
    std::lock_guard sender_lock(sender_mutex_);
    if (!sender_) {
        return job;
    }
    {
        std::lock_guard queue_lock(sender_->mutex);
        if (sender_->receiver_gone) {
            return job;
        }
        sender_->jobs.push_back(std::move(job));
    }
    sender_->ready.notify_one();
    return std::nullopt;
}

std::shared_ptr<WorkerThread> start_worker() {
    auto queue = std::make_shared<WorkerQueue>();
    auto identity = std::make_shared<std::atomic<std::thread::id>>();
    std::thread thread;
    try {
        thread = std::thread(run_worker_jobs, queue, identity);
    } catch (const std::system_error& error) {
        abort_invariant(std::string("could not start a worker thread: ") + error.what());
    }
    return std::make_shared<WorkerThread>(std::move(queue), std::move(identity), std::move(thread));
}

std::optional<Job> queue_worker_job(WorkerThread& worker, Job job) {
    return worker.execute(std::move(job));
}

void stop_worker(WorkerThread& worker) {
    std::shared_ptr<WorkerQueue> sender;
    {
        std::lock_guard lock(worker.sender_mutex_);
        sender = std::exchange(worker.sender_, nullptr);
    }
    if (sender) {
        sender->close();
    }
    std::optional<std::thread> handle;
    {
        std::lock_guard lock(worker.handle_mutex_);
        handle.swap(worker.handle_);
    }
    if (!handle || !handle->joinable()) {
        return;
    }
    // Joining happens outside both mutexes, so a job that submits during the stop gets its job
    // handed back instead of blocking.
    if (handle->get_id() == std::this_thread::get_id()) {
        handle->detach();
        return;
    }
    handle->join();
}

bool is_worker_thread(const WorkerThread& worker) {
    const std::thread::id id = worker.identity_->load(std::memory_order_acquire);
    return id != std::thread::id() && id == std::this_thread::get_id();
}

} // namespace wrenfold
