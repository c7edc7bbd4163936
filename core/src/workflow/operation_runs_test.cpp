/*
 * Drives operation bodies and completions through real worker threads. A harness builds a workflow
 * over a scripted application service, recording side-selection steps, an in-memory JSON log sink
 * and an endpoint memory, then flushes the background, cleanup and UI workers until queued jobs
 * settle. Scripted answers can block on a shared future, so a test can cancel, begin another
 * operation or close the workflow while a body is still inside a service call. Assertions read the
 * published snapshot, the state under `StateLock`, the recorded step calls, and the "event" and
 * "op" fields of the log lines.
 */
#include "workflow/operation_runs.h"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/workflow_harness.h"
#include "workflow/deploy_runs.h"
#include "workflow/imports.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/org_loading.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::FakeWorkspace;
using testing::RecordingListener;

// A nullary callable returning the service result, so each test can swap in the reply, an error, a
// throw or a blocking wait for one service method.
template <class T> using Answer = std::function<AppResult<T>()>;

// An application service whose answers the test chooses; each call may block until released.
class ScriptedAppService final : public testing::FakeAppService {
public:
    // By default every listing is empty and every deploy returns an empty outcome; compare is the
    // exception and fails as cancelled, so a test that compares must script it.
    Answer<std::vector<OrgSummary>> orgs = [] { return std::vector<OrgSummary>{}; };
    std::function<AppResult<ComponentListing>(MetadataType)> listing = [](MetadataType) {
        return ComponentListing{};
    };
    Answer<SessionRef> compare = [] { return std::unexpected(cancelled_error()); };
    Answer<DeployOutcome> deployed = [] { return DeployOutcome{}; };
    Answer<DeployOutcome> quick = [] { return DeployOutcome{}; };
    Answer<std::vector<PermissionContainerCandidate>> containers = [] {
        return std::vector<PermissionContainerCandidate>{};
    };
    Answer<std::vector<std::string>> tests = [] { return std::vector<std::string>{}; };
    // Tests spin on this count to learn that the body has entered `deploy`, so a cancel lands
    // while the call is in progress.
    std::atomic<int> deploy_calls{0};
    // Holds the address of the cancel check passed to the running `deploy` call; it is only read
    // from inside that call's own answer, while the referenced object is still alive.
    std::atomic<const CancelCheck*> deploy_cancel{nullptr};

    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override { return orgs(); }
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType type,
                                                     const CancelCheck&) override {
        return listing(type);
    }
    AppResult<SessionRef> compare_components(const CompareRequest&, const CancelCheck&) override {
        return compare();
    }
    AppResult<std::vector<TestClassCandidate>> list_test_classes(ComparisonSession&,
                                                                 const std::set<ComponentKey>&,
                                                                 const CancelCheck&) override {
        return testing::detected_test_classes(tests());
    }
    AppResult<DeployOutcome> quick_deploy(std::string_view, std::string_view,
                                          const CancelCheck&) override {
        return quick();
    }
    AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession&, const std::set<ComponentKey>&,
                              const CancelCheck&) override {
        return containers();
    }
    AppResult<DeployOutcome> deploy(ComparisonSession&, const std::set<ComponentKey>&, FlsMode,
                                    const std::optional<std::set<ContainerChoice>>&, DeployMode,
                                    const std::optional<std::vector<std::string>>&,
                                    const CancelCheck& cancel) override {
        // The pointer is stored before the count is incremented, so a thread that sees a nonzero
        // count also sees the pointer.
        deploy_cancel = &cancel;
        ++deploy_calls;
        return deployed();
    }
    std::string sanitize_text(std::string_view text) const override {
        std::string out(text);
        // Only the first "secret=" is found, and everything after it is replaced: "broken
        // secret=hunter2" becomes "broken secret=[REDACTED]", because at + 7 skips the seven
        // characters of "secret=".
        const std::size_t at = out.find("secret=");
        if (at != std::string::npos) {
            out.replace(at + 7, std::string::npos, "[REDACTED]");
        }
        return out;
    }
};

// Returns whatever pair the test put in `remembered` and appends each save, so a test can count
// the saves and compare what was written; every save reports success.
class RecordingMemory final : public EndpointMemory {
public:
    RememberedEndpoints remembered;
    std::vector<RememberedEndpoints> saved;
    RememberedEndpoints load() override { return remembered; }
    bool save(const RememberedEndpoints& endpoints) override {
        saved.push_back(endpoints);
        return true;
    }
};

// Records the request-side steps the follow-ups call; selections are applied to the state.
class RecordingSteps final : public SideSelectionSteps {
public:
    // Each entry has the form "source <alias>", "target <alias>", "record field check" or
    // "reconcile", in call order.
    std::vector<std::string> calls;
    void select_source_side(const SharedWorkflow& workflow, const OrgSummary& org,
                            std::optional<std::uint64_t> expected) override {
        StateLock state(*workflow);
        // An absent expected id, or one that is no longer current, records nothing and leaves the
        // side unchanged, which mirrors the guard on stale selection requests.
        if (expected && *expected == state->operation_id) {
            calls.push_back("source " + org.alias);
            state->source = SideSelection{org};
        }
    }
    void select_target_side(const SharedWorkflow& workflow, const OrgSummary& org,
                            std::optional<std::uint64_t> expected) override {
        StateLock state(*workflow);
        if (expected && *expected == state->operation_id) {
            calls.push_back("target " + org.alias);
            state->target = SideSelection{org};
        }
    }
    // Only recorded; the check itself is never started, so these tests see no work from it.
    void start_record_field_check(const SharedWorkflow&) override {
        calls.push_back("record field check");
    }
    void reconcile_selection_with_listing(WorkflowState&, MetadataType,
                                          const std::vector<ComponentSummary>&, bool) override {
        calls.push_back("reconcile");
    }
};

OrgSummary operation_runs_org(std::string alias, std::string username, std::string id) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(id);
    return entry;
}

// Members are initialised in declaration order before the constructor body runs, so
// `build_workflow` receives every worker, the logger and the memory already created.
struct OperationRunsHarness {
    OperationRunsHarness() {
        // The UI thread check reports true only on the `ui` worker's thread, which is where posted
        // completions run.
        workflow =
            build_workflow(WorkflowBuilder(app, background, ui)
                               .with_cleanup_executor(cleanup)
                               .with_secondary_executor(secondary)
                               .with_ui_thread_check([ui = ui] { return is_worker_thread(*ui); })
                               .with_session_log(logger)
                               .with_endpoint_memory(memory));
        // Listener deliveries are recorded from construction on, so a test can count every state
        // change.
        lock_state_listeners(*workflow, listener);
    }
    ~OperationRunsHarness() {
        // The workflow is closed before the four workers are stopped.
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }
    // One pass is not enough, because a job on one worker can post further work to another (a body
    // posts its completion to the UI worker, and a completion may queue a cleanup); six rounds of
    // background, cleanup and UI flushes cover those chains. The secondary worker is not flushed
    // here.
    void settle() {
        for (int round = 0; round < 6; ++round) {
            testing::WorkflowHarness::flush(*background);
            testing::WorkflowHarness::flush(*cleanup);
            testing::WorkflowHarness::flush(*ui);
        }
    }
    SharedSnapshot screen() { return get_state(*workflow).snapshot; }
    // Each sink line is parsed as JSON, and a record without an "event" field yields an empty
    // string.
    std::vector<std::string> log_events() const {
        std::vector<std::string> events;
        for (const std::string& line : sink->lines()) {
            events.push_back(nlohmann::json::parse(line).value("event", ""));
        }
        return events;
    }
    // Begins an operation with both flags false and returns its id; each call supersedes the
    // operation begun before it, which the tests that begin twice rely on.
    std::uint64_t begin(OperationKind kind) {
        auto context = begin_operation(workflow, kind, false, false);
        EXPECT_TRUE(context);
        return context->operation_id;
    }
    // An accepted job leaves `execute` returning an empty optional, hence EXPECT_FALSE on
    // has_value; `list_after` tells the body whether a component listing follows the org reload.
    void run_load_orgs(bool list_after) {
        const std::uint64_t id = begin(OperationKind::LoadOrgs);
        EXPECT_FALSE(background
                         ->execute([this, id, list_after] {
                             load_orgs_body(workflow, id, list_after, steps);
                         })
                         .has_value());
        settle();
    }

    std::shared_ptr<ScriptedAppService> app = std::make_shared<ScriptedAppService>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionLogger> logger = new_session_logger(sink, LogLevel::Standard);
    std::shared_ptr<RecordingMemory> memory = std::make_shared<RecordingMemory>();
    std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    SharedWorkflow workflow;
};

// std::get throws when the snapshot holds another screen kind, which fails the calling test.
const SelectingScreen& selecting(const SharedSnapshot& snapshot) {
    return std::get<SelectingScreen>(snapshot->screen);
}

const ErrorScreen& operation_runs_error_of(const SharedSnapshot& snapshot) {
    return std::get<ErrorScreen>(snapshot->screen);
}

// The refreshed "dev" entry differs from the chosen one only in the letter case of its username
// and org id and is still matched, while "prod" now belongs to another username and is dropped
// from the target.
TEST(OrgLoading, ReloadReResolvesSidesListsTheSourceAndStartsTheCheck) {
    OperationRunsHarness h;
    {
        StateLock state(*h.workflow);
        state->source = SideSelection{operation_runs_org("dev", "a@x.com", "00D1")};
        state->target = SideSelection{operation_runs_org("prod", "p@x.com", "00D2")};
        state->current_type = MetadataType::ApexClass;
    }
    OrgSummary refreshed = operation_runs_org("dev", "A@X.com", "00d1");
    refreshed.instance_url = "https://dev.example";
    // The lambda captures `refreshed` by reference, so the instance URL set just above is included
    // in the list it returns.
    h.app->orgs = [&] {
        return std::vector<OrgSummary>{refreshed,
                                       operation_runs_org("prod", "other@x.com", "00D2")};
    };
    h.app->listing = [](MetadataType type) -> AppResult<ComponentListing> {
        EXPECT_EQ(type, MetadataType::ApexClass);
        return ComponentListing{{{"Hello", "Hello"}}, {}};
    };
    h.run_load_orgs(true);

    const SelectingScreen& screen = selecting(h.screen());
    ASSERT_TRUE(screen.source);
    EXPECT_EQ(screen.source->as_org(), refreshed); // refreshed from the new list
    EXPECT_FALSE(screen.target);                   // another user under that alias now
    ASSERT_EQ(screen.components.size(), 1U);
    EXPECT_EQ(screen.components[0].api_name, "Hello");
    EXPECT_FALSE(screen.error_message);
    // No "source" or "target" call appears: the sides were resolved from the existing choices
    // rather than reselected through the steps.
    EXPECT_EQ(h.steps->calls, (std::vector<std::string>{"record field check", "reconcile"}));
    // A source was chosen, so the memory is not applied, now or later.
    StateLock state(*h.workflow);
    EXPECT_TRUE(state->endpoints_restored);
    EXPECT_EQ(state->running_kind, OperationKind::None);
    // The operation publishes at least three states, one of them the LoadingComponents screen
    // shown while the listing runs.
    EXPECT_TRUE(h.listener->deliveries().size() >= 3U);
    bool saw_loading = false;
    for (const auto& d : h.listener->deliveries()) {
        saw_loading |= d.snapshot->kind() == SnapshotKind::LoadingComponents;
    }
    EXPECT_TRUE(saw_loading);
}

// The remembered pair is {"dev", "prod"}; the expected calls show the target applied before the
// source, and both before the record field check.
TEST(OrgLoading, RememberedEndpointsAreAppliedTargetFirstOnce) {
    OperationRunsHarness h;
    h.memory->remembered = {"dev", "prod"};
    h.app->orgs = [] {
        return std::vector<OrgSummary>{operation_runs_org("dev", "a", "1"),
                                       operation_runs_org("prod", "p", "2")};
    };
    h.run_load_orgs(false); // "workflow/newComparison": no listing
    EXPECT_EQ(h.steps->calls,
              (std::vector<std::string>{"target prod", "source dev", "record field check"}));

    // A second load does not apply the memory again.
    {
        StateLock state(*h.workflow);
        state->source.reset();
        state->target.reset();
    }
    h.steps->calls.clear();
    h.run_load_orgs(false);
    EXPECT_EQ(h.steps->calls, (std::vector<std::string>{"record field check"}));
}

// The chosen source "dev" is still listed, but with selection_incomplete set it is dropped, and
// the memory is saved once with empty endpoints in place of {"gone", none}.
TEST(OrgLoading, EmptyListAndDroppedSourceAreSavedToTheMemory) {
    OperationRunsHarness h;
    h.memory->remembered = {"gone", std::nullopt};
    {
        StateLock state(*h.workflow);
        state->source = SideSelection{operation_runs_org("dev", "a", "1")};
        state->selection_incomplete = true; // its listing failed earlier; nothing selected
    }
    h.app->orgs = [] { return std::vector<OrgSummary>{operation_runs_org("dev", "a", "1")}; };
    h.run_load_orgs(true);
    EXPECT_FALSE(selecting(h.screen()).source);
    ASSERT_EQ(h.memory->saved.size(), 1U);
    EXPECT_EQ(h.memory->saved[0], RememberedEndpoints{});

    // An empty org list leaves the selection screen showing kNoOrgsText as its error.
    h.app->orgs = [] { return std::vector<OrgSummary>{}; };
    h.run_load_orgs(true);
    EXPECT_EQ(selecting(h.screen()).error_message, std::string(kNoOrgsText));
}

// Three ways an operation stops being current while its body waits inside `load_orgs`: a cancel, a
// newer operation, or closing the workflow. After the body is released, nothing may change: the
// same snapshot, no new log lines, no new deliveries, and no orgs stored.
TEST(OperationRuns, LateCompletionsChangeNothing) {
    for (const std::string how : {"cancel", "newer operation", "close"}) {
        OperationRunsHarness h;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The answer captures `released` by reference, so the body stays blocked until
        // `release.set_value()` below.
        h.app->orgs = [&] {
            released.wait();
            return std::vector<OrgSummary>{operation_runs_org("dev", "a", "1")};
        };
        const std::uint64_t id = h.begin(OperationKind::LoadOrgs);
        ASSERT_FALSE(
            h.background->execute([&h, id] { load_orgs_body(h.workflow, id, true, h.steps); })
                .has_value());
        if (how == "cancel") {
            EXPECT_TRUE(cancel_operation(h.workflow, id));
        } else if (how == "newer operation") {
            h.begin(OperationKind::Back);
        } else {
            close_workflow(h.workflow);
        }
        // The body is still blocked on the background worker: settle the others only.
        for (int round = 0; round < 3; ++round) {
            testing::WorkflowHarness::flush(*h.cleanup);
            testing::WorkflowHarness::flush(*h.ui);
        }
        const SharedSnapshot before = h.screen();
        const std::size_t lines = h.sink->lines().size();
        const std::size_t deliveries = h.listener->deliveries().size();
        release.set_value();
        h.settle();
        EXPECT_EQ(h.screen(), before) << how;
        EXPECT_EQ(h.sink->lines().size(), lines) << how;
        EXPECT_EQ(h.listener->deliveries().size(), deliveries) << how;
        StateLock state(*h.workflow);
        EXPECT_TRUE(state->orgs.empty()) << how;
    }
}

// A body cut off by a newer request may still report its failure (its CLI call killed, say)
// once the newer operation has begun: the record names the operation the failure ended.
TEST(OperationRuns, AFailureReportedAfterANewerOperationBeganNamesItsOwnOperation) {
    OperationRunsHarness h;
    h.app->orgs = []() -> AppResult<std::vector<OrgSummary>> {
        return std::unexpected(make_app_error(ErrorKind::Cancelled, "sf org list was stopped"));
    };
    const std::uint64_t older = h.begin(OperationKind::CreateOrgAlias);
    const std::uint64_t newer = h.begin(OperationKind::LoadOrgs);
    ASSERT_NE(older, newer);
    create_org_alias_body(h.workflow, older, "fresh", "https://login", {}, OrgSide::Target,
                          h.steps);
    h.settle();
    std::vector<std::pair<std::string, std::uint64_t>> events;
    for (const std::string& line : h.sink->lines()) {
        const nlohmann::json record = nlohmann::json::parse(line);
        events.emplace_back(record["event"], record["op"]);
    }
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"operationStarted", older},
        {"operationFinished", older},
        {"operationStarted", newer},
        {"failure", older},
    };
    EXPECT_EQ(events, expected);
}

// The thrown Abort is turned into the operation's error by the abort guard, so the body still
// posts a completion: a generic headline, details passed through `sanitize_text`, and no operation
// left running.
TEST(OperationRuns, AbortInsideAServiceCallStillEndsTheOperation) {
    OperationRunsHarness h;
    h.app->orgs = []() -> AppResult<std::vector<OrgSummary>> {
        throw Abort("broken secret=hunter2");
    };
    h.run_load_orgs(true);
    const ErrorScreen& error = operation_runs_error_of(h.screen());
    EXPECT_EQ(error.message, "Salesforce operation failed.");
    EXPECT_EQ(error.details, "broken secret=[REDACTED]");
    StateLock state(*h.workflow);
    EXPECT_EQ(state->running_kind, OperationKind::None);
}

// Each block stops a worker before submitting, so its `execute` refuses the job and the operation
// fails with the text for that step.
TEST(OperationRuns, ExecutorRefusalTexts) {
    {
        OperationRunsHarness h;
        {
            StateLock state(*h.workflow);
            state->current_type = MetadataType::ApexClass;
        }
        // With the background worker stopped, the listing body is refused and fails with the plain
        // task-rejection text.
        stop_worker(*h.background);
        const auto id = begin_load_components(
            h.workflow, SideSelection{operation_runs_org("dev", "a", "1")}, h.steps);
        EXPECT_TRUE(id);
        h.settle();
        const ErrorScreen& error = operation_runs_error_of(h.screen());
        EXPECT_EQ(error.message, "Salesforce operation failed.");
        EXPECT_EQ(error.details, "Background executor rejected the task.");
    }
    {
        OperationRunsHarness h;
        stop_worker(*h.background);
        const std::uint64_t id = h.begin(OperationKind::QuickDeploy);
        // The trailing () runs the returned start job at once on the test thread.
        submit_quick_deploy_body(h.workflow, id, QuickDeployOffer{"0Af1", "prod"})();
        h.settle();
        EXPECT_EQ(operation_runs_error_of(h.screen()).details,
                  "Background executor rejected the quick deployment.");
    }
    {
        OperationRunsHarness h;
        auto workspace = std::make_shared<FakeWorkspace>();
        SessionRef session = std::make_shared<ComparisonSession>(1, workspace);
        stop_worker(*h.background);
        const std::uint64_t id = h.begin(OperationKind::Deploy);
        // A refused deploy body still has its workspace removed, and `deploy` is never called.
        continue_to_deploy(h.workflow, id, DeployChoices{.session = session})();
        h.settle();
        EXPECT_EQ(operation_runs_error_of(h.screen()).details,
                  "Background executor rejected the deployment.");
        EXPECT_TRUE(workspace->removed());
        EXPECT_EQ(h.app->deploy_calls.load(), 0);
    }
    {
        OperationRunsHarness h;
        // With the UI worker stopped, even the completion is refused, and the dispatcher failure
        // text becomes the error screen's headline.
        stop_worker(*h.ui);
        h.run_load_orgs(false);
        EXPECT_EQ(operation_runs_error_of(h.screen()).message,
                  "Could not publish workflow completion on the UI dispatcher.");
    }
}

// The current type is a record kind ("Product2"), so no listing is submitted:
// `begin_load_components` returns nothing, the screen stays on Selecting, and the log holds only a
// start and a finish.
TEST(OrgLoading, ListingOfARecordKindEndsAtOnce) {
    OperationRunsHarness h;
    {
        StateLock state(*h.workflow);
        state->current_type = *metadata_type_from_id("Product2");
    }
    EXPECT_FALSE(begin_load_components(
        h.workflow, SideSelection{operation_runs_org("dev", "a", "1")}, h.steps));
    h.settle();
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::Selecting);
    EXPECT_EQ(h.log_events(), (std::vector<std::string>{"operationStarted", "operationFinished"}));
}

// What a repository's listing left out is named on the selection screen beside the rest.
TEST(OrgLoading, TheFilesAListingLeftOutAreNamedBesideTheList) {
    OperationRunsHarness h;
    h.app->listing = [](MetadataType) -> AppResult<ComponentListing> {
        return ComponentListing{{{"Good", "Good"}},
                                {"The file a is not listed.", "The file b is not listed."}};
    };
    const SideSelection source{operation_runs_org("dev", "a", "1")};
    {
        StateLock state(*h.workflow);
        state->current_type = MetadataType::ApexClass;
        state->source = source;
    }
    ASSERT_TRUE(begin_load_components(h.workflow, source, h.steps));
    h.settle();
    const SelectingScreen& screen = selecting(h.screen());
    ASSERT_EQ(screen.components.size(), 1U);
    EXPECT_EQ(screen.components[0].api_name, "Good");
    EXPECT_EQ(screen.error_message,
              std::optional<std::string>("The file a is not listed.\nThe file b is not listed."));
}

// The source is replaced directly under the lock while the listing waits; once released, the "Old"
// listing is neither shown nor stored, and the operation still ends.
TEST(OrgLoading, ListingOfASourceNoLongerChosenIsDroppedAndTheOperationEnds) {
    OperationRunsHarness h;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    h.app->listing = [&](MetadataType) -> AppResult<ComponentListing> {
        released.wait();
        return ComponentListing{{{"Old", "Old"}}, {}};
    };
    {
        StateLock state(*h.workflow);
        state->current_type = MetadataType::ApexClass;
        state->source = SideSelection{operation_runs_org("dev", "a", "1")};
    }
    ASSERT_TRUE(begin_load_components(h.workflow,
                                      SideSelection{operation_runs_org("dev", "a", "1")}, h.steps));
    {
        StateLock state(*h.workflow);
        state->source =
            SideSelection{operation_runs_org("other", "b", "2")}; // changed without an operation
    }
    release.set_value();
    h.settle();
    const SelectingScreen& screen = selecting(h.screen());
    EXPECT_TRUE(screen.components.empty());
    StateLock state(*h.workflow);
    EXPECT_EQ(state->running_kind, OperationKind::None);
    EXPECT_TRUE(state->component_lists.empty());
}

// Builds an outcome with the given sanitized details and one ApexClass row named "A".
DeployOutcome outcome_with_details(std::string details) {
    DeployOutcome outcome;
    outcome.sanitized_details = std::move(details);
    outcome.rows.push_back(ComponentOutcomeRow{"A", MetadataType::ApexClass, "", {}, {}});
    return outcome;
}

// The workspace removal fails with "folder is busy", so the results details gain the health note
// first, then the deploy's own details, then the cleanup headline and its reason, each on its own
// line.
TEST(DeployRuns, ResultsSurviveAWorkspaceThatCannotBeRemoved) {
    OperationRunsHarness h;
    auto workspace = std::make_shared<FakeWorkspace>(1, "folder is busy");
    SessionRef session = std::make_shared<ComparisonSession>(7, workspace);
    h.app->deployed = [] { return outcome_with_details("deployed 1"); };
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
        state->pending_deploy = PendingDeploy{};
        state->pending_deploy->target_health_note = DeployedWithoutFixing{std::nullopt, 3};
    }
    const std::uint64_t id = h.begin(OperationKind::Deploy);
    submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                       std::nullopt, std::nullopt);
    h.settle();

    const auto& results = std::get<ResultsScreen>(h.screen()->screen);
    EXPECT_EQ(results.outcome.sanitized_details,
              "Target health check: deployed without fixing 3 findings.\ndeployed 1\n"
              "Temporary metadata cleanup failed.\nfolder is busy");
    const auto events = h.log_events();
    EXPECT_NE(std::find(events.begin(), events.end(), "deployOutcome"), events.end());
    StateLock state(*h.workflow);
    // The comparison session is released from the state, and the session whose workspace could not
    // be removed is kept pending for a later attempt.
    EXPECT_EQ(state->comparison_session, nullptr);
    ASSERT_EQ(state->pending_cleanups.size(), 1U); // tried again later
    EXPECT_EQ(state->pending_cleanups[0], session);
}

// Removing a large comparison's workspace takes long: the results are on screen before it starts,
// and it runs on the cleanup executor, not on the body's thread.
TEST(DeployRuns, ResultsAreShownBeforeTheWorkspaceIsRemoved) {
    OperationRunsHarness h;
    auto workspace = std::make_shared<FakeWorkspace>();
    SessionRef session = std::make_shared<ComparisonSession>(7, workspace);
    h.app->deployed = [] { return outcome_with_details("deployed 1"); };
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
    }
    testing::Gate gate;
    gate.hold(*h.cleanup);
    const std::uint64_t id = h.begin(OperationKind::Deploy);
    submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                       std::nullopt, std::nullopt);
    testing::WorkflowHarness::flush(*h.background);
    testing::WorkflowHarness::flush(*h.ui);

    ASSERT_EQ(h.screen()->kind(), SnapshotKind::Results);
    EXPECT_EQ(std::get<ResultsScreen>(h.screen()->screen).outcome.sanitized_details, "deployed 1");
    EXPECT_EQ(workspace->attempts(), 0);
    gate.release();
    h.settle();
    EXPECT_TRUE(workspace->removed());
    EXPECT_EQ(std::get<ResultsScreen>(h.screen()->screen).outcome.sanitized_details, "deployed 1");
    StateLock state(*h.workflow);
    // A removal that succeeds leaves nothing pending.
    EXPECT_TRUE(state->pending_cleanups.empty());
}

// A failed deploy's error details are its own message, then the removal failure, joined by a
// newline.
TEST(DeployRuns, FailedDeployShowsItsMessagesThenTheRemovalMessages) {
    OperationRunsHarness h;
    auto workspace = std::make_shared<FakeWorkspace>(1, "folder is busy");
    SessionRef session = std::make_shared<ComparisonSession>(7, workspace);
    h.app->deployed = []() -> AppResult<DeployOutcome> {
        return std::unexpected(make_app_error(ErrorKind::Operation, "deploy refused"));
    };
    const std::uint64_t id = h.begin(OperationKind::Deploy);
    submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                       std::nullopt, std::nullopt);
    h.settle();
    EXPECT_EQ(operation_runs_error_of(h.screen()).details, "deploy refused\nfolder is busy");
}

// The gate keeps the body from running until after the cancel, so the body finds its operation no
// longer current: it removes the workspace and never calls `deploy`.
TEST(DeployRuns, StaleDeployRemovesTheWorkspaceWithoutDeploying) {
    OperationRunsHarness h;
    auto workspace = std::make_shared<FakeWorkspace>();
    SessionRef session = std::make_shared<ComparisonSession>(7, workspace);
    testing::Gate gate;
    gate.hold(*h.background);
    const std::uint64_t id = h.begin(OperationKind::Deploy);
    submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                       std::nullopt, std::nullopt);
    EXPECT_TRUE(cancel_operation(h.workflow, id));
    gate.release();
    h.settle();
    EXPECT_EQ(h.app->deploy_calls.load(), 0);
    EXPECT_TRUE(workspace->removed());
}

// A cancel cannot take back what the deployment wrote into the target: when its body still ends
// with an outcome, the results replace the cancel's screen, headed by the cancel (by its warning
// while a deployment the cancel cut off may still complete), unless the user has moved on since
// (another operation, another screen); the log has them in every case.
TEST(DeployRuns, ADeploymentEndingAfterItsCancelShowsItsResultsWhileTheCancelIsShown) {
    enum class After { Nothing, OperationBegun, OtherScreen };
    struct Case {
        After after;
        bool unknown; // the outcome holds rows a deployment the cancel cut off may still change
    };
    for (const Case& c : {Case{After::Nothing, false}, Case{After::Nothing, true},
                          Case{After::OperationBegun, true}, Case{After::OtherScreen, false}}) {
        const After after = c.after;
        const bool unknown = c.unknown;
        SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(after), unknown));
        OperationRunsHarness h;
        SessionRef session =
            std::make_shared<ComparisonSession>(7, std::make_shared<FakeWorkspace>());
        {
            StateLock state(*h.workflow);
            state->comparison_session = session;
        }
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        h.app->deployed = [released, unknown] {
            released.wait();
            DeployOutcome outcome = outcome_with_details("deployed 1");
            outcome.may_still_complete = unknown;
            return outcome;
        };
        const std::uint64_t id = h.begin(OperationKind::Deploy);
        submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                           std::nullopt, std::nullopt);
        // Spins until the body is inside `deploy`, so the cancel below lands while the call is
        // blocked.
        while (h.app->deploy_calls.load() == 0) {
            std::this_thread::yield();
        }
        // The body's package is with `sf`: the org may have it.
        (void)h.workflow->ports().progress->deployment_sent();
        ASSERT_TRUE(cancel_operation(h.workflow, id));
        EXPECT_EQ(operation_runs_error_of(h.screen()).message, kDeployCancelledText);
        if (after == After::OperationBegun) {
            h.begin(OperationKind::Back);
        } else if (after == After::OtherScreen) {
            StateLock state(*h.workflow);
            (void)publish_state(*state, error_snapshot("another screen"));
        }
        const SharedSnapshot before = h.screen();
        release.set_value();
        h.settle();

        if (after == After::Nothing) {
            ASSERT_EQ(h.screen()->kind(), SnapshotKind::Results);
            // The results details start with the cancel text: kDeployCancelledText when the
            // outcome may still complete, otherwise "The deploy was cancelled.", then the deploy's
            // details.
            EXPECT_EQ(std::get<ResultsScreen>(h.screen()->screen).outcome.sanitized_details,
                      fmt::format("{}\ndeployed 1",
                                  unknown ? kDeployCancelledText : "The deploy was cancelled."));
        } else {
            EXPECT_EQ(h.screen(), before);
        }
        const auto events = h.log_events();
        EXPECT_NE(std::find(events.begin(), events.end(), "deployOutcome"), events.end());
    }
}

// A deployment into a git branch is only told to stop by a cancel: what it can stop ends at once,
// and once it writes into the user's own tree it runs to its commit. Nothing ends on screen while
// it runs; its own end is the one end state shown: the results naming the commit, with nothing
// saying cancelled, or the cancel.
TEST(DeployRuns, ACancelledDeploymentIntoABranchShowsItsOwnEnd) {
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "stopped");
        OperationRunsHarness h;
        SessionRef session =
            std::make_shared<ComparisonSession>(7, std::make_shared<FakeWorkspace>());
        RepositoryEndpoint repository;
        repository.path = "/repos/app";
        repository.branch.name = "main";
        session->target = SideSelection{repository};
        {
            StateLock state(*h.workflow);
            state->comparison_session = session;
        }
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ScriptedAppService* app = h.app.get();
        std::shared_ptr<SessionLogger> logger = h.logger;
        h.app->deployed = [released, app, committed, logger]() -> AppResult<DeployOutcome> {
            released.wait();
            EXPECT_TRUE(app->deploy_cancel.load()->is_cancelled());
            // The commit's git, run after the cancel, is still the operation's.
            CliCallRecord commit_run;
            commit_run.command = "git commit";
            log_cli_call(*logger, std::move(commit_run));
            if (!committed) {
                return std::unexpected(cancelled_error());
            }
            return outcome_with_details("Committed to app@main as 1234abc.");
        };
        const std::uint64_t id = h.begin(OperationKind::Deploy);
        submit_deploy_body(h.workflow, id, session, {}, FlsMode::None, DeployMode::BestEffort,
                           std::nullopt, std::nullopt);
        while (h.app->deploy_calls.load() == 0) {
            std::this_thread::yield();
        }
        const SharedSnapshot deploying = h.screen();
        ASSERT_TRUE(cancel_operation(h.workflow, id));
        EXPECT_EQ(h.screen(), deploying);
        EXPECT_EQ(get_state(*h.workflow).operation_id, id);
        release.set_value();
        h.settle();
        if (committed) {
            ASSERT_EQ(h.screen()->kind(), SnapshotKind::Results);
            EXPECT_EQ(std::get<ResultsScreen>(h.screen()->screen).outcome.sanitized_details,
                      "Committed to app@main as 1234abc.");
        } else {
            EXPECT_EQ(operation_runs_error_of(h.screen()).message, "Operation cancelled.");
        }
        // Whichever way the deployment ends, the operation name is cleared from the state.
        EXPECT_FALSE(get_state(*h.workflow).operation_name.has_value());
        // The log closes the operation once, at its real end: finished with its commit, or
        // cancelled when it stopped; the git it ran meanwhile is counted as its own.
        std::vector<std::string> ends;
        for (const std::string& line : h.sink->lines()) {
            const auto record = nlohmann::json::parse(line);
            const std::string event = record.value("event", "");
            if (event == "cli") {
                EXPECT_EQ(record.value("op", std::uint64_t{0}), id);
            } else if (event == "operationFinished" || event == "operationCancelled") {
                ends.push_back(event);
                EXPECT_EQ(record.value("cliCalls", std::uint64_t{0}), 1u);
            }
        }
        EXPECT_EQ(ends, (std::vector<std::string>{committed ? "operationFinished"
                                                            : "operationCancelled"}));
    }
}

// A quick deploy shows its results and, unlike a full deploy, keeps the comparison session in the
// state.
TEST(DeployRuns, QuickDeployShowsItsResultsAndKeepsTheComparison) {
    OperationRunsHarness h;
    SessionRef session = std::make_shared<ComparisonSession>(7, std::make_shared<FakeWorkspace>());
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
    }
    h.app->quick = [] { return outcome_with_details("quick"); };
    const std::uint64_t id = h.begin(OperationKind::QuickDeploy);
    submit_quick_deploy_body(h.workflow, id, QuickDeployOffer{"0Af1", "prod"})();
    h.settle();
    EXPECT_EQ(std::get<ResultsScreen>(h.screen()->screen).outcome.sanitized_details, "quick");
    StateLock state(*h.workflow);
    EXPECT_EQ(state->comparison_session, session);
}

// The session is handed over only when the operation is current and its completion reaches the UI
// worker; a cancel or a refused completion removes the workspace and leaves no running session,
// the latter also showing the dispatcher failure screen.
TEST(CompareBody, HandsTheSessionOverOrRemovesItsWorkspace) {
    struct Case {
        std::string name;
        bool cancel_first;
        bool stop_ui;
        bool handed_over;
    };
    for (const Case& c : std::vector<Case>{{"current", false, false, true},
                                           {"cancelled", true, false, false},
                                           {"refused completion", false, true, false}}) {
        OperationRunsHarness h;
        auto workspace = std::make_shared<FakeWorkspace>();
        h.app->compare = [&] { return std::make_shared<ComparisonSession>(3, workspace); };
        std::atomic<bool> completed{false};
        const std::uint64_t id = h.begin(OperationKind::Compare);
        if (c.cancel_first) {
            EXPECT_TRUE(cancel_operation(h.workflow, id));
        }
        if (c.stop_ui) {
            stop_worker(*h.ui);
        }
        compare_body(h.workflow, id, CompareRequest{},
                     [&](const SharedWorkflow&, SessionRef, std::uint64_t) { completed = true; });
        h.settle();
        EXPECT_EQ(completed.load(), c.handed_over) << c.name;
        EXPECT_EQ(workspace->removed(), !c.handed_over) << c.name;
        StateLock state(*h.workflow);
        EXPECT_EQ(state->running_session != nullptr, c.handed_over) << c.name;
        if (c.stop_ui) {
            EXPECT_EQ(operation_runs_error_of(state->snapshot).message,
                      "Could not publish workflow completion on the UI dispatcher.");
        }
    }
}

// Scenario containers missing from the target's candidates are reported by kind and name; the test
// candidates named in the scenario are preselected; and each screen carries the deploy and FLS
// modes from its choices.
TEST(DeployPreparation, ScreensCarryTheScenarioChoices) {
    OperationRunsHarness h;
    SessionRef session = std::make_shared<ComparisonSession>(7, std::make_shared<FakeWorkspace>());
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
        ScenarioChoices choices;
        choices.permission_containers =
            std::set<ContainerChoice>{{PermissionContainerKind::PermissionSet, "Present"},
                                      {PermissionContainerKind::PermissionSet, "Gone"},
                                      {PermissionContainerKind::Profile, "Sales"}};
        choices.apex_tests = std::vector<std::string>{"BTest"};
        choices.deploy_mode = DeployMode::ValidateOnly;
        state->scenario_choices = choices;
    }
    PermissionContainerCandidate present;
    present.api_name = "Present";
    h.app->containers = [&] { return std::vector<PermissionContainerCandidate>{present}; };
    std::uint64_t id = h.begin(OperationKind::MatchFls);
    continue_to_match_fls(h.workflow, id,
                          DeployChoices{.session = session, .fls_mode = FlsMode::Additive})();
    h.settle();
    const auto& fls = std::get<SelectingFlsContainersScreen>(h.screen()->screen);
    EXPECT_EQ(fls.scenario_unmatched_containers,
              (std::vector<std::string>{
                  "Permission Set 'Gone' from the scenario file was not found among the "
                  "target's containers and was skipped.",
                  "Profile 'Sales' from the scenario file was not found among the target's "
                  "containers and was skipped."}));
    EXPECT_EQ(fls.deploy_mode, DeployMode::ValidateOnly);
    EXPECT_EQ(fls.fls_mode, FlsMode::Additive);

    h.app->tests = [] { return std::vector<std::string>{"ATest", "BTest"}; };
    id = h.begin(OperationKind::ListApexTests);
    submit_list_apex_tests_body(h.workflow, id, DeployChoices{.session = session})();
    h.settle();
    const auto& tests = std::get<SelectingTestsScreen>(h.screen()->screen);
    ASSERT_EQ(tests.candidates.size(), 2U);
    // "ATest" is not in the scenario's apex_tests, so only "BTest" arrives preselected.
    EXPECT_FALSE(tests.candidates[0].preselected);
    EXPECT_TRUE(tests.candidates[1].preselected);

    id = h.begin(OperationKind::CheckTargetHealth);
    TargetHealthReport report;
    report.dependents = 4;
    // The completion is called directly on the test thread and the screen is read without
    // settling, so this completion publishes its screen synchronously.
    target_health_completion(
        h.workflow, id, report, {"refused"},
        DeployChoices{.session = session, .deploy_mode = DeployMode::AllOrNothing});
    const auto& health = std::get<TargetHealthScreen>(h.screen()->screen);
    EXPECT_EQ(health.dependents, 4U);
    EXPECT_EQ(health.fix_refusals, std::vector<std::string>{"refused"});
    EXPECT_EQ(health.deploy_mode, DeployMode::AllOrNothing);
}

// A failed permission step keeps the review: its text shows there, the workspace stays, and the
// user can deploy again in another mode or without permissions.
TEST(DeployPreparation, FailedMatchingKeepsTheReview) {
    OperationRunsHarness h;
    auto workspace = std::make_shared<FakeWorkspace>();
    SessionRef session = std::make_shared<ComparisonSession>(7, workspace);
    {
        StateLock state(*h.workflow);
        state->comparison_session = session;
    }
    // The reason of a failed listing shows below the headline (and secrets stay out of it).
    h.app->containers = []() -> AppResult<std::vector<PermissionContainerCandidate>> {
        return std::unexpected(make_app_error(
            ErrorKind::Operation, "Salesforce query returned an incomplete result (done: false). "
                                  "secret=abc"));
    };
    const std::uint64_t id = h.begin(OperationKind::MatchFls);
    continue_to_match_fls(h.workflow, id, DeployChoices{.session = session})();
    h.settle();
    const auto& review = std::get<ReviewingScreen>(h.screen()->screen);
    EXPECT_EQ(review.error_message,
              "Salesforce operation failed.\nSalesforce query returned an incomplete result "
              "(done: false). secret=[REDACTED]");
    EXPECT_EQ(review.session, session);
    EXPECT_FALSE(workspace->removed());
    StateLock state(*h.workflow);
    EXPECT_EQ(state->comparison_session, session);
    EXPECT_EQ(state->running_kind, OperationKind::None);
}

// The job runs on the test thread. The second workspace's removal fails, so pending {removed,
// stuck, removed} becomes {stuck}: both copies of the removed session go, the failed one stays.
TEST(OperationRuns, CleanupJobsKeepOnlyTheFailuresPending) {
    OperationRunsHarness h;
    auto good = std::make_shared<FakeWorkspace>();
    auto bad = std::make_shared<FakeWorkspace>(5);
    SessionRef removed = std::make_shared<ComparisonSession>(1, good);
    SessionRef stuck = std::make_shared<ComparisonSession>(2, bad);
    {
        StateLock state(*h.workflow);
        state->pending_cleanups = {removed, stuck, removed};
    }
    remove_workspaces_job(h.workflow, {removed, stuck})();
    StateLock state(*h.workflow);
    EXPECT_EQ(state->pending_cleanups, SessionList{stuck});
}

// The manifest names ApexClass, so the current type switches from Flow to it; "Kept" is selected
// and "Missing" is reported after the input warnings, the incomplete flag is cleared, and the
// scenario choices are stored.
TEST(SessionImport, ResolvesTheManifestAndAppliesTheScenario) {
    OperationRunsHarness h;
    {
        StateLock state(*h.workflow);
        state->source = SideSelection{operation_runs_org("dev", "a", "1")};
        state->current_type = MetadataType::Flow;
        state->selection_incomplete = true;
    }
    h.app->listing = [](MetadataType type) -> AppResult<ComponentListing> {
        EXPECT_EQ(type, MetadataType::ApexClass);
        return ComponentListing{{{"Kept", "Kept"}}, {}};
    };
    SessionImportInput input;
    input.comparison_manifest[MetadataType::ApexClass] = {"Kept", "Missing"};
    input.warnings = {"The target org alias 'x' from the session file is not configured locally "
                      "and was not applied."};
    input.choices.deploy_mode = DeployMode::ValidateOnly;
    const std::uint64_t id = h.begin(OperationKind::ImportSession);
    session_import_body(h.workflow, id, input);
    h.settle();

    const SelectingScreen& screen = selecting(h.screen());
    ASSERT_TRUE(screen.import_result);
    EXPECT_EQ(screen.import_result->imported, 1U);
    EXPECT_EQ(screen.import_result->warnings,
              (std::vector<std::string>{
                  input.warnings[0],
                  "Member 'Missing' of type Apex Classes was not found in the source org and "
                  "was skipped."}));
    EXPECT_EQ(screen.current_type, MetadataType::ApexClass);
    StateLock state(*h.workflow);
    EXPECT_EQ(state->selection.at(MetadataType::ApexClass), NameSet{"Kept"});
    EXPECT_FALSE(state->selection_incomplete);
    ASSERT_TRUE(state->scenario_choices);
    EXPECT_EQ(state->scenario_choices->deploy_mode, DeployMode::ValidateOnly);
}

// Without a source, an empty manifest adds no warnings and a non-empty one adds only
// kManifestNotAppliedText; with a source whose listing fails, the sanitized error shows on the
// selection screen and the selection stays marked incomplete.
TEST(SessionImport, WithoutASourceOnlyAManifestIsReportedAndFailuresStayOnSelection) {
    {
        OperationRunsHarness h;
        // Both imports run on one harness, one after the other.
        for (const bool with_manifest : {false, true}) {
            SessionImportInput input;
            if (with_manifest) {
                input.comparison_manifest[MetadataType::ApexClass] = {"A"};
            }
            const std::uint64_t id = h.begin(OperationKind::ImportSession);
            session_import_body(h.workflow, id, input);
            h.settle();
            const SelectingScreen& screen = selecting(h.screen());
            ASSERT_TRUE(screen.import_result);
            EXPECT_EQ(screen.import_result->warnings.empty(), !with_manifest);
            if (with_manifest) {
                EXPECT_EQ(screen.import_result->warnings[0], std::string(kManifestNotAppliedText));
            }
        }
    }
    {
        OperationRunsHarness h;
        {
            StateLock state(*h.workflow);
            state->source = SideSelection{operation_runs_org("dev", "a", "1")};
        }
        h.app->listing = [](MetadataType) -> AppResult<ComponentListing> {
            return std::unexpected(
                make_app_error(ErrorKind::Validation, "listing refused secret=abc"));
        };
        SessionImportInput input;
        input.comparison_manifest[MetadataType::ApexClass] = {"A"};
        const std::uint64_t id = h.begin(OperationKind::ImportSession);
        session_import_body(h.workflow, id, input);
        h.settle();
        EXPECT_EQ(selecting(h.screen()).error_message, "listing refused secret=[REDACTED]");
        StateLock state(*h.workflow);
        EXPECT_TRUE(state->selection_incomplete);
    }
}

// A new alias that the reloaded list holds exactly once is selected on the chosen side; an alias
// missing from the list or held twice selects nothing and names the side still to be chosen; a
// failed reload selects nothing; and org preparation ends on the selection screen with no
// operation running.
TEST(OrgOperations, AliasCreationSelectsTheNewOrgAndPreparationShowsItsReport) {
    OperationRunsHarness h;
    h.app->orgs = [] { return std::vector<OrgSummary>{operation_runs_org("fresh", "f", "9")}; };
    std::uint64_t id = h.begin(OperationKind::CreateOrgAlias);
    create_org_alias_body(h.workflow, id, "fresh", "https://login", {}, OrgSide::Target, h.steps);
    h.settle();
    EXPECT_EQ(h.steps->calls, std::vector<std::string>{"target fresh"});
    EXPECT_EQ(selecting(h.screen()).orgs.size(), 1U);

    // A login whose alias the new list lacks, or holds twice, selects nothing and says which
    // side is still to be chosen.
    const struct {
        OrgSide side;
        std::vector<OrgSummary> orgs;
        const char* message;
    } unmatched[] = {
        {OrgSide::Source,
         {operation_runs_org("else", "e", "1")},
         "Select a source org or git repository."},
        {OrgSide::Target,
         {operation_runs_org("else", "e", "1")},
         "Select a target org or git repository."},
        {OrgSide::Target,
         {operation_runs_org("fresh", "a", "1"), operation_runs_org("fresh", "b", "2")},
         "Select a target org or git repository."},
    };
    for (const auto& c : unmatched) {
        h.steps->calls.clear();
        // Each case's org list is captured by value, so the answer stays valid after the loop
        // moves on.
        h.app->orgs = [orgs = c.orgs] { return orgs; };
        id = h.begin(OperationKind::CreateOrgAlias);
        create_org_alias_body(h.workflow, id, "fresh", "https://login", {}, c.side, h.steps);
        h.settle();
        EXPECT_EQ(selecting(h.screen()).error_message, c.message);
        EXPECT_EQ(selecting(h.screen()).orgs.size(), c.orgs.size());
        EXPECT_TRUE(h.steps->calls.empty());
    }

    // A login that succeeds while the reload fails selects nothing.
    h.steps->calls.clear();
    h.app->orgs = []() -> AppResult<std::vector<OrgSummary>> {
        return std::unexpected(make_app_error(ErrorKind::Validation, "org list failed"));
    };
    id = h.begin(OperationKind::CreateOrgAlias);
    create_org_alias_body(h.workflow, id, "other", "https://login", {}, OrgSide::Source, h.steps);
    h.settle();
    EXPECT_EQ(selecting(h.screen()).error_message, "org list failed");
    EXPECT_TRUE(h.steps->calls.empty());

    id = h.begin(OperationKind::PrepareOrgs);
    org_preparation_body(h.workflow, id, "dev", "prod", false);
    h.settle();
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::Selecting);
    StateLock state(*h.workflow);
    EXPECT_EQ(state->running_kind, OperationKind::None);
}

} // namespace
} // namespace wrenfold
