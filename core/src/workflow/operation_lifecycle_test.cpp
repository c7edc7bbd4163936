#include "workflow/operation_lifecycle.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/process_runner.h"
#include "deployment/deploy_gateway.h"
#include "platform/process.h"
#include "support/queued_runner.h"
#include "support/scratch_folder.h"
#include "support/workflow_harness.h"
#include "workflow/operation_completion.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::as_error;
using testing::Delivery;
using testing::FakeWorkspace;
using testing::make_session;
using testing::WorkflowHarness;

// What a success completion does: current and open, end the operation, publish, deliver.
void post_success(const SharedWorkflow& workflow, std::uint64_t id, std::string message) {
    ASSERT_FALSE(workflow->ports()
                     .ui_dispatcher
                     ->execute([workflow, id, message] {
                         StateChange change;
                         {
                             StateLock state(*workflow);
                             if (state->closed || state->operation_id != id) {
                                 return;
                             }
                             end_operation_locked(*workflow, *state);
                             change = publish_state(*state,
                                                    error_snapshot(message)); // any screen serves
                         }
                         deliver_state_change(*workflow, std::move(change));
                     })
                     .has_value());
}

TEST(OperationLifecycle, SecondOperationSupersedesTheFirst) {
    WorkflowHarness h;
    auto first = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(first);
    auto first_check = cancellation_for(*h.workflow, first->operation_id);
    EXPECT_FALSE(first_check->is_cancelled());

    auto second = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->operation_id, first->operation_id + 1);
    EXPECT_TRUE(first_check->is_cancelled()); // the first body stops at its next check
    EXPECT_TRUE(cancellation_for(*h.workflow, first->operation_id)->is_cancelled());
    EXPECT_FALSE(cancellation_for(*h.workflow, second->operation_id)->is_cancelled());

    // Both bodies finish; only the current one's outcome is published.
    complete_operation(h.workflow, first->operation_id,
                       make_app_error(ErrorKind::Operation, "first failed"));
    post_success(h.workflow, first->operation_id, "first done");
    post_success(h.workflow, second->operation_id, "second done");
    h.settle();

    for (const Delivery& d : h.listener->deliveries()) {
        if (const ErrorScreen* error = as_error(d.snapshot)) {
            EXPECT_EQ(error->message, "second done");
        }
    }
    const auto reading = get_state(*h.workflow);
    ASSERT_TRUE(as_error(reading.snapshot));
    EXPECT_EQ(as_error(reading.snapshot)->message, "second done");
    EXPECT_FALSE(reading.operation_name.has_value());
    EXPECT_EQ(reading.operation_id, second->operation_id);
    EXPECT_EQ(h.progress->operation_id(), second->operation_id); // completions leave it
}

TEST(OperationLifecycle, BeginAnnouncesTheOperationAndSwitchesTheCache) {
    WorkflowHarness h;
    auto compare = begin_operation(h.workflow, OperationKind::Compare, true, false);
    ASSERT_TRUE(compare);
    EXPECT_TRUE(h.cache->is_on());
    EXPECT_EQ(h.progress->operation_id(), compare->operation_id);
    const Delivery announced =
        h.listener->wait_for([](const Delivery& d) { return d.operation_name == "compare"; });
    EXPECT_EQ(announced.operation_id, compare->operation_id);
    EXPECT_EQ(announced.snapshot->kind(), SnapshotKind::LoadingOrgs); // the unchanged screen

    auto next = begin_operation(h.workflow, OperationKind::LoadComponents, true, false);
    ASSERT_TRUE(next);
    EXPECT_FALSE(h.cache->is_on());
    EXPECT_EQ(get_state(*h.workflow).operation_name, "loadComponents");

    // An expected id that is no longer current begins nothing.
    EXPECT_FALSE(begin_operation(h.workflow, OperationKind::LoadComponents, true, false,
                                 compare->operation_id));
    EXPECT_TRUE(begin_operation(h.workflow, OperationKind::LoadComponents, true, false,
                                next->operation_id));
}

TEST(OperationLifecycle, CancelAnswersByIdAndState) {
    WorkflowHarness h;
    // Nothing runs: a stray cancel must not throw away a reviewed comparison. The answer is true,
    // nothing is published and the comparison with its workspace stays.
    auto workspace = std::make_shared<FakeWorkspace>();
    auto session = make_session(1, workspace);
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
        (void)publish_state(
            *state, make_snapshot(ReviewingScreen{session, {}, std::nullopt, std::nullopt}));
    }
    const auto before = get_state(*h.workflow);
    const std::size_t delivered = h.listener->deliveries().size();
    EXPECT_TRUE(cancel_operation(h.workflow, std::nullopt));
    EXPECT_TRUE(cancel_operation(h.workflow, before.operation_id));
    h.settle();
    EXPECT_EQ(get_state(*h.workflow).operation_id, before.operation_id);
    EXPECT_EQ(get_state(*h.workflow).snapshot, before.snapshot);
    EXPECT_EQ(h.listener->deliveries().size(), delivered);
    EXPECT_EQ(workspace->attempts(), 0);
    {
        StateLock state(*h.workflow);
        EXPECT_EQ(state->comparison_session, session);
    }

    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    auto check = cancellation_for(*h.workflow, op->operation_id);
    EXPECT_FALSE(cancel_operation(h.workflow, op->operation_id + 5)); // not the current id
    EXPECT_FALSE(check->is_cancelled());
    EXPECT_TRUE(cancel_operation(h.workflow, op->operation_id));
    EXPECT_TRUE(check->is_cancelled());
    EXPECT_FALSE(cancel_operation(h.workflow, op->operation_id)); // now stale

    const auto after = get_state(*h.workflow);
    EXPECT_EQ(after.operation_id, op->operation_id + 1);
    EXPECT_FALSE(after.operation_name);
    ASSERT_TRUE(as_error(after.snapshot));
    EXPECT_EQ(as_error(after.snapshot)->message, "Operation cancelled.");
    EXPECT_FALSE(as_error(after.snapshot)->details);
    EXPECT_EQ(h.progress->operation_id(), 0U);
    EXPECT_FALSE(h.cache->is_on());

    // Its late failure finds a newer id and publishes nothing, not even a log record.
    complete_operation(h.workflow, op->operation_id, make_app_error(ErrorKind::Operation, "late"));
    h.settle();
    EXPECT_EQ(get_state(*h.workflow).snapshot, after.snapshot);
    const auto events = h.log_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "failure"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "operationCancelled"), 1);

    close_workflow(h.workflow);
    EXPECT_FALSE(cancel_operation(h.workflow, std::nullopt));
}

TEST(OperationLifecycle, CancelChoosesTheScreenByKind) {
    struct Case {
        OperationKind kind;
        SnapshotKind screen;
        std::string message;
        bool preparation_applies = false;
    };
    const Case cases[] = {
        {OperationKind::CreateOrgAlias, SnapshotKind::Selecting,
         "The org login was cancelled. You can close the browser tab it opened."},
        {OperationKind::PrepareOrgs, SnapshotKind::Selecting, "Preparing the orgs was cancelled."},
        // An apply may already have changed the orgs: the sentence says what stays.
        {OperationKind::PrepareOrgs, SnapshotKind::Selecting,
         "Preparing the orgs was cancelled. Fields already created and keys already filled stay "
         "in the orgs; survey again to see them.",
         true},
        {OperationKind::LoadOrgs, SnapshotKind::Error, "Operation cancelled."},
        {OperationKind::Compare, SnapshotKind::Error, "Operation cancelled."},
    };
    for (const Case& c : cases) {
        WorkflowHarness h;
        ASSERT_TRUE(begin_operation(h.workflow, c.kind, true, false));
        StateLock(*h.workflow)->preparation_applies = c.preparation_applies;
        ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
        const SharedSnapshot shown = get_state(*h.workflow).snapshot;
        ASSERT_EQ(shown->kind(), c.screen);
        if (const auto* selecting = std::get_if<SelectingScreen>(&shown->screen)) {
            EXPECT_EQ(selecting->error_message, c.message);
            EXPECT_FALSE(selecting->import_result);
            EXPECT_FALSE(selecting->org_preparation);
        } else {
            EXPECT_EQ(as_error(shown)->message, c.message);
        }
    }
}

TEST(OperationLifecycle, CancelMarksAnIncompleteSelection) {
    for (OperationKind kind : {OperationKind::LoadComponents, OperationKind::ImportManifest,
                               OperationKind::ImportSession, OperationKind::Compare}) {
        WorkflowHarness h;
        ASSERT_TRUE(begin_operation(h.workflow, kind, true, false));
        ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
        StateLock state(*h.workflow);
        EXPECT_EQ(state->selection_incomplete, kind != OperationKind::Compare);
    }
}

TEST(OperationLifecycle, CancellingADeployStepKeepsTheComparison) {
    WorkflowHarness h;
    auto workspace = std::make_shared<FakeWorkspace>();
    auto session = make_session(1, workspace);
    SharedSnapshot review = make_snapshot(ReviewingScreen{session, {}, std::nullopt, std::nullopt});
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
        (void)publish_state(*state, review);
    }
    ASSERT_TRUE(begin_operation(h.workflow, OperationKind::ListApexTests, false, false));
    ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
    h.settle();
    EXPECT_FALSE(workspace->removed());
    EXPECT_EQ(get_state(*h.workflow).snapshot, review); // back on the review, nothing running
    StateLock state(*h.workflow);
    EXPECT_EQ(state->comparison_session, session);
}

// A started deployment owns the comparison's workspace; one cancelled before its body started
// ends the comparison here, its workspace removed once, so that no screen or later request can
// reach a session whose files are gone.
TEST(OperationLifecycle, CancelledDeployEndsTheComparisonAndLeavesAStartedBodyItsWorkspace) {
    for (bool started : {true, false}) {
        WorkflowHarness h;
        auto comparison_ws = std::make_shared<FakeWorkspace>();
        auto running_ws = std::make_shared<FakeWorkspace>();
        auto comparison = make_session(1, comparison_ws);
        auto op = begin_operation(h.workflow, OperationKind::Deploy, false, false);
        ASSERT_TRUE(op);
        {
            StateLock state(*h.workflow);
            state->comparison_session = comparison;
            state->running_session = make_session(2, running_ws);
            state->target_fix_ledger = TargetFixLedger{};
            state->deploy_started = started;
            if (started) {
                // The body's package is with `sf`: the org may have it.
                (void)h.workflow->ports().progress->deployment_sent();
            }
            DeployingScreen deploying;
            deploying.session = comparison;
            (void)publish_state(*state, make_snapshot(std::move(deploying)));
        }
        ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
        h.settle();
        EXPECT_TRUE(running_ws->removed());
        {
            StateLock state(*h.workflow);
            EXPECT_EQ(state->comparison_session, nullptr) << started;
            EXPECT_FALSE(state->target_fix_ledger.has_value()) << started;
        }
        const SharedSnapshot shown = get_state(*h.workflow).snapshot;
        ASSERT_TRUE(as_error(shown)) << started;
        // Once the deploy started, sf may have handed it to the org, which goes on with it.
        EXPECT_EQ(as_error(shown)->message,
                  started ? std::string(kDeployCancelledText) : std::string("Operation cancelled."))
            << started;
        EXPECT_EQ(comparison_ws->attempts(), started ? 0 : 1) << started;
    }
}

// A runner whose one process runs until the operation is cancelled, as a `sf` that has the
// package does.
class HeldUntilCancelled final : public CommandRunner {
public:
    ProcessResult run_with_environment(std::span<const std::string>,
                                       const std::optional<std::filesystem::path>&,
                                       std::chrono::nanoseconds, const CancelCheck& cancel,
                                       std::span<const EnvironmentPair>) const override {
        started.set_value();
        while (!cancel.is_cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::unexpected(CliError(CliCancelled{"cancelled", true}));
    }
    mutable std::promise<void> started;
};

// The cancel warns that the deployment may still complete only while the deploy gateway has a
// job of the operation the org may hold: not when the package never reached `sf` (the deploy
// reported deploying it, then was cancelled while it prepared it), nor once the package's final
// answer was read and a later REST write was cut off, nor when no deployment ran at all. The log
// keeps the warning only when the screen shows it.
TEST(OperationLifecycle, ACancelSaysTheDeploymentMayCompleteOnlyWhileTheOrgMayHoldIt) {
    enum class Package { NeverStarted, WithSf, AnsweredThenRest, None };
    struct Case {
        const char* name;
        Package package;
        std::string_view screen;
    };
    const Case cases[] = {
        {"package never started", Package::NeverStarted, "Operation cancelled."},
        {"package with sf", Package::WithSf, kDeployCancelledText},
        {"package answered and a REST write cut off", Package::AnsweredThenRest,
         "Operation cancelled."},
        {"no deployment in the operation", Package::None, "Operation cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowHarness h;
        auto op = begin_operation(h.workflow, OperationKind::Deploy, false, false);
        ASSERT_TRUE(op);
        {
            StateLock state(*h.workflow);
            state->deploy_started = true;
        }
        const auto check = cancellation_for(*h.workflow, op->operation_id);
        ProgressReporter& progress = *h.workflow->ports().progress;
        const DeployComponents components{{"ApexClass", "Svc"}};
        std::thread deploying;
        if (c.package != Package::None) {
            report_progress(progress, ProgressStage::DeployingPackage);
        }
        if (c.package == Package::WithSf) {
            auto runner = std::make_shared<HeldUntilCancelled>();
            auto started = runner->started.get_future();
            deploying = std::thread([&h, runner, &check, &components] {
                DeployRequestSettings settings(
                    std::make_shared<CliGateway>("sf", runner, nullptr, nullptr), {},
                    h.workflow->ports().progress);
                auto answer =
                    settings.deploy_metadata("/p/force-app", "/p", "prod", components, *check);
                EXPECT_TRUE(!answer && answer.error().cut_off_by_cancel);
            });
            started.wait();
        } else if (c.package == Package::AnsweredThenRest) {
            auto runner = std::make_shared<testing::QueuedRunner>();
            runner->then(nlohmann::json{{"status", 0},
                                        {"result",
                                         {{"done", true},
                                          {"id", "0Af000000000001AAA"},
                                          {"status", "Succeeded"},
                                          {"success", true}}}}
                             .dump());
            DeployRequestSettings settings(
                std::make_shared<CliGateway>("sf", runner, nullptr, nullptr), {},
                h.workflow->ports().progress);
            ASSERT_TRUE(settings.deploy_metadata("/p/force-app", "/p", "prod", components, *check));
        }
        if (c.package == Package::AnsweredThenRest || c.package == Package::None) {
            report_progress(progress, ProgressStage::DeployingRecords);
        }
        ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
        if (deploying.joinable()) {
            deploying.join();
        }
        h.settle();
        const SharedSnapshot shown = get_state(*h.workflow).snapshot;
        ASSERT_TRUE(as_error(shown));
        EXPECT_EQ(as_error(shown)->message, c.screen);
        bool logged = false;
        for (const std::string& line : h.sink->lines()) {
            const auto record = nlohmann::json::parse(line);
            logged = logged || (record.value("event", "") == "failure" &&
                                record.value("message", "") == kDeployCancelledText);
        }
        EXPECT_EQ(logged, c.package == Package::WithSf);
    }
}

// A real child that ignores SIGTERM, as a CLI busy in an org may: the runner ends it only by
// SIGKILL after its grace. Returns once the child runs (its marker file exists).
std::thread hold_cli_call(const CancelCheck& check, const std::filesystem::path& marker) {
    std::thread call([&check, marker] {
        const std::vector<std::string> command{
            "/bin/sh", "-c", "trap '' TERM; : > \"$0\"; sleep 30", marker.string()};
        const ProcessResult result =
            ProcessRunner().run(command, std::nullopt, std::chrono::seconds(60), check);
        EXPECT_FALSE(result);
    });
    while (!std::filesystem::exists(marker)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return call;
}

// A cancel is told only once no CLI call of the operation runs: until then the operation shows
// as running under its own id, a second cancel changes nothing, nothing else begins and the
// workspace the call may still write into stays; closing meanwhile ends it at once and removes
// the workspace, and the late end publishes nothing.
TEST(OperationLifecycle, ACancelIsToldOnceItsCliCallHasEnded) {
    const platform::ScratchFolder scratch;
    const std::filesystem::path& folder = scratch.path();
    for (const bool close_in_window : {false, true}) {
        SCOPED_TRACE(close_in_window ? "closed meanwhile" : "left to end");
        WorkflowHarness h;
        auto op = begin_operation(h.workflow, OperationKind::Compare, true, false);
        ASSERT_TRUE(op);
        auto workspace = std::make_shared<FakeWorkspace>();
        {
            StateLock state(*h.workflow);
            state->running_session = make_session(1, workspace);
        }
        const auto before = get_state(*h.workflow);
        const auto check = cancellation_for(*h.workflow, op->operation_id);
        const auto marker = folder / (close_in_window ? "closed" : "open");
        std::thread call = hold_cli_call(*check, marker);

        ASSERT_TRUE(cancel_operation(h.workflow, op->operation_id));
        EXPECT_TRUE(check->is_cancelled());
        const auto during = get_state(*h.workflow);
        EXPECT_EQ(during.operation_name, std::optional<std::string_view>("compare"));
        EXPECT_EQ(during.operation_id, op->operation_id);
        EXPECT_EQ(during.snapshot, before.snapshot);
        EXPECT_EQ(workspace->attempts(), 0);
        if (close_in_window) {
            close_workflow(h.workflow);
            EXPECT_FALSE(get_state(*h.workflow).operation_name);
            EXPECT_EQ(workspace->attempts(), 1);
            call.join();
            h.settle();
            EXPECT_EQ(get_state(*h.workflow).snapshot, before.snapshot);
            EXPECT_EQ(workspace->attempts(), 1);
            continue;
        }
        EXPECT_FALSE(begin_operation(h.workflow, OperationKind::Compare, true, false));
        EXPECT_FALSE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
        EXPECT_TRUE(cancel_operation(h.workflow, std::nullopt));
        EXPECT_TRUE(cancel_operation(h.workflow, op->operation_id));
        EXPECT_FALSE(cancel_operation(h.workflow, op->operation_id + 1));
        for (const Delivery& delivery : h.listener->deliveries()) {
            EXPECT_FALSE(as_error(delivery.snapshot)); // nothing says cancelled yet
        }

        call.join();
        const Delivery told = h.listener->wait_for(
            [](const Delivery& delivery) { return as_error(delivery.snapshot) != nullptr; });
        EXPECT_EQ(as_error(told.snapshot)->message, "Operation cancelled.");
        EXPECT_FALSE(told.operation_name);
        EXPECT_EQ(told.operation_id, op->operation_id + 1);
        const auto after = get_state(*h.workflow);
        EXPECT_FALSE(after.operation_name);
        EXPECT_EQ(after.operation_id, op->operation_id + 1);
        EXPECT_EQ(after.snapshot, told.snapshot);
        const auto events = h.log_events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "operationCancelled"), 1);
        h.settle();
        EXPECT_EQ(workspace->attempts(), 1);
        EXPECT_TRUE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
    }
}

// A call whose processes outlive the forced stop's bound, as killed processes a loaded machine has
// not yet run to their end: the operation stays the running one until its group is empty, the UI
// dispatcher goes on meanwhile, and past the bound the screen names what still runs, the ids of
// its processes included, instead of saying cancelled. The call is a registration held as the
// runner holds one, over a real process standing for its group.
TEST(OperationLifecycle, ACallThatOutlivesTheBoundKeepsTheCancelOpenAndIsNamed) {
    WorkflowHarness h(std::chrono::milliseconds(50));
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    const auto check = cancellation_for(*h.workflow, op->operation_id);
    std::optional<RunRegistration> call = RunRegistration::enter(*check, "sf org list");
    ASSERT_TRUE(call);
    platform::SpawnRequest request;
    request.argv = {"sleep", "30"};
    auto group = platform::spawn_process(request);
    ASSERT_TRUE(group);
    call->set_group(group->pid());

    ASSERT_TRUE(cancel_operation(h.workflow, op->operation_id));
    const std::string named = std::string(kCancelStillRunningText) + "sf org list (process " +
                              std::to_string(group->pid()) + ").";
    const Delivery shown = h.listener->wait_for(
        [](const Delivery& delivery) { return as_error(delivery.snapshot) != nullptr; });
    EXPECT_EQ(as_error(shown.snapshot)->message, named);
    EXPECT_EQ(shown.operation_name, std::optional<std::string_view>("loadOrgs"));
    EXPECT_EQ(shown.operation_id, op->operation_id);
    WorkflowHarness::flush(*h.ui); // the dispatcher answers while the cancel waits
    const auto during = get_state(*h.workflow);
    EXPECT_EQ(during.operation_name, std::optional<std::string_view>("loadOrgs"));
    EXPECT_EQ(during.operation_id, op->operation_id);
    EXPECT_FALSE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // several bounds pass
    EXPECT_EQ(get_state(*h.workflow).operation_name, std::optional<std::string_view>("loadOrgs"));

    group->signal_group(platform::GroupSignal::Kill);
    ASSERT_TRUE(group->wait_for_exit(std::chrono::seconds(10)).value_or(false));
    (void)group->reap_group();
    call.reset(); // the group has ended: the run leaves
    const Delivery told = h.listener->wait_for([](const Delivery& delivery) {
        return as_error(delivery.snapshot) != nullptr &&
               as_error(delivery.snapshot)->message == kOperationCancelledText;
    });
    EXPECT_FALSE(told.operation_name);
    EXPECT_EQ(told.operation_id, op->operation_id + 1);
    EXPECT_TRUE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
}

TEST(OperationLifecycle, NothingBeginsWhileADeploymentRuns) {
    for (OperationKind running : {OperationKind::Deploy, OperationKind::QuickDeploy}) {
        WorkflowHarness h;
        auto deploy = begin_operation(h.workflow, running, false, false);
        ASSERT_TRUE(deploy);
        auto check = cancellation_for(*h.workflow, deploy->operation_id);
        EXPECT_FALSE(begin_operation(h.workflow, OperationKind::LoadComponents, true, false));
        EXPECT_FALSE(begin_operation(h.workflow, OperationKind::Compare, true, false));
        EXPECT_FALSE(check->is_cancelled());
        EXPECT_EQ(get_state(*h.workflow).operation_id, deploy->operation_id);
        // An explicit cancel stops it; then operations begin again.
        EXPECT_TRUE(cancel_operation(h.workflow, deploy->operation_id));
        EXPECT_TRUE(check->is_cancelled());
        EXPECT_TRUE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
    }
}

TEST(OperationLifecycle, CancellationChecksConsultTheExtraSource) {
    struct Flag final : CancelCheck {
        bool is_cancelled() const override { return raised.load(); }
        std::atomic<bool> raised{false};
    };
    auto flag = std::make_shared<Flag>();
    auto ui = start_worker();
    auto background = start_worker();
    // The host's check comes only through the port; the builder has no setter for it, so the
    // ports are filled by hand here.
    WorkflowPorts ports;
    ports.app_service = std::make_shared<testing::FakeAppService>();
    ports.background_executor = background;
    ports.ui_dispatcher = ui;
    ports.cleanup_executor = background;
    ports.secondary_executor = background;
    ports.fallback_spawner = new_thread_fallback_spawner();
    ports.extra_cancellation = [flag] { return std::shared_ptr<const CancelCheck>(flag); };
    ports.ui_thread_check = [] { return false; };
    ports.progress = new_progress_reporter();
    ports.session_log = new_disabled_session_logger();
    ports.cli_cache = new_cli_result_cache();
    ports.endpoint_memory = std::make_shared<NoEndpointMemory>();
    auto workflow = std::make_shared<Workflow>(std::move(ports));
    auto op = begin_operation(workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    auto check = cancellation_for(*workflow, op->operation_id);
    EXPECT_FALSE(check->is_cancelled());
    flag->raised = true;
    EXPECT_TRUE(check->is_cancelled());
    close_workflow(workflow);
    stop_worker(*background);
    stop_worker(*ui);
}

TEST(OperationLifecycle, StartStepRunsOnlyWhileCurrent) {
    WorkflowHarness h;
    // Without clean-ups: at once on the calling thread.
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    bool ran = false;
    start_after_cleanups(h.workflow, *op, [&ran] { ran = true; });
    EXPECT_TRUE(ran);

    // With clean-ups, superseded while the clean-up job waited: workspaces go, the step does not.
    auto workspace = std::make_shared<FakeWorkspace>();
    {
        StateLock state(*h.workflow);
        state->comparison_session = make_session(3, workspace);
    }
    testing::Gate gate;
    gate.hold(*h.cleanup);
    auto ending = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(ending);
    ASSERT_EQ(ending->cleanups.size(), 1U);
    std::atomic<bool> started{false};
    start_after_cleanups(h.workflow, *ending, [&started] { started = true; });
    ASSERT_TRUE(begin_operation(h.workflow, OperationKind::LoadOrgs, true, false));
    gate.release();
    h.settle();
    EXPECT_TRUE(workspace->removed());
    EXPECT_FALSE(started.load());
}

TEST(OperationLifecycle, StaleOperationOnlyWhileItsSessionIsUnderReview) {
    WorkflowHarness h;
    auto session = make_session(1, std::make_shared<FakeWorkspace>());
    auto op = begin_operation(h.workflow, OperationKind::CheckTargetHealth, false, false);
    ASSERT_TRUE(op);
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
    }
    EXPECT_FALSE(is_stale_operation(*h.workflow, op->operation_id, session)); // current
    ASSERT_TRUE(begin_operation(h.workflow, OperationKind::CheckTargetHealth, false, false));
    EXPECT_TRUE(is_stale_operation(*h.workflow, op->operation_id, session));
    EXPECT_FALSE(is_stale_operation(*h.workflow, op->operation_id,
                                    make_session(1, std::make_shared<FakeWorkspace>())));
}

TEST(OperationLifecycle, LogRecordsFollowTheOperation) {
    WorkflowHarness h;
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    post_success(h.workflow, op->operation_id, "done");
    h.settle();
    ASSERT_TRUE(begin_operation(h.workflow, OperationKind::Compare, true, false));
    ASSERT_TRUE(cancel_operation(h.workflow, std::nullopt));
    EXPECT_EQ(h.log_events(), (std::vector<std::string>{"operationStarted", "operationFinished",
                                                        "operationStarted", "operationCancelled"}));
}

} // namespace
} // namespace wrenfold

namespace wrenfold {
namespace {

class CountingSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex);
        ids.push_back(event.operation_id);
    }
    std::mutex mutex;
    std::vector<std::uint64_t> ids;
};

TEST(OperationProgress, FollowsTheCurrentOperation) {
    auto sink = std::make_shared<CountingSink>();
    auto ui = start_worker();
    auto background = start_worker();
    auto progress = new_progress_reporter(sink);
    auto workflow =
        build_workflow(WorkflowBuilder(std::make_shared<testing::FakeAppService>(), background, ui)
                           .with_progress(progress));
    report_progress(*progress, ProgressStage::ListingOrgs); // before any operation: dropped
    auto first = begin_operation(workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(first);
    report_progress(*progress, ProgressStage::ListingOrgs);
    auto second = begin_operation(workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(second);
    // The superseded body's reports carry the newer id until it stops.
    report_progress(*progress, ProgressStage::ListingOrgs);
    ASSERT_TRUE(workflow->cancel(second->operation_id));
    report_progress(*progress, ProgressStage::ListingOrgs); // after the cancel: dropped
    EXPECT_EQ(sink->ids, (std::vector<std::uint64_t>{first->operation_id, second->operation_id}));
    EXPECT_EQ(workflow->get_state().operation_id, second->operation_id + 1);
    close_workflow(workflow);
    stop_worker(*background);
    stop_worker(*ui);
}

} // namespace
} // namespace wrenfold
