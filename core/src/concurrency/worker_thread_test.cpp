/*
 * Tests drive a real worker through start_worker, queue_worker_job, stop_worker and
 * is_worker_thread. Because stop_worker joins the thread after the queue drains, results written
 * by jobs can be read without locks once it returns. The cases cover FIFO order without overlap,
 * exceptions contained per job, refusal that hands the same job back, draining during a concurrent
 * stop, thread identity, and a job holding the last reference to its own worker.
 */
#include "concurrency/worker_thread.h"

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "abort.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;

// Queues a job that must be accepted.
void submit(WorkerThread& worker, Job job) {
    // An empty optional means the job was accepted. A failed ASSERT here only returns from this
    // helper, not from the test.
    ASSERT_FALSE(queue_worker_job(worker, std::move(job)).has_value());
}

TEST(WorkerThread, RunsJobsOneAtATimeInSubmissionOrder) {
    auto worker = start_worker();
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    for (int i = 0; i < 100; ++i) {
        submit(*worker, [&, i] {
            // Any nonzero value seen before incrementing means two jobs ran at once.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // The join inside stop_worker is what makes the unsynchronised `order` vector safe to read
    // below.
    stop_worker(*worker);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped);
}

TEST(WorkerThread, AJobThatThrowsIsReportedAndTheWorkerGoesOn) {
    ::testing::internal::CaptureStderr();
    auto worker = start_worker();
    std::vector<std::string> ran;
    // The test uses three different thrown types (an Abort, a standard exception and a bare int).
    // Each produces exactly one line, so three lines are expected in total.
    submit(*worker, [] { throw Abort("broken invariant"); });
    submit(*worker, [&] { ran.push_back("after abort"); });
    submit(*worker, [] { throw std::runtime_error("not ours"); });
    submit(*worker, [] { throw 42; });
    submit(*worker, [&] { ran.push_back("last"); });
    stop_worker(*worker);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "wrenfold: worker task panicked\n"
                                                        "wrenfold: worker task panicked\n"
                                                        "wrenfold: worker task panicked\n");
    EXPECT_THAT(ran, ElementsAre("after abort", "last"));
}

TEST(WorkerThread, AStoppedWorkerHandsJobsBackAndASecondStopDoesNothing) {
    auto worker = start_worker();
    stop_worker(*worker);
    bool ran = false;
    // After the stop, `sender_` is null, so execute returns the job itself without running it.
    auto refused = queue_worker_job(*worker, [&] { ran = true; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(ran);
    // It is the same job, unrun: the submitter may still run it.
    (*refused)();
    EXPECT_TRUE(ran);
    stop_worker(*worker);
    EXPECT_TRUE(queue_worker_job(*worker, [] {}).has_value());
}

TEST(WorkerThread, QueuedJobsRunBeforeTheStopReturns) {
    auto worker = start_worker();
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<int> ran = 0;
    std::optional<bool> own_submission_refused;
    submit(*worker, [&] {
        // Blocking the first job keeps the five later jobs queued while the stop begins on another
        // thread.
        released.wait();
        // The stop has begun: even the worker's own thread is refused now, without blocking.
        own_submission_refused = queue_worker_job(*worker, [] {}).has_value();
        ++ran;
    });
    for (int i = 0; i < 5; ++i) {
        submit(*worker, [&] { ++ran; });
    }

    std::thread stopper([&] { stop_worker(*worker); });
    // Wait until the stop has taken the sender; probes accepted before that run too.
    std::atomic<int> probes_run = 0;
    int probes_accepted = 0;
    // Probes are accepted until stop_worker takes the sender. The first refusal therefore proves
    // the stop has begun, and every accepted probe is already queued and must run before the join.
    while (!queue_worker_job(*worker, [&] { ++probes_run; }).has_value()) {
        ++probes_accepted;
        std::this_thread::yield();
    }
    // Nothing has run yet, because the first job still blocks the only worker thread.
    EXPECT_EQ(ran.load(), 0);
    release.set_value();
    stopper.join();

    EXPECT_EQ(ran.load(), 6);
    EXPECT_EQ(probes_run.load(), probes_accepted);
    // The worker's own submission is refused rather than blocked, because execute takes only
    // sender_mutex_, which the stop has already released.
    EXPECT_EQ(own_submission_refused, true);
}

TEST(WorkerThread, KnowsItsOwnThreadOnly) {
    auto first = start_worker();
    auto second = start_worker();
    EXPECT_FALSE(is_worker_thread(*first));
    bool inside_own = false;
    bool inside_other = true;
    submit(*first, [&] { inside_own = is_worker_thread(*first); });
    submit(*second, [&] { inside_other = is_worker_thread(*first); });
    stop_worker(*first);
    stop_worker(*second);
    EXPECT_TRUE(inside_own);
    EXPECT_FALSE(inside_other);
    // After the stop, the stored identity still names the ended worker thread, which is not the
    // test thread.
    EXPECT_FALSE(is_worker_thread(*first));
}

TEST(WorkerThread, AJobMayHoldTheLastReferenceToItsOwnWorker) {
    auto worker = start_worker();
    std::promise<void> release;
    auto released = release.get_future();
    // Shared with the job: the worker thread may still be inside set_value when the wait returns.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // `keep` becomes the last reference after reset. When the worker thread releases this job,
    // ~WorkerThread runs stop_worker on that same thread, which detaches instead of joining, and
    // the loop still takes the second job before it ends.
    submit(*worker, [keep = worker, &released] { released.wait(); });
    submit(*worker, [done] { done->set_value(); });
    worker.reset();
    release.set_value();
    // The first job's capture ends the worker on its own thread; the queue still drains.
    finished.wait();
}

// Leaving the scope destroys the worker, whose destructor stops it and joins only after the three
// queued jobs have run.
TEST(WorkerThread, DroppingAWorkerRunsItsQueuedJobs) {
    int ran = 0;
    {
        auto worker = start_worker();
        for (int i = 0; i < 3; ++i) {
            submit(*worker, [&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 3);
}

} // namespace
} // namespace wrenfold
