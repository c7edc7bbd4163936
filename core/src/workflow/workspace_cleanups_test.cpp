/*
 * Tests the clean-up helpers directly and through a WorkflowHarness. They cover deduplication and
 * message merging in run_cleanups, and which sessions end_comparison_session releases. They follow
 * removal failures that happen before a start step, after a cancel and inside a body to the error
 * screen and pending_cleanups. They also cover the fallback threads of submit_cleanup_job.
 * FakeWorkspace counts attempts, records removing threads and fails a set number of times with a
 * given message.
 */
#include "workflow/workspace_cleanups.h"

#include "support/workflow_harness.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::as_error;
using testing::FakeWorkspace;
using testing::make_session;
using testing::WorkflowHarness;

TEST(RunCleanups, RemovesEachSessionOnceAndCollectsFailures) {
    auto ok = std::make_shared<FakeWorkspace>();
    auto bad1 = std::make_shared<FakeWorkspace>(5, "first reason");
    auto bad2 = std::make_shared<FakeWorkspace>(5, "second reason");
    auto s_ok = make_session(1, ok);
    auto s_bad1 = make_session(2, bad1);
    auto s_bad2 = make_session(3, bad2);
    // The input repeats s_ok and s_bad1; each workspace is still attempted once, and failures keep
    // first-occurrence order.
    CleanupReport report = run_cleanups({s_ok, s_bad1, s_ok, s_bad2, s_bad1});
    EXPECT_EQ(ok->attempts(), 1);
    EXPECT_EQ(bad1->attempts(), 1);
    EXPECT_EQ(report.failed, (SessionList{s_bad1, s_bad2}));
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->messages, (std::vector<std::string>{"first reason", "second reason"}));

    // A removal that succeeded is never repeated.
    EXPECT_FALSE(run_cleanups({s_ok}).error);
    EXPECT_EQ(ok->attempts(), 1);
}

TEST(EndComparison, ReleasesRunningFirstAndProtectsOnlyAStartedDeploy) {
    struct Case {
        OperationKind running;
        bool started;
        bool force;
        bool comparison_released;
    };
    // Only the first row, a started Deploy that is not forced, keeps the comparison out of the
    // released list.
    const Case cases[] = {
        {OperationKind::Deploy, true, false, false},
        {OperationKind::Deploy, true, true, true},
        {OperationKind::Deploy, false, false, true},
        {OperationKind::QuickDeploy, true, false, true},
        {OperationKind::None, false, false, true},
    };
    for (const Case& c : cases) {
        WorkflowState state;
        // Sessions without workspaces suffice, since end_comparison_session only moves references
        // and removes nothing.
        auto running = make_session(1, nullptr);
        auto comparison = make_session(2, nullptr);
        state.running_session = running;
        state.comparison_session = comparison;
        state.target_fix_ledger = TargetFixLedger{};
        state.running_kind = c.running;
        state.deploy_started = c.started;
        SessionList released = end_comparison_session(state, c.force);
        const SessionList expected =
            c.comparison_released ? SessionList{running, comparison} : SessionList{running};
        EXPECT_EQ(released, expected);
        EXPECT_FALSE(state.running_session);
        EXPECT_FALSE(state.comparison_session);
        // The fix ledger is cleared in every row because a comparison session was present.
        EXPECT_FALSE(state.target_fix_ledger);
    }
    WorkflowState same;
    auto one = make_session(1, nullptr);
    same.running_session = one;
    same.comparison_session = one;
    // The same session in both slots is released once.
    EXPECT_EQ(end_comparison_session(same, false), SessionList{one});
}

TEST(Cleanups, FailedRemovalBeforeStartFailsTheOperationAndIsKeptOnce) {
    WorkflowHarness h;
    // This workspace fails two attempts, so both loop rounds fail and the third removal succeeds.
    auto workspace = std::make_shared<FakeWorkspace>(2, "locked by antivirus");
    auto session = make_session(1, workspace);
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            StateLock state(*h.workflow);
            state->comparison_session = session;
        }
        auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
        ASSERT_TRUE(op);
        bool started = false;
        start_after_cleanups(h.workflow, *op, [&started] { started = true; });
        h.settle();
        EXPECT_FALSE(started);
        const ErrorScreen* screen = as_error(get_state(*h.workflow).snapshot);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->message, "Temporary metadata cleanup failed.");
        // The details start with the failure text and then add the workspace's message.
        EXPECT_EQ(screen->details, "Temporary metadata cleanup failed.\nlocked by antivirus");
        StateLock state(*h.workflow);
        // Two failures of the same session still leave one pending entry, because
        // requeue_failed_cleanups skips sessions already pending.
        EXPECT_EQ(state->pending_cleanups, SessionList{session});
    }
    // A plain load does not retry; a new comparison does, before its start step.
    auto load = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(load && load->cleanups.empty());
    // With its last flag set, the operation takes the pending session into its cleanups.
    auto fresh = begin_operation(h.workflow, OperationKind::LoadOrgs, true, true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->cleanups, SessionList{session});
    std::atomic<bool> started{false};
    start_after_cleanups(h.workflow, *fresh, [&started] { started = true; });
    h.settle();
    // The third attempt succeeds, so the start step runs and the pending list empties.
    EXPECT_TRUE(started.load());
    EXPECT_TRUE(workspace->removed());
    StateLock state(*h.workflow);
    EXPECT_TRUE(state->pending_cleanups.empty());
}

TEST(Cleanups, FailedRemovalAfterCancelIsShownWhileNothingElseStarted) {
    for (bool other_started : {false, true}) {
        WorkflowHarness h;
        auto workspace = std::make_shared<FakeWorkspace>(1, "in use");
        testing::Gate gate;
        // Holding the cleanup executor makes the removal fail only after the cancel, and after the
        // other operation has begun when other_started is true.
        gate.hold(*h.cleanup);
        ASSERT_TRUE(begin_operation(h.workflow, OperationKind::Compare, true, false));
        {
            StateLock state(*h.workflow);
            state->running_session = make_session(1, workspace);
        }
        ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
        if (other_started) {
            ASSERT_TRUE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
        }
        gate.release();
        h.settle();
        const ErrorScreen* screen = as_error(get_state(*h.workflow).snapshot);
        if (other_started) {
            // When a newer operation is current, the cancel failure screen must not appear.
            EXPECT_FALSE(screen && screen->message.starts_with("Operation cancelled, but"));
        } else {
            ASSERT_TRUE(screen);
            EXPECT_EQ(screen->message,
                      "Operation cancelled, but temporary metadata cleanup failed.");
            EXPECT_EQ(screen->details, "in use");
        }
        StateLock state(*h.workflow);
        // In both cases the failed session stays pending once.
        EXPECT_EQ(state->pending_cleanups.size(), 1U);
    }
}

TEST(Cleanups, BodyReportedFailureEndsTheCurrentOperation) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(op);
    auto check = cancellation_for(*h.workflow, op->operation_id);
    auto workspace = std::make_shared<FakeWorkspace>(1, "permission denied");
    auto session = make_session(1, workspace);
    // The removal runs on the background executor, as it would inside an operation body.
    ASSERT_FALSE(h.background
                     ->execute([&h, session, id = op->operation_id] {
                         remove_session_workspace(h.workflow, session, id);
                     })
                     .has_value());
    h.settle();
    // The failure ends the current operation: its check is cancelled and the id moves on by one.
    EXPECT_TRUE(check->is_cancelled());
    const auto reading = get_state(*h.workflow);
    EXPECT_EQ(reading.operation_id, op->operation_id + 1);
    EXPECT_FALSE(reading.operation_name);
    ASSERT_TRUE(as_error(reading.snapshot));
    EXPECT_EQ(as_error(reading.snapshot)->message, "Temporary metadata cleanup failed.");
    EXPECT_EQ(as_error(reading.snapshot)->details, "permission denied");
    // The failure clean-up tried again and took the session off the pending list.
    EXPECT_TRUE(workspace->removed());
    {
        StateLock state(*h.workflow);
        EXPECT_TRUE(state->pending_cleanups.empty());
    }
    // Waits until the listener receives an error snapshot, which shows the failure job delivered
    // what it published.
    const auto delivered = h.listener->wait_for(
        [](const testing::Delivery& d) { return as_error(d.snapshot) != nullptr; });
    EXPECT_EQ(as_error(delivered.snapshot)->message, "Temporary metadata cleanup failed.");

    // A failure reported against a stale id changes nothing.
    const SharedSnapshot before = get_state(*h.workflow).snapshot;
    // The id is stale now, so the failure job returns without touching the screen.
    remove_session_workspace(h.workflow, make_session(2, std::make_shared<FakeWorkspace>(1)),
                             op->operation_id);
    h.settle();
    EXPECT_EQ(get_state(*h.workflow).snapshot, before);
}

TEST(Cleanups, FailureJobOnARefusingDispatcherPublishesWithoutDelivery) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(op);
    h.settle();
    const std::size_t delivered = h.listener->deliveries().size();
    // With the UI worker stopped the dispatcher refuses the failure job, which then runs inline
    // without delivery.
    stop_worker(*h.ui);
    remove_session_workspace(h.workflow, make_session(1, std::make_shared<FakeWorkspace>(1)),
                             op->operation_id);
    h.settle();
    ASSERT_TRUE(as_error(get_state(*h.workflow).snapshot));
    // The error screen is published, yet the listener gets nothing new.
    EXPECT_EQ(h.listener->deliveries().size(), delivered);
}

TEST(Cleanups, RunOnFallbackThreadsWhenTheExecutorCannot) {
    // Stopped cleanup executor.
    {
        WorkflowHarness h;
        stop_worker(*h.cleanup);
        auto workspace = std::make_shared<FakeWorkspace>();
        std::promise<void> done;
        // The stopped executor hands the job back, so it runs on a fallback thread, never the test
        // thread.
        submit_cleanup_job(h.workflow, *h.cleanup, [&] {
            (void)run_cleanups({make_session(1, workspace)});
            done.set_value();
        });
        done.get_future().wait();
        ASSERT_EQ(workspace->threads().size(), 1U);
        EXPECT_NE(workspace->threads()[0], std::this_thread::get_id());
    }
    // The executor turns out to be the UI dispatcher.
    {
        WorkflowHarness h;
        auto workspace = std::make_shared<FakeWorkspace>();
        std::promise<bool> on_ui;
        // The UI worker accepts the job, but the UI-thread check sends it to a fallback thread
        // before it runs.
        submit_cleanup_job(h.workflow, *h.ui, [&] {
            (void)run_cleanups({make_session(1, workspace)});
            on_ui.set_value(is_worker_thread(*h.ui));
        });
        EXPECT_FALSE(on_ui.get_future().get());
        EXPECT_TRUE(workspace->removed());
    }
}

} // namespace
} // namespace wrenfold
