/*
 * Tests the workflow's default ports and its close path. Each test builds a workflow, directly or
 * through WorkflowHarness, and seeds its state under StateLock with sessions backed by
 * FakeWorkspace. It then drives begin_operation, start_after_cleanups and close_workflow, and
 * checks cancellation, workspace removal, the snapshot, the operation id and what reached the
 * listener. Workspaces are built with a count of failing attempts and a message, so the tests can
 * count retries and see the threads that removed them.
 */
#include "workflow/workflow.h"

#include "support/workflow_harness.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/state_publication.h"
#include "workflow/workspace_cleanups.h"

namespace wrenfold {
namespace {

using testing::FakeWorkspace;
using testing::make_session;
using testing::WorkflowHarness;

// Only the app service and the two executors are given, so the cleanup and secondary executors are
// expected to fall back to the background executor, and every optional port is expected to be off
// or empty.
TEST(WorkflowBuilder, RequiredPortsAloneGiveQuietDefaults) {
    auto ui = start_worker();
    auto background = start_worker();
    auto workflow = build_workflow(
        WorkflowBuilder(std::make_shared<testing::FakeAppService>(), background, ui));
    const WorkflowPorts& ports = workflow->ports();
    EXPECT_EQ(ports.cleanup_executor, ports.background_executor);
    EXPECT_EQ(ports.secondary_executor, ports.background_executor);
    EXPECT_FALSE(ports.extra_cancellation());
    EXPECT_FALSE(ports.ui_thread_check());
    EXPECT_FALSE(ports.progress->sink());
    EXPECT_FALSE(session_log_path(*ports.session_log));
    EXPECT_EQ(session_log_level(*ports.session_log), LogLevel::Off);
    EXPECT_FALSE(ports.cli_cache->is_on());
    const RememberedEndpoints remembered = ports.endpoint_memory->load();
    EXPECT_FALSE(remembered.source_alias || remembered.target_alias);
    // The default endpoint memory remembers nothing on load, yet it is expected to report a save
    // as successful.
    EXPECT_TRUE(ports.endpoint_memory->save({"a", "b"}));

    // A fresh workflow starts on LoadingOrgs with no running operation and operation id 0.
    const auto reading = get_state(*workflow);
    EXPECT_EQ(reading.snapshot->kind(), SnapshotKind::LoadingOrgs);
    EXPECT_FALSE(reading.operation_name);
    EXPECT_EQ(reading.operation_id, 0U);

    // Clean-ups of the default workflow run on the background executor.
    auto workspace = std::make_shared<FakeWorkspace>();
    {
        // The block ends the lock before begin_operation takes the state again.
        StateLock state(*workflow);
        state->comparison_session = make_session(1, workspace);
    }
    // The seeded comparison session is expected to be released by this operation, so its workspace
    // must be removed before the body runs.
    auto op = begin_operation(workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    std::promise<bool> on_background;
    // The body reports whether it runs on the background worker, which shows where the default
    // cleanup executor put the removal.
    start_after_cleanups(workflow, *op,
                         [&] { on_background.set_value(is_worker_thread(*background)); });
    EXPECT_TRUE(on_background.get_future().get());
    EXPECT_TRUE(workspace->removed());
    close_workflow(workflow);
    stop_worker(*background);
    stop_worker(*ui);
}

TEST(CloseWorkflow, CancelsEverythingOnceAndRemovesWorkspacesAtOnce) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(op);
    auto check = cancellation_for(*h.workflow, op->operation_id);
    auto record_token = std::make_shared<CancelToken>();
    auto comparison_ws = std::make_shared<FakeWorkspace>();
    auto pending_ws = std::make_shared<FakeWorkspace>(1, "still busy");
    auto stubborn_ws = std::make_shared<FakeWorkspace>(5, "never");
    {
        StateLock state(*h.workflow);
        state->comparison_session = make_session(1, comparison_ws);
        state->pending_cleanups = {make_session(2, pending_ws), make_session(3, stubborn_ws)};
        state->record_field_token = record_token;
    }
    // The delivery count and last snapshot are recorded after settling, so the checks below can
    // show that closing publishes and delivers nothing.
    h.settle();
    const std::size_t delivered = h.listener->deliveries().size();
    const SharedSnapshot last = get_state(*h.workflow).snapshot;

    close_workflow(h.workflow);
    EXPECT_TRUE(check->is_cancelled());
    // Closing also sets the record-field token, not only the operation's own check.
    EXPECT_TRUE(record_token->is_set());
    // Removed on this thread before returning; a failure is tried once more, then given up.
    EXPECT_TRUE(comparison_ws->removed());
    EXPECT_TRUE(pending_ws->removed());
    // One attempt by the close, then one immediate retry because requeue_failed_cleanups finds the
    // workflow closed; the second attempt succeeds.
    EXPECT_EQ(pending_ws->attempts(), 2);
    // Twice by the close, once more when the last holder of the session lets go.
    const int stubborn_attempts = stubborn_ws->attempts();
    EXPECT_EQ(stubborn_attempts, 3);
    // The test thread is not the UI thread, so the close removes on the calling thread rather than
    // submitting a job.
    EXPECT_EQ(comparison_ws->threads(), std::vector{std::this_thread::get_id()});

    const auto reading = get_state(*h.workflow);
    EXPECT_EQ(reading.snapshot, last);
    EXPECT_FALSE(reading.operation_name);
    // Closing moves the operation id on by one, so the old id stops being current, and the new id
    // is itself already cancelled.
    EXPECT_EQ(reading.operation_id, op->operation_id + 1);
    EXPECT_TRUE(cancellation_for(*h.workflow, reading.operation_id)->is_cancelled());
    // A closed workflow refuses any new operation.
    EXPECT_FALSE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, true));

    close_workflow(h.workflow); // the second close finds it closed
    EXPECT_EQ(get_state(*h.workflow).operation_id, reading.operation_id);
    // An unchanged attempt count shows the second close runs no removals.
    EXPECT_EQ(stubborn_ws->attempts(), stubborn_attempts);
    h.settle();
    EXPECT_EQ(h.listener->deliveries().size(), delivered); // closing publishes nothing
    const auto events = h.log_events();
    EXPECT_EQ(events.back(), "operationCancelled");
}

TEST(CloseWorkflow, OnTheUiThreadHandsRemovalToTheCleanupExecutor) {
    WorkflowHarness h;
    auto workspace = std::make_shared<FakeWorkspace>();
    {
        StateLock state(*h.workflow);
        state->comparison_session = make_session(1, workspace);
    }
    std::promise<void> closed;
    // execute hands the job back when it refuses it, so an empty result means the UI worker
    // accepted it.
    ASSERT_FALSE(h.ui->execute([&] {
                         close_workflow(h.workflow);
                         closed.set_value();
                     })
                     .has_value());
    closed.get_future().wait();
    h.settle();
    EXPECT_TRUE(workspace->removed());
    ASSERT_EQ(workspace->threads().size(), 1U);
    // Exactly one removal, on a thread other than the test thread.
    EXPECT_NE(workspace->threads()[0], std::this_thread::get_id());
}

TEST(CloseWorkflow, LateJobsChangeNothing) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    testing::Gate gate;
    // Holding the cleanup executor keeps the queued continuation from running until after the
    // close.
    gate.hold(*h.cleanup);
    auto workspace = std::make_shared<FakeWorkspace>(1, "busy");
    // A clean-up continuation queued before close, and one failure reported after it.
    auto ending = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(ending);
    // This workspace fails its first removal, so a failure is reported after the close.
    ending->cleanups.push_back(make_session(1, workspace));
    std::atomic<bool> started{false};
    start_after_cleanups(h.workflow, *ending, [&] { started = true; });
    close_workflow(h.workflow);
    const auto reading = get_state(*h.workflow);
    gate.release();
    h.settle();
    // The body never starts, because the workflow was closed before the continuation ran.
    EXPECT_FALSE(started.load());
    EXPECT_EQ(workspace->attempts(), 2); // the closed workflow retried the failure once at once
    const auto after = get_state(*h.workflow);
    EXPECT_EQ(after.snapshot, reading.snapshot);
    EXPECT_EQ(after.operation_id, reading.operation_id);
    StateLock state(*h.workflow);
    // Nothing is kept pending: a closed workflow retries a failed removal at once instead of
    // storing it.
    EXPECT_TRUE(state->pending_cleanups.empty());
}

} // namespace
} // namespace wrenfold
