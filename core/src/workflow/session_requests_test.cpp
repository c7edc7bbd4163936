/*
 * Tests the session export and import requests, and the texts for unmatched permission containers,
 * against a workflow built on fake workers and a fake listing service. Each test builds a
 * SessionRequestsHarness, which has an org source, a git target and four worker threads, and lets
 * the test publish screens, set the selection and export into a scratch folder. Export tests
 * publish a screen, call export_session and read the written scenario back. Import tests write a
 * scenario file, publish the selection screen, call import_session, then settle the workers before
 * checking the state and the shown screen. The harness destructor closes the workflow before it
 * stops the workers.
 */
#include "workflow/session_requests.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/scratch_folder.h"
#include "support/workflow_harness.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::FakeWorkspace;

// Lists the components the test names for every type.
class ListingService final : public testing::FakeAppService {
public:
    // Returned unchanged whatever side and type are asked for. Import tests fill it before
    // importing.
    std::vector<ComponentSummary> components;
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType,
                                                     const CancelCheck&) override {
        return ComponentListing{components, {}};
    }
};

OrgSummary session_requests_org(std::string alias) {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = entry.alias + "@example.com";
    entry.org_id = "00D" + entry.alias;
    return entry;
}

struct SessionRequestsHarness {
    SessionRequestsHarness() {
        // The lambda captures its own copy of the ui worker's shared pointer, so the check never
        // depends on the harness member.
        workflow =
            build_workflow(WorkflowBuilder(app, background, ui)
                               .with_cleanup_executor(cleanup)
                               .with_secondary_executor(secondary)
                               .with_ui_thread_check([ui = ui] { return is_worker_thread(*ui); }));
        // Registers the recording listener so that deliveries made during a test reach it.
        lock_state_listeners(*workflow, listener);
        StateLock state(*workflow);
        // "twin" appears twice, so an import that names it cannot pick a single org and reports it
        // instead.
        state->orgs = {session_requests_org("src"), session_requests_org("tgt"),
                       session_requests_org("twin"), session_requests_org("twin")};
        // The export tests expect exactly these endpoints in a scenario: org "src" as source, and
        // the repository at /repos/sales on branch main as target.
        state->source = SideSelection{session_requests_org("src")};
        RepositoryEndpoint repository;
        repository.path = "/repos/sales";
        repository.branch.name = "main";
        state->target = SideSelection{repository};
    }
    ~SessionRequestsHarness() {
        // The workflow is closed before the workers stop. After closing, publish_snapshot drops
        // new snapshots.
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }
    void settle() {
        // Each round flushes every worker once, so work that one worker posts to another, such as
        // a background step that then publishes for the UI worker, runs through. A chain longer
        // than four hops would be left queued.
        for (int round = 0; round < 4; ++round) {
            testing::WorkflowHarness::flush(*background);
            testing::WorkflowHarness::flush(*cleanup);
            testing::WorkflowHarness::flush(*ui);
            testing::WorkflowHarness::flush(*secondary);
        }
    }
    // publish_state only installs the snapshot and returns a change, and that change is discarded
    // here. The state's screen changes, but the listeners hear nothing.
    void show(SharedSnapshot snapshot) {
        StateLock state(*workflow);
        publish_state(*state, std::move(snapshot));
    }
    // Republishes the selection screen built from the current state, as it would appear after
    // loading.
    void show_selection() {
        StateLock state(*workflow);
        publish_state(*state, build_snapshot(*state));
    }
    // Tests compare the returned pointers, so any republication counts as a change even when the
    // content is equal.
    SharedSnapshot screen() {
        StateLock state(*workflow);
        return state->snapshot;
    }
    // Writes the state's selection directly and publishes nothing.
    void select(ComponentSelection selection) {
        StateLock state(*workflow);
        state->selection = to_name_selection(selection);
    }
    // On a failed write or read this records non-fatal failures and returns a default scenario, so
    // the calling test goes on to report its own expectations.
    SessionScenario exported(const SessionExportRequest& request) {
        const auto written = workflow->export_session(request);
        EXPECT_TRUE(written) << written.error();
        auto scenario = read_session_scenario_file(request.path);
        EXPECT_TRUE(scenario) << scenario.error().text();
        return scenario.value_or(SessionScenario{});
    }

    // Members are initialised in declaration order before the constructor body runs, so the
    // service, the workers and the listener all exist when the body builds the workflow.
    std::shared_ptr<ListingService> app = std::make_shared<ListingService>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    std::shared_ptr<testing::RecordingListener> listener =
        std::make_shared<testing::RecordingListener>();
    SharedWorkflow workflow;
    platform::ScratchFolder folder;
};

// The key and the selection name the same component. Scenarios store the key in deploy choices and
// the selection in the manifest.
const ComponentKey kSessionRequestsClass{MetadataType::ApexClass, "Billing"};
const ComponentSelection kClasses{{MetadataType::ApexClass, {"Billing"}}};

// A comparison session with a single deployable update row for the Billing class. It backs the
// review screens in these tests.
SessionRef session_with_class() {
    ComparisonRow row;
    row.component = RowDocument::for_key(kSessionRequestsClass);
    row.change = RowChange::Update;
    row.deployable = true;
    return std::make_shared<ComparisonSession>(7, std::make_shared<FakeWorkspace>(),
                                               std::vector<ComparisonRow>{row});
}

// Only the path is set. The current selection, the chosen components, the tests and the containers
// stay at their defaults.
SessionExportRequest export_to(const std::filesystem::path& path) {
    SessionExportRequest request;
    request.path = path.string();
    return request;
}

// Every busy or failed screen refuses with its own sentence. One path is reused for all cases, so
// the single exists check afterwards shows that no case wrote anything.
TEST(ExportSession, RefusedWhileLoadingRunningDecidingOrFailed) {
    SessionRequestsHarness h;
    h.select(kClasses);
    struct Case {
        SnapshotScreen screen;
        std::string text;
    };
    const std::string loading =
        "The session cannot be exported while the screen is still loading. Wait for it to finish.";
    const std::string deploying = "The session cannot be exported while a deployment is running. "
                                  "Wait for the results screen.";
    const Case cases[] = {
        {LoadingOrgsScreen{}, loading},
        {ReturningToSelectionScreen{}, loading},
        {LoadingComponentsScreen{}, loading},
        {ComparingScreen{},
         "The session cannot be exported while the comparison is running. Wait for the "
         "differences."},
        {TargetHealthScreen{}, "The target health check is waiting for a decision."},
        {DeployingScreen{}, deploying},
        {QuickDeployingScreen{}, deploying},
        {ErrorScreen{"x", std::nullopt},
         "The session cannot be exported from the error screen: no session content is left to "
         "write."},
    };
    const auto path = h.folder / "s.json";
    for (const Case& c : cases) {
        h.show(make_snapshot(c.screen));
        EXPECT_EQ(h.workflow->export_session(export_to(path)), std::unexpected(c.text));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // The error screen is still the shown screen, yet the closed-panel sentence comes back, so a
    // closed workflow outranks the screen's own refusal.
    close_workflow(h.workflow);
    EXPECT_EQ(
        h.workflow->export_session(export_to(path)),
        std::unexpected(std::string("The session cannot be exported: the panel has been closed.")));
}

// On the selection screen the request's current_selection is what gets stored. An empty set is
// refused with a message, and the screen is republished.
TEST(ExportSession, SelectionScreenStoresTheTickedNamesEvenWhenNothingIsSelected) {
    SessionRequestsHarness h;
    h.show_selection();
    const auto path = (h.folder / "s.json").string();
    SessionExportRequest request = export_to(path);
    request.current_selection = NameSet{};
    const SharedSnapshot before = h.screen();
    EXPECT_EQ(h.workflow->export_session(request),
              std::unexpected(
                  std::string("Select at least one component before exporting the session.")));
    EXPECT_NE(h.screen(), before); // republished
    EXPECT_FALSE(std::filesystem::exists(path));

    {
        StateLock state(*h.workflow);
        // With the current type set to ApexClass, the ticked "Billing" is stored under that type,
        // both in the manifest and in the state's selection.
        state->current_type = MetadataType::ApexClass;
    }
    request.current_selection = NameSet{"Billing"};
    const SessionScenario scenario = h.exported(request);
    EXPECT_EQ(scenario.screen, ScenarioScreen::Selecting);
    EXPECT_EQ(scenario.comparison_manifest.at(MetadataType::ApexClass),
              NameSet{"Billing"});
    EXPECT_EQ(scenario.source, ScenarioEndpoint{ScenarioOrgEndpoint{"src"}});
    EXPECT_EQ(scenario.target, (ScenarioEndpoint{ScenarioGitEndpoint{"/repos/sales", "main"}}));
    // This only checks that a capture time above a fixed floor was recorded.
    EXPECT_GT(scenario.captured_at, 1'600'000'000'000U);
    EXPECT_EQ(scenario.deploy_selection, std::nullopt);
    StateLock state(*h.workflow);
    // Exporting also wrote the ticked names back into the state's selection.
    EXPECT_EQ(state->selection.at(MetadataType::ApexClass), NameSet{"Billing"});
}

// Without choices in the request, the review export stores an empty deploy selection, not a
// missing one, and FLS mode None. With choices, they replace those defaults. Tests sent in the
// request are dropped because the review screen does not carry them.
TEST(ExportSession, ReviewScreenTakesTheRequestsChoices) {
    SessionRequestsHarness h;
    h.select(kClasses);
    h.show(make_snapshot(ReviewingScreen{session_with_class(), {}, std::nullopt, std::nullopt}));
    const auto path = (h.folder / "s.json").string();
    SessionScenario scenario = h.exported(export_to(path));
    EXPECT_EQ(scenario.screen, ScenarioScreen::Reviewing);
    EXPECT_EQ(scenario.deploy_selection, std::set<ComponentKey>{});
    EXPECT_EQ(scenario.permissions_mode, FlsMode::None);
    EXPECT_FALSE(scenario.deploy_mode_is_final);

    SessionExportRequest request = export_to(path);
    request.selected = ExportedSelection{{kSessionRequestsClass}, FlsMode::Additive};
    request.tests = NameList{"Ignored"}; // not a member of this screen
    scenario = h.exported(request);
    EXPECT_EQ(scenario.deploy_selection, std::set<ComponentKey>{kSessionRequestsClass});
    EXPECT_EQ(scenario.permissions_mode, FlsMode::Additive);
    EXPECT_EQ(scenario.apex_tests, std::nullopt);
}

// On the later screens the pending deploy request fills every field, except the one that the shown
// screen takes from the request itself.
TEST(ExportSession, LaterScreensGatherThePendingDeployRequest) {
    SessionRequestsHarness h;
    h.select(kClasses);
    const ContainerChoices pending_containers{{PermissionContainerKind::Profile, "Admin"}};
    {
        StateLock state(*h.workflow);
        PendingDeploy pending;
        pending.selection = {kSessionRequestsClass};
        pending.fls_mode = FlsMode::All;
        pending.deploy_mode = DeployMode::ValidateOnly;
        pending.tests = NameList{"BillingTest"};
        pending.containers = pending_containers;
        // Only the note's alternative matters here: DeployedWithoutFixing becomes
        // DeployWithoutFixing in the scenario.
        pending.target_health_note = DeployedWithoutFixing{std::nullopt, 2};
        state->pending_deploy = pending;
    }
    const auto path = (h.folder / "s.json").string();

    // The test-selection screen takes its tests from the request, whose default is an empty list,
    // so "BillingTest" from the pending request is not used. Containers still come from the
    // pending request.
    h.show(make_snapshot(SelectingTestsScreen{}));
    SessionScenario scenario = h.exported(export_to(path));
    EXPECT_EQ(scenario.screen, ScenarioScreen::SelectingTests);
    EXPECT_EQ(scenario.apex_tests, NameList{}); // the request's, not the pending
    EXPECT_EQ(scenario.permission_containers, pending_containers);
    EXPECT_EQ(scenario.deploy_selection, std::set<ComponentKey>{kSessionRequestsClass});
    EXPECT_EQ(scenario.permissions_mode, FlsMode::All);
    EXPECT_EQ(scenario.deploy_mode, DeployMode::ValidateOnly);
    EXPECT_EQ(scenario.target_health, ScenarioTargetHealth::DeployWithoutFixing);

    // The container screen takes its containers from the request, while the tests now come from
    // the pending request.
    h.show(make_snapshot(SelectingFlsContainersScreen{}));
    SessionExportRequest request = export_to(path);
    request.containers = ContainerChoices{{PermissionContainerKind::PermissionSet, "S"}};
    scenario = h.exported(request);
    EXPECT_EQ(scenario.screen, ScenarioScreen::SelectingFlsContainers);
    EXPECT_EQ(scenario.apex_tests, NameList{"BillingTest"});
    EXPECT_EQ(scenario.permission_containers, *request.containers);

    DeployOutcome outcome;
    outcome.deploy_mode = DeployMode::AllOrNothing;
    // On results, the outcome's AllOrNothing replaces the pending ValidateOnly and marks the mode
    // as final. Changing the note to FixApplied turns the scenario's health into FixAndDeploy.
    h.show(make_snapshot(ResultsScreen{outcome}));
    {
        StateLock state(*h.workflow);
        state->pending_deploy->target_health_note = FixApplied{};
    }
    scenario = h.exported(export_to(path));
    EXPECT_EQ(scenario.screen, ScenarioScreen::Results);
    EXPECT_TRUE(scenario.deploy_mode_is_final);
    EXPECT_EQ(scenario.deploy_mode, DeployMode::AllOrNothing);
    EXPECT_EQ(scenario.target_health, ScenarioTargetHealth::FixAndDeploy);
}

// Binary mode writes the text byte for byte. Failures are not checked.
void session_requests_write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

TEST(ExportSession, AWriteFailureNamesTheReasonAndKeepsTheOldFile) {
    SessionRequestsHarness h;
    h.select(kClasses);
    h.show_selection();
    // The folder "none" does not exist, so the write fails. The text after the fixed prefix must
    // be non-empty and give the reason.
    const auto written = h.workflow->export_session(export_to(h.folder / "none" / "s.json"));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Could not write the session file: "))
        << written.error();
    EXPECT_GT(written.error().size(), std::string("Could not write the session file: ").size());

    // A NUL would have cut the name to "s.json" and replaced the user's earlier file.
    session_requests_write_file(h.folder / "s.json", "earlier");
    // The length of 8 keeps the embedded NUL and the "x" in the string. Built from a C string
    // alone, the name would stop at the NUL.
    const auto cut = h.workflow->export_session(export_to(h.folder / std::string("s.json\0x", 8)));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Could not write the session file: path contains an interior NUL");
    EXPECT_EQ(read_file(h.folder / "s.json"), "earlier");
}

// A session whose file an import would refuse is not written: the refusal is said, and the
// user's earlier file stays.
TEST(ExportSession, ASessionTooLargeToImportIsRefused) {
    SessionRequestsHarness h;
    h.select(kClasses);
    h.show_selection();
    {
        StateLock state(*h.workflow);
        state->current_type = MetadataType::ApexClass;
    }
    NameSet::Builder names;
    for (int i = 0; i < 400'000; ++i) {
        names.add(fmt::format("Class_{:07}", i)); // 16 bytes a line once written
    }
    session_requests_write_file(h.folder / "s.json", "earlier");
    SessionExportRequest request = export_to(h.folder / "s.json");
    request.current_selection = std::move(names).build();
    EXPECT_EQ(h.workflow->export_session(request),
              std::unexpected(std::string("The session is too large to export: its scenario file "
                                          "would exceed the 5 MB an import accepts.")));
    EXPECT_EQ(read_file(h.folder / "s.json"), "earlier");
}

// Away from the selection screen, an import returns nothing and leaves the same snapshot pointer
// on screen after settling. An unreadable file also returns nothing, but its reason becomes the
// selection screen's error message.
TEST(ImportSession, OnlyFromTheSelectionScreen) {
    SessionRequestsHarness h;
    const auto path = h.folder / "s.json";
    SessionScenario scenario;
    scenario.comparison_manifest = to_name_selection(kClasses);
    session_requests_write_file(path, write_session_scenario(scenario).value());
    h.show(make_snapshot(ReviewingScreen{session_with_class(), {}, std::nullopt, std::nullopt}));
    const SharedSnapshot before = h.screen();
    EXPECT_EQ(h.workflow->import_session(path.string()), std::nullopt);
    h.settle();
    EXPECT_EQ(h.screen(), before);

    // An unreadable scenario becomes the selection screen's message.
    h.show_selection();
    // "[1]" is valid JSON but not an object, so the file fails at its root.
    session_requests_write_file(path, "[1]");
    EXPECT_EQ(h.workflow->import_session(path.string()), std::nullopt);
    h.settle();
    const auto& screen = std::get<SelectingScreen>(h.screen()->screen);
    EXPECT_EQ(screen.error_message, "The session scenario file root must be a JSON object.");

    // A FIFO without a writer once blocked the main thread here for good.
    const auto fifo = h.folder / "fifo.json";
    // mkfifo creates a named pipe readable and writable by its owner. The expected text shows the
    // import rejects it as not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(h.workflow->import_session(fifo.string()), std::nullopt);
    h.settle();
    EXPECT_EQ(std::get<SelectingScreen>(h.screen()->screen).error_message,
              "Could not read the session scenario file: not a regular file");
}

// Case one swaps the orgs, and both are applied. In case two, "SRC" does not match "src", so
// aliases compare by case, and the duplicated "twin" is refused. In case three, the git source is
// refused, and the missing target produces no text.
TEST(ImportSession, RestoresWhatItCanAndNamesTheRest) {
    struct Case {
        const char* what;
        std::optional<ScenarioEndpoint> source;
        std::optional<ScenarioEndpoint> target;
        std::string expected_source;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"both orgs found", ScenarioOrgEndpoint{"tgt"}, ScenarioOrgEndpoint{"src"}, "tgt", {}},
        {"alias in other case, and a duplicated alias",
         ScenarioOrgEndpoint{"SRC"},
         ScenarioOrgEndpoint{"twin"},
         "src",
         {"The source org alias 'SRC' from the session file is not configured locally and was "
          "not applied.",
          "The target org alias 'twin' from the session file is not configured locally and was "
          "not applied."}},
        {"git sides are never restored",
         ScenarioGitEndpoint{"/r/x", "dev"},
         std::nullopt,
         "src",
         {"The source git endpoint '/r/x@dev' from the session file cannot be restored and was "
          "not applied."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh harness per case keeps one import from leaking state into the next.
        SessionRequestsHarness h;
        h.app->components = {ComponentSummary{"Billing", "Billing"}};
        h.show_selection();
        SessionScenario scenario;
        scenario.source = c.source;
        scenario.target = c.target;
        scenario.comparison_manifest = to_name_selection(kClasses);
        scenario.deploy_selection = std::set<ComponentKey>{kSessionRequestsClass};
        scenario.deploy_mode = DeployMode::ValidateOnly;
        scenario.permissions_mode = FlsMode::Additive;
        const auto path = h.folder / "s.json";
        session_requests_write_file(path, write_session_scenario(scenario).value());

        // A started import returns a truthy value. The import itself runs on the workers, so the
        // state is only checked after settling.
        ASSERT_TRUE(h.workflow->import_session(path.string()));
        h.settle();
        const SharedSnapshot shown = h.screen();
        const auto& screen = std::get<SelectingScreen>(shown->screen);
        ASSERT_TRUE(screen.import_result);
        EXPECT_EQ(screen.import_result->warnings, c.texts);
        StateLock state(*h.workflow);
        EXPECT_EQ(state->running_kind, OperationKind::None);
        ASSERT_TRUE(state->source && state->source->is_org());
        EXPECT_EQ(state->source->as_org().alias, c.expected_source);
        // Only the first case applies an org target. In every other case the harness's git target
        // stays.
        if (c.target && std::holds_alternative<ScenarioOrgEndpoint>(*c.target) && c.texts.empty()) {
            EXPECT_EQ(state->target->as_org().alias, "src");
        } else {
            EXPECT_TRUE(state->target->is_git()); // kept as it was
        }
        // The manifest and the scenario's deploy choices are restored even when an endpoint was
        // refused.
        EXPECT_EQ(to_component_selection(state->selection), kClasses);
        ASSERT_TRUE(state->scenario_choices);
        EXPECT_EQ(state->scenario_choices->deploy_selection,
                  std::set<ComponentKey>{kSessionRequestsClass});
        EXPECT_EQ(state->scenario_choices->deploy_mode, DeployMode::ValidateOnly);
        EXPECT_EQ(state->scenario_choices->permissions_mode, FlsMode::Additive);
    }
}

// A review export read back by import: the selection and the deploy choices return. The mode is
// not final because the export came from a review screen.
TEST(ImportSession, AnExportedReviewComesBack) {
    SessionRequestsHarness h;
    h.app->components = {ComponentSummary{"Billing", "Billing"}};
    h.select(kClasses);
    h.show(make_snapshot(ReviewingScreen{session_with_class(), {}, std::nullopt, std::nullopt}));
    const auto path = (h.folder / "s.json").string();
    SessionExportRequest request = export_to(path);
    request.selected = ExportedSelection{{kSessionRequestsClass}, FlsMode::All};
    ASSERT_TRUE(h.workflow->export_session(request));

    h.show_selection();
    ASSERT_TRUE(h.workflow->import_session(path));
    h.settle();
    StateLock state(*h.workflow);
    EXPECT_EQ(to_component_selection(state->selection), kClasses);
    ASSERT_TRUE(state->scenario_choices);
    EXPECT_EQ(state->scenario_choices->deploy_selection,
              std::set<ComponentKey>{kSessionRequestsClass});
    EXPECT_EQ(state->scenario_choices->permissions_mode, FlsMode::All);
    EXPECT_FALSE(state->scenario_choices->deploy_mode_is_final);
}

// Matching needs the same kind and the exact name. "admin" misses "Admin", "Ops" exists only as a
// Profile, and "Sale" is not "Sales". The texts follow the set's iteration order, which puts the
// Permission Sets first here.
TEST(ScenarioContainers, TextsForContainersTheTargetLacks) {
    using Kind = PermissionContainerKind;
    const std::set<ContainerChoice> scenario{{Kind::Profile, "Admin"},
                                             {Kind::PermissionSet, "Sales"},
                                             {Kind::PermissionSet, "Sale"},
                                             {Kind::PermissionSet, "Ops"}};
    const auto texts = unmatched_scenario_container_texts(
        scenario,
        {{Kind::PermissionSet, "Sales"}, {Kind::Profile, "admin"}, {Kind::Profile, "Ops"}});
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Permission Set 'Ops' from the scenario file was not found among the target's "
                  "containers and was skipped.",
                  "Permission Set 'Sale' from the scenario file was not found among the target's "
                  "containers and was skipped.",
                  "Profile 'Admin' from the scenario file was not found among the target's "
                  "containers and was skipped."}));
    // Empty inputs give no texts.
    EXPECT_TRUE(unmatched_scenario_container_texts({}, {}).empty());
}

} // namespace
} // namespace wrenfold
