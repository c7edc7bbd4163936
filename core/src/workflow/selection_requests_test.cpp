// The selection, compare, review and org requests of the workflow on real worker threads, with a
// scripted application service.
#include "workflow/selection_requests.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "support/workflow_harness.h"

#include "concurrency/worker_thread.h"
#include "logging/memory_log_sink.h"
#include "platform/user_file.h"
#include "support/scratch_folder.h"
#include "workflow/compare_request.h"
#include "workflow/deploy_runs.h"
#include "workflow/fix_ledger.h"
#include "workflow/manifest_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// Given to every scripted comparison session; its removal always succeeds and touches no disk.
class NoWorkspace final : public Workspace {
public:
    std::expected<void, WorkspaceError> remove() override { return {}; }
};

// Answers from fields set by the test; records the calls the checks care about.
class ScriptedApp final : public testing::FakeAppService {
public:
    // Returns the org list set by the fixture, including both entries that share the alias "twin".
    AppResult<std::vector<OrgSummary>> load_orgs(const CancelCheck&) override { return orgs; }
    // Listings are keyed by inventory source, so two types that share a source get the same list,
    // and a source without an entry lists nothing. When listing_error is set, every listing fails.
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType type,
                                                     const CancelCheck&) override {
        std::lock_guard lock(mutex);
        // Every listing call is recorded, so tests can count how many listings a request caused.
        listed.push_back(type);
        if (listing_error) {
            return std::unexpected(*listing_error);
        }
        auto found = listings.find(type.descriptor().inventory_source);
        return ComponentListing{
            found == listings.end() ? std::vector<ComponentSummary>{} : found->second, {}};
    }
    // Each compare is recorded, then answered with a new session whose id counts up from 1 and
    // whose rows are the `rows` field.
    AppResult<std::shared_ptr<ComparisonSession>> compare_components(const CompareRequest& request,
                                                                     const CancelCheck&) override {
        {
            std::lock_guard lock(mutex);
            compared.push_back(request);
        }
        return std::make_shared<ComparisonSession>(++next_session, std::make_shared<NoWorkspace>(),
                                                   rows);
    }
    // Records each pair and the thread it ran on, so tests can see how often and on which worker
    // the record-field check ran.
    AppResult<RecordFieldPresence> compare_record_fields(std::string_view source,
                                                         std::string_view target,
                                                         const CancelCheck&) override {
        std::lock_guard lock(mutex);
        record_checks.emplace_back(std::string(source), std::string(target));
        record_check_threads.push_back(std::this_thread::get_id());
        return presence;
    }
    // A set message refuses the branch; nullopt accepts it.
    AppResult<std::optional<std::string>> validate_branch_name(const WorkflowEndpoint&) override {
        return branch_message;
    }
    bool probe_git_repository(std::string_view) override { return true; }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    inspect_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        // Fails with a text that sanitize_text must redact, so a test can check that the shown
        // message passed through it.
        return std::unexpected(make_app_error(ErrorKind::Operation, "nope secret=abc"));
    }
    AppResult<std::shared_ptr<const OrgPreparationReport>>
    apply_org_preparation(std::string_view, std::string_view, const CancelCheck&) override {
        return std::unexpected(make_app_error(ErrorKind::Operation, "nope"));
    }
    // When switched off, the workflow skips the record-field check entirely.
    bool supports_endpoint_inspection() const override { return inspection; }
    // Only "/not/a/repo" fails. Any other folder is a project with a current local main branch and
    // a dev branch on the remote origin.
    AppResult<RepositoryInspection> inspect_git_repository(std::string_view path) override {
        if (path == "/not/a/repo") {
            return std::unexpected(make_app_error(ErrorKind::Operation, "not a git repository"));
        }
        RepositoryInspection inspection;
        inspection.sfdx_project = true;
        inspection.branches = {{"main", std::nullopt, true}, {"dev", "origin", false}};
        return inspection;
    }
    // Everything after the first "secret=" is replaced with a redaction mark.
    std::string sanitize_text(std::string_view text) const override {
        std::string out(text);
        if (auto at = out.find("secret="); at != std::string::npos) {
            out = out.substr(0, at) + "secret=[REDACTED]";
        }
        return out;
    }

    // Guards listed, compared, record_checks and record_check_threads, which worker threads write;
    // the other fields are set by the test between requests.
    std::mutex mutex;
    std::vector<OrgSummary> orgs;
    std::map<InventorySource, std::vector<ComponentSummary>> listings;
    std::optional<AppError> listing_error;
    std::vector<MetadataType> listed;
    std::vector<ComparisonRow> rows;
    std::vector<CompareRequest> compared;
    // Atomic because the compare answer increments it outside the mutex.
    std::atomic<std::uint64_t> next_session{0};
    RecordFieldPresence presence = RecordFieldPresence::Present;
    std::vector<std::pair<std::string, std::string>> record_checks;
    std::vector<std::thread::id> record_check_threads;
    std::optional<std::string> branch_message;
    bool inspection = true;
};

// Keeps the endpoint memory in a field; `saves` counts writes, so tests can see whether a choice
// was remembered.
class MemoryEndpoints final : public EndpointMemory {
public:
    RememberedEndpoints load() override {
        std::lock_guard lock(mutex);
        return remembered;
    }
    bool save(const RememberedEndpoints& endpoints) override {
        std::lock_guard lock(mutex);
        remembered = endpoints;
        ++saves;
        return true;
    }
    std::mutex mutex;
    RememberedEndpoints remembered;
    int saves = 0;
};

// Collects every snapshot delivered to listeners, so a test can find short-lived screens such as
// ReturningToSelection.
class Screens final : public StateListener {
public:
    void on_state_changed(const SharedSnapshot& snapshot, std::optional<std::string_view>,
                          std::uint64_t) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(snapshot);
    }
    std::vector<SharedSnapshot> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<SharedSnapshot> seen_;
};

// A git endpoint for a folder, always on branch main.
WorkflowEndpoint selection_requests_git_side(std::string path) {
    RepositoryEndpoint repository;
    repository.path = std::move(path);
    repository.branch.name = "main";
    return WorkflowEndpoint::git(std::move(repository));
}

ComparisonRow selection_requests_row(MetadataType type, std::string name) {
    ComparisonRow out;
    out.component = RowDocument::for_key({type, std::move(name)});
    return out;
}

// The username is derived from the alias; the org id is passed as it is.
OrgSummary selection_requests_org(std::string alias, std::string id) {
    OrgSummary summary;
    summary.alias = std::move(alias);
    summary.username = summary.alias + "@example.com";
    summary.org_id = std::move(id);
    return summary;
}

ComponentSummary selection_requests_component(std::string name) {
    return ComponentSummary{std::move(name), "", ComponentOrigin::Plain};
}

// Four orgs, two of them sharing the alias "twin" so that an alias can be ambiguous. The object
// catalogue lists Account and Setting__mdt, and the tests read it for CustomField and
// CustomMetadataType alike.
struct SelectionRequests : ::testing::Test {
    SelectionRequests() {
        app->orgs = {selection_requests_org("dev", "00D000000000001"),
                     selection_requests_org("prod", "00D000000000002"),
                     selection_requests_org("twin", "00D0000000000AA"),
                     selection_requests_org("twin", "00D0000000000AB")};
        app->listings[InventorySource::object_catalogue()] = {
            selection_requests_component("Account"), selection_requests_component("Setting__mdt")};
        // Each executor is its own worker thread, so the secondary executor's thread can be told
        // apart from the others.
        workflow = build_workflow(WorkflowBuilder(app, background, ui)
                                      .with_cleanup_executor(cleanup)
                                      .with_secondary_executor(secondary)
                                      .with_session_log(new_session_logger(
                                          std::make_shared<MemoryLogSink>(), LogLevel::Standard))
                                      .with_endpoint_memory(memory));
        lock_state_listeners(*workflow, screens);
    }
    ~SelectionRequests() override {
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }
    // Queues a job that fulfils a promise and waits for it. If execute hands the job back as
    // refused, there is nothing to wait for.
    static void flush(TaskExecutor& worker) {
        std::promise<void> done;
        auto future = done.get_future();
        if (!worker.execute([&done] { done.set_value(); })) {
            future.wait();
        }
    }
    // Several rounds over all workers, since a job on one worker can queue more work on another.
    // For example, an org load on the background worker leads to a record-field check on the
    // secondary one.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            flush(*background);
            flush(*secondary);
            flush(*cleanup);
            flush(*ui);
        }
    }
    SharedSnapshot screen() {
        StateLock state(*workflow);
        return state->snapshot;
    }
    // Keeps the snapshot in `held`, so the returned reference stays valid until the next call. Off
    // the selection screen it fails the expectation and returns a static empty screen.
    const SelectingScreen& selecting() {
        held = screen();
        const auto* selecting = std::get_if<SelectingScreen>(&held->screen);
        EXPECT_NE(selecting, nullptr) << "screen kind " << int(held->kind());
        static const SelectingScreen none;
        return selecting ? *selecting : none;
    }
    // Loads the orgs and drains every worker, so the selection screen is showing afterwards.
    void load() {
        ASSERT_TRUE(workflow->load_orgs());
        settle();
    }
    // Both sides chosen and the source's object catalogue listed.
    void choose_pair(std::string source = "dev", std::string target = "prod") {
        load();
        // The target is chosen first, so choosing the source both starts its listing and completes
        // the org pair for the record-field check.
        workflow->select_target(WorkflowEndpoint::org(target));
        ASSERT_TRUE(workflow->select_source(WorkflowEndpoint::org(source)));
        settle();
    }

    std::shared_ptr<ScriptedApp> app = std::make_shared<ScriptedApp>();
    std::shared_ptr<MemoryEndpoints> memory = std::make_shared<MemoryEndpoints>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    std::shared_ptr<Screens> screens = std::make_shared<Screens>();
    SharedWorkflow workflow;
    SharedSnapshot held;
};

// With dev and prod remembered, the org load reselects both sides, lists the source and runs the
// record-field check once.
TEST_F(SelectionRequests, LoadOrgsRestoresRememberedSidesListsTheSourceAndChecksThePairOnce) {
    memory->remembered = {"dev", "prod"};
    load();
    const SelectingScreen& shown = selecting();
    ASSERT_TRUE(shown.source && shown.target);
    EXPECT_EQ(shown.source->as_org().alias, "dev");
    EXPECT_EQ(shown.target->as_org().alias, "prod");
    EXPECT_EQ(shown.components.size(), 2u); // CustomField lists every object
    EXPECT_EQ(shown.record_field_status, RecordFieldStatus::Present);
    std::lock_guard lock(app->mutex);
    ASSERT_EQ(app->record_checks.size(), 1u);
    EXPECT_EQ(app->record_checks[0], std::make_pair(std::string("dev"), std::string("prod")));
    // The check must have run off the test's own thread.
    EXPECT_TRUE(is_worker_thread(*secondary) ||
                app->record_check_threads[0] != std::this_thread::get_id());
    EXPECT_EQ(memory->saves, 0); // restored sides are not saved back
}

TEST_F(SelectionRequests, RecordFieldCheckRunsOncePerPairOnTheSecondaryExecutor) {
    std::thread::id secondary_id;
    // Captures the secondary worker's thread id; an empty return from execute means the job was
    // accepted.
    ASSERT_FALSE(secondary->execute([&] { secondary_id = std::this_thread::get_id(); }));
    choose_pair();
    workflow->select_target(WorkflowEndpoint::org("prod")); // same pair again
    ASSERT_TRUE(workflow->select_source(WorkflowEndpoint::org("dev")));
    settle();
    {
        std::lock_guard lock(app->mutex);
        ASSERT_EQ(app->record_checks.size(), 1u);
        EXPECT_EQ(app->record_check_threads[0], secondary_id);
    }
    EXPECT_EQ(selecting().record_field_status, RecordFieldStatus::Present);

    // A git target ends the pair: no status, and a later org pair is checked afresh.
    workflow->select_target(selection_requests_git_side("/repo"));
    settle();
    EXPECT_EQ(selecting().record_field_status, std::nullopt);
    // After a git target, dev/prod again counts as a new pair, because the git target cleared the
    // stored pair.
    workflow->select_target(WorkflowEndpoint::org("prod"));
    settle();
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->record_checks.size(), 2u);
}

TEST_F(SelectionRequests, NoRecordFieldStatusWithoutEndpointInspection) {
    // Without inspection support no check runs and no status shows, even for two org sides.
    app->inspection = false;
    choose_pair();
    EXPECT_EQ(selecting().record_field_status, std::nullopt);
    std::lock_guard lock(app->mutex);
    EXPECT_TRUE(app->record_checks.empty());
}

TEST_F(SelectionRequests, SideChoicesRefuseUnknownAndAmbiguousAliasesAndRememberOrgSides) {
    load();
    // "twin" names two orgs, so the source is refused with the source text and none is stored.
    EXPECT_FALSE(workflow->select_source(WorkflowEndpoint::org("twin")));
    EXPECT_EQ(selecting().error_message, "Select a source org or git repository.");
    EXPECT_FALSE(selecting().source);
    workflow->select_target(WorkflowEndpoint::org("Prod")); // case matters
    EXPECT_EQ(selecting().error_message, "Select a target org or git repository.");

    // A git source is accepted and starts a listing, so an id is returned.
    ASSERT_TRUE(workflow->select_source(selection_requests_git_side("/repo")));
    workflow->select_target(WorkflowEndpoint::org("prod"));
    settle();
    // Only an org side is remembered by alias; the git source leaves source_alias as nullopt.
    std::lock_guard lock(memory->mutex);
    EXPECT_EQ(memory->remembered.source_alias, std::nullopt);
    EXPECT_EQ(memory->remembered.target_alias, "prod");
}

TEST_F(SelectionRequests, GitTargetWithRefusedBranchKeepsTheTargetAndShowsTheText) {
    choose_pair();
    const int saves = memory->saves;
    // With a branch refusal text set, the git target is not stored: the prod target and the save
    // count stay as they were.
    app->branch_message = "A bare repository cannot be a deployment target.";
    workflow->select_target(selection_requests_git_side("/bare"));
    EXPECT_EQ(selecting().error_message, "A bare repository cannot be a deployment target.");
    EXPECT_EQ(selecting().target->as_org().alias, "prod");
    EXPECT_EQ(memory->saves, saves);

    // A folder holding a NUL is refused for either side before git or the listing sees it.
    app->branch_message.reset();
    // The explicit length 8 keeps the NUL inside the string; without it the literal would end at
    // "/repo".
    workflow->select_target(selection_requests_git_side(std::string("/repo\0/x", 8)));
    EXPECT_EQ(selecting().error_message, "path contains an interior NUL");
    EXPECT_EQ(selecting().target->as_org().alias, "prod");
    // A refused source returns nullopt and keeps dev as the stored source.
    EXPECT_EQ(workflow->select_source(selection_requests_git_side(std::string("/repo\0/x", 8))),
              std::nullopt);
    EXPECT_EQ(selecting().error_message, "path contains an interior NUL");
    EXPECT_EQ(selecting().source->as_org().alias, "dev");
    EXPECT_EQ(memory->saves, saves);
}

TEST_F(SelectionRequests, TypeSwitchStoresTheTickedNamesAndListsOnlyUnloadedSources) {
    choose_pair();
    // ApexClass gets a listing of its own source, which choose_pair never listed.
    app->listings[MetadataType::ApexClass.descriptor().inventory_source] = {
        selection_requests_component("Util")};
    // CustomField ticks mirror into CustomObject, without custom metadata or events.
    EXPECT_FALSE(workflow->select_metadata_type(MetadataType::CustomMetadataType,
                                                {"Account", "Setting__mdt", "Alert__e"}));
    // No new listing runs for CustomMetadataType because its source is already listed. The request
    // therefore returned nullopt, and the screen shows only the custom metadata member.
    EXPECT_EQ(selecting().current_type, MetadataType::CustomMetadataType);
    EXPECT_EQ((selecting().components),
              (std::vector<ComponentSummary>{selection_requests_component("Setting__mdt")}));
    // The ticks are stored under CustomField as given, and CustomObject keeps only Account.
    const ComponentSelection expected = {
        {MetadataType::CustomField, {"Account", "Alert__e", "Setting__mdt"}},
        {MetadataType::CustomObject, {"Account"}}};
    EXPECT_EQ(selecting().manifest, to_name_selection(expected));

    // ApexClass's source was never listed, so the switch starts a listing and returns its id.
    EXPECT_TRUE(workflow->select_metadata_type(MetadataType::ApexClass, {}));
    settle();
    EXPECT_EQ(selecting().components,
              (std::vector<ComponentSummary>{selection_requests_component("Util")}));
    // Not selectable, or not on the selection screen: nothing changes.
    EXPECT_FALSE(workflow->select_metadata_type(MetadataType::CustomObject, {"X"}));
    EXPECT_EQ(selecting().current_type, MetadataType::ApexClass);
}

// Each case rebuilds the workflow and expects compare to refuse with its message and leave no
// manifest. The cases move one refusal further each time.
TEST_F(SelectionRequests, CompareChecksInOrderAndLeaveTheSelectionAloneWhenRefused) {
    struct Case {
        std::optional<std::string> source, target;
        std::set<std::string> ticked;
        std::string message;
    };
    // prodcopy's id differs from prod's only in spacing and letter case, and blank's id is spaces
    // alone.
    app->orgs.push_back(selection_requests_org("prodcopy", " 00d000000000002 "));
    app->orgs.push_back(selection_requests_org("blank", "  "));
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}, "Select a source org or git repository."},
        {"dev", std::nullopt, {}, "Select a target org or git repository."},
        {"dev", "prod", {}, "Select at least one component."},
        {"dev", "blank", {"Account"}, "Could not resolve the selected Salesforce org IDs."},
        {"prod", "prodcopy", {"Account"}, "Source and target must be different Salesforce orgs."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh workflow without endpoint memory or listeners, so no sides are restored between
        // cases.
        close_workflow(workflow);
        workflow = build_workflow(WorkflowBuilder(app, background, ui)
                                      .with_cleanup_executor(cleanup)
                                      .with_secondary_executor(secondary));
        load();
        if (c.target) {
            workflow->select_target(WorkflowEndpoint::org(*c.target));
        }
        if (c.source) {
            workflow->select_source(WorkflowEndpoint::org(*c.source));
        }
        settle();
        CompareOptions options;
        options.current_selection = NameSet(c.ticked);
        EXPECT_FALSE(workflow->compare(options));
        EXPECT_EQ(selecting().error_message, c.message);
        EXPECT_EQ(selecting().manifest, std::nullopt);
    }
}

// Compares with scenario choices stored, then goes back. The reviewing screen's preselection
// matches Account and reports Gone as unmatched.
TEST_F(SelectionRequests, CompareReviewAndBackWithTheScenarioPreselection) {
    choose_pair();
    app->rows = {selection_requests_row(MetadataType::CustomField, "Account")};
    {
        StateLock state(*workflow);
        ScenarioChoices choices;
        choices.deploy_selection = {{MetadataType::CustomField, "Account"},
                                    {MetadataType::ApexClass, "Gone"}};
        state->scenario_choices = choices;
    }
    CompareOptions options;
    options.current_selection = {"Account"};
    options.layout_mode = LayoutMode::Elements;
    ASSERT_TRUE(workflow->compare(options));
    settle();
    held = screen();
    const auto* review = std::get_if<ReviewingScreen>(&held->screen);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->rows.size(), 1u);
    ASSERT_TRUE(review->preselection);
    EXPECT_EQ(review->preselection->selected.size(), 1u);
    EXPECT_EQ(review->preselection->unmatched,
              std::vector<std::string>{"Component 'Gone' of type Apex Classes from the scenario "
                                       "file was not found in this comparison and was skipped."});
    {
        std::lock_guard lock(app->mutex);
        ASSERT_EQ(app->compared.size(), 1u);
        EXPECT_EQ(app->compared[0].layout_mode, LayoutMode::Elements);
        // The Account field tick reaches the compare request as a CustomObject entry too.
        EXPECT_EQ(app->compared[0].selection.at(MetadataType::CustomObject),
                  std::set<std::string>{"Account"});
    }
    // A refused check on the review keeps the review and shows the message there.
    workflow->select_metadata_type(MetadataType::ApexClass, {});
    // A type switch is refused off the selection screen, so the reviewing screen stays.
    EXPECT_EQ(screen()->kind(), SnapshotKind::Reviewing);
    // A body edit for a session id that is not the shown session's is refused.
    EXPECT_FALSE(workflow->set_component_body(review->session->id() + 1,
                                              {MetadataType::CustomField, "Account"}, "x"));

    // Going back returns to the selection with the Account field tick kept, passing through a
    // ReturningToSelection screen on the way.
    ASSERT_TRUE(workflow->back());
    settle();
    EXPECT_EQ(selecting().manifest->count(MetadataType::CustomField), 1u);
    bool returning_seen = false;
    for (const SharedSnapshot& seen : screens->seen()) {
        returning_seen |= seen->kind() == SnapshotKind::ReturningToSelection;
    }
    EXPECT_TRUE(returning_seen);
    EXPECT_FALSE(workflow->back()); // only from the review
}

// A Deploy running kind is set directly in the state. Every request must then be refused without
// touching the snapshot, source, selection or type.
TEST_F(SelectionRequests, NothingStartsOrChangesWhileADeploymentRuns) {
    choose_pair();
    SharedSnapshot before;
    {
        StateLock state(*workflow);
        state->running_kind = OperationKind::Deploy;
        before = state->snapshot;
    }
    CompareOptions options;
    options.current_selection = {"Account"};
    EXPECT_FALSE(workflow->compare(options));
    EXPECT_FALSE(workflow->select_source(WorkflowEndpoint::org("prod")));
    EXPECT_FALSE(workflow->select_source(WorkflowEndpoint::org("unknown")));
    EXPECT_FALSE(workflow->select_metadata_type(MetadataType::ApexClass, {"Account"}));
    EXPECT_FALSE(workflow->load_orgs());
    settle();
    StateLock state(*workflow);
    EXPECT_EQ(state->snapshot, before);
    EXPECT_EQ(state->source->as_org().alias, "dev");
    EXPECT_TRUE(state->selection.empty());
    EXPECT_EQ(state->current_type, MetadataType::CustomField);
    // Reset before the fixture's teardown closes the workflow.
    state->running_kind = OperationKind::None;
}

// Export and clearing are refused off the selection screen. A successful export leaves only the
// target file, and failed exports keep its old content.
TEST_F(SelectionRequests,
       ManifestExportWritesThroughATemporaryFileAndRefusesOffTheSelectionScreen) {
    platform::ScratchFolder folder;
    const auto path = folder.path() / "package.xml";
    {
        std::ofstream old(path);
        old << "old";
    }
    // Before any org load there is no selection screen, so both requests are refused with their
    // texts.
    EXPECT_EQ(workflow->export_manifest(path, {"Account"}).error(),
              "Manifest export is only available on the selection screen.");
    EXPECT_EQ(workflow->clear_manifest().error(),
              "Clearing the selection is only available on the selection screen.");
    choose_pair();
    ASSERT_TRUE(workflow->export_manifest(path, {"Account"}));
    std::stringstream written;
    written << std::ifstream(path).rdbuf();
    EXPECT_EQ(written.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                             "    <types>\n"
                             "        <members>Account</members>\n"
                             "        <name>CustomObject</name>\n"
                             "    </types>\n"
                             "    <version>65.0</version>\n"
                             "</Package>\n");
    // Only package.xml remains in the folder after the write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left

    // A missing parent folder fails with the system's reason and writes nothing.
    const auto failed = workflow->export_manifest(folder.path() / "missing" / "p.xml", {"Account"});
    EXPECT_EQ(failed.error(), "Could not write the manifest file: No such file or directory");
    // A NUL would have cut the name to "package.xml" and overwritten it.
    const auto cut = workflow->export_manifest(folder.path() / std::string("package.xml\0.new", 16),
                                               {"Account"});
    EXPECT_EQ(cut.error(), "Could not write the manifest file: path contains an interior NUL");
    // Neither failure left a file behind, and package.xml keeps the first export's content.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
    std::stringstream kept;
    kept << std::ifstream(path).rdbuf();
    EXPECT_EQ(kept.str(), written.str());

    // Clearing drops the ticked manifest, after which an empty export is refused; the component
    // lists are not cleared.
    ASSERT_TRUE(workflow->clear_manifest());
    EXPECT_EQ(selecting().manifest, std::nullopt);
    EXPECT_EQ(workflow->export_manifest(path, {}).error(),
              "Select at least one component to export.");
    EXPECT_EQ(selecting().components.size(), 2u); // the lists stay
}

// Assembles a manifest against the source org. ApexClass, passed in the whole-type list, takes
// every listed member. Members missing from the listing become warnings placed after the earlier
// ones.
TEST_F(SelectionRequests, ManifestAssemblyListsSharedSourcesOnceAndWarnsPerMissingMember) {
    choose_pair();
    {
        std::lock_guard lock(app->mutex);
        app->listed.clear();
    }
    app->listings[MetadataType::ApexClass.descriptor().inventory_source] = {
        selection_requests_component("A"), selection_requests_component("B")};
    const SideSelection source{selection_requests_org("dev", "00D000000000001")};
    auto assembled = assemble_manifest_selection(
        *workflow,
        {{MetadataType::ApexClass, {"Missing"}},
         {MetadataType::CustomMetadataType, {"Setting__mdt"}},
         {MetadataType::CustomField, {"Account", "Nope"}}},
        {MetadataType::ApexClass}, {"earlier"}, {}, source, NeverCancelled());
    ASSERT_TRUE(assembled);
    const ComponentSelection expected = {{MetadataType::ApexClass, {"A", "B"}},
                                         {MetadataType::CustomMetadataType, {"Setting__mdt"}},
                                         {MetadataType::CustomField, {"Account"}},
                                         {MetadataType::CustomObject, {"Account"}}};
    EXPECT_EQ(assembled->accepted, expected);
    ASSERT_EQ(assembled->warnings.size(), 3u); // in type order after the earlier ones
    EXPECT_EQ(assembled->warnings[0], "earlier");
    EXPECT_EQ(assembled->warnings[1], "Member 'Nope' of type Custom Fields was not found in the "
                                      "source org and was skipped.");
    EXPECT_EQ(assembled->warnings[2], "Member 'Missing' of type Apex Classes was not found in the "
                                      "source org and was skipped.");
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->listed.size(), 2u); // fields and custom metadata share the object catalogue
}

// Prunes against a CustomObject listing that shows only Account, once as an org listing and once
// as a git listing.
TEST(SelectionPruning, KeepsWhatTheListingCouldNotHaveShown) {
    struct Case {
        bool from_org;
        ComponentSelection before, after;
    };
    const std::vector<ComponentSummary> listing = {selection_requests_component("Account")};
    const Case cases[] = {
        {true,
         {{MetadataType::CustomField, {"Account", "Gone__c"}},
          {MetadataType::CustomMetadataType, {"Old__mdt"}},
          {MetadataType::ApexClass, {"Keep"}}},
         {{MetadataType::CustomField, {"Account"}}, {MetadataType::ApexClass, {"Keep"}}}},
        {false,
         {{MetadataType::CustomObject, {"Account", "Gone__c", "Old__mdt"}}},
         {{MetadataType::CustomObject, {"Account", "Old__mdt"}}}},
    };
    for (const Case& c : cases) {
        WorkflowState state;
        state.selection = to_name_selection(c.before);
        prune_selection_after_listing(state, MetadataType::CustomObject, listing, c.from_org);
        EXPECT_EQ(to_component_selection(state.selection), c.after) << "from org " << c.from_org;
    }
}

// The JSON answers keep their member order. A folder holding a NUL is refused for both inspection
// and initialisation.
TEST_F(SelectionRequests, GitInspectionAnswersKeepTheirMemberOrder) {
    EXPECT_EQ(workflow->inspect_git_repo("/repo").dump(),
              R"({"valid":true,"sfdxProject":true,"currentBranch":null,"canInitialize":false,)"
              R"("branches":[{"name":"main","kind":"local","isCurrent":true},)"
              R"({"name":"dev","kind":"remote","isCurrent":false,"remote":"origin"}]})");
    EXPECT_EQ(workflow->inspect_git_repo("/not/a/repo").dump(),
              R"({"valid":false,"reason":"not a git repository","sfdxProject":false,)"
              R"("currentBranch":null,"branches":[],"canInitialize":true})");
    // Cut at the NUL the folder would be "/repo": it is neither inspected nor offered for
    // initialisation.
    for (const std::string& path :
         {std::string("/repo\0/x", 8), std::string("/not/a/repo\0", 12)}) {
        const std::string refused =
            R"({"valid":false,"reason":"path contains an interior NUL","sfdxProject":false,)"
            R"("currentBranch":null,"branches":[],"canInitialize":false})";
        EXPECT_EQ(workflow->inspect_git_repo(path).dump(), refused);
        EXPECT_EQ(workflow->init_git_repo(path).dump(), refused);
    }
}

// With a git target, org preparation is refused. With two orgs it runs, and its failure text is
// shown after sanitising.
TEST_F(SelectionRequests, OrgPreparationNeedsTwoOrgsAndShowsItsFailureSanitised) {
    load();
    workflow->select_target(selection_requests_git_side("/repo"));
    EXPECT_FALSE(workflow->inspect_org_preparation());
    workflow->select_target(WorkflowEndpoint::org("prod"));
    workflow->select_source(WorkflowEndpoint::org("dev"));
    settle();
    ASSERT_TRUE(workflow->inspect_org_preparation());
    settle();
    EXPECT_EQ(selecting().error_message, "nope secret=[REDACTED]");
}

// Session 7 merges twice: first 2 Product2, then 3 more Product2 and 1 Pricebook2. That totals 6
// with Product2 at 5, and the pending note lists both messages. Session 8 starts from 0.
TEST(FixLedger, MergesPerSessionAndRewritesThePendingNote) {
    WorkflowState state;
    state.pending_deploy = PendingDeploy{};
    EXPECT_EQ(merge_fix_into_ledger(state, 7, {{"Product2", 2}}, {"A: no"}), 2u);
    EXPECT_EQ(merge_fix_into_ledger(state, 7, {{"Product2", 3}, {"Pricebook2", 1}}, {"B: no"}), 6u);
    EXPECT_EQ(state.target_fix_ledger->deleted.at("Product2"), 5u);
    EXPECT_EQ(
        state.pending_deploy->target_health_note,
        (TargetHealthNote{FixApplied{{"A: no", "B: no"}, {{"Pricebook2", 1}, {"Product2", 5}}}}));
    EXPECT_EQ(ledger_total(state, 8), 0u);
    EXPECT_EQ(merge_fix_into_ledger(state, 8, {{"Product2", 1}}, {}), 1u); // another session
    // No note is produced for zero deleted records.
    EXPECT_EQ(deleted_before_failure_note(0), std::nullopt);
    EXPECT_EQ(deleted_before_failure_note(6),
              "6 records were deleted in the target before the check failed.");
}

} // namespace
} // namespace wrenfold
