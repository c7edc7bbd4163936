/*
 * Drives the deploy requests end to end against a fake application service on real worker threads.
 * The tests check the screens, the pending deploy, the service calls and the session log records.
 * DeployPathService records each call and answers from replaceable callables, so a test sets the
 * answers before the request that reaches them. Harness builds a workflow on four workers and a
 * memory log sink, and settle drains the workers so a request's jobs have run before the next
 * assertion. Gates and promises hold a worker or a fake call midway where a test needs an
 * operation still running.
 */
#include "workflow/deploy_requests.h"

#include <functional>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "support/workflow_harness.h"
#include "workflow/deploy_runs.h"
#include "workflow/fix_ledger.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

using testing::Delivery;
using ::testing::ElementsAre;
using testing::FakeWorkspace;

// Lets each test replace what a service call returns, or make it fail.
template <class T> using Answer = std::function<AppResult<T>()>;

// What the deploy path asked of the application, in order.
struct DeployCall {
    // The arguments of one deploy call, kept so tests can compare what reached the service.
    std::set<ComponentKey> selection;
    FlsMode fls_mode = FlsMode::None;
    std::optional<std::set<ContainerChoice>> containers;
    DeployMode deploy_mode = DeployMode::BestEffort;
    std::optional<std::vector<std::string>> tests;
};

// Overrides append a call name under the mutex, since worker threads call the service while the
// test thread reads the records.
class DeployPathService final : public testing::FakeAppService {
public:
    std::vector<Answer<TargetHealthReport>> health; // one answer per check, in order
    // The defaults answer with empty values, so a test sets only the answers its path reaches.
    Answer<TargetHealthFixOutcome> fix = [] { return TargetHealthFixOutcome{}; };
    Answer<std::vector<std::string>> tests = [] { return std::vector<std::string>{}; };
    Answer<std::vector<PermissionContainerCandidate>> containers = [] {
        return std::vector<PermissionContainerCandidate>{};
    };
    Answer<DeployOutcome> deployed = [] { return DeployOutcome{}; };
    Answer<DeployOutcome> quick = [] { return DeployOutcome{}; };

    // Each accessor returns a copy taken under the lock.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<DeployCall> deploys() const {
        std::lock_guard lock(mutex_);
        return deploys_;
    }
    std::set<std::size_t> fixed_positions() const {
        std::lock_guard lock(mutex_);
        return fixed_;
    }

    AppResult<TargetHealthReport> check_target_health(ComparisonSession&,
                                                      const std::set<ComponentKey>&,
                                                      const CancelCheck& cancel) override {
        // The answer is chosen and the count advanced under the lock. A check past the end of
        // health gets an empty report with no findings.
        Answer<TargetHealthReport> answer;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("check");
            if (checks_ < health.size()) {
                answer = health[checks_];
            }
            ++checks_;
        }
        // Cancellation is looked at after the call is recorded, so a cancelled check still shows
        // in calls.
        if (cancel.is_cancelled()) {
            return std::unexpected(cancelled_error());
        }
        return answer ? answer() : TargetHealthReport{};
    }
    AppResult<TargetHealthFixOutcome> fix_target_health(ComparisonSession&,
                                                        const std::vector<TargetHealthFinding>&,
                                                        const std::set<std::size_t>& chosen,
                                                        const CancelCheck&) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("fix");
            // Only the last fix's positions are kept.
            fixed_ = chosen;
        }
        return fix();
    }
    AppResult<std::vector<TestClassCandidate>> list_test_classes(ComparisonSession&,
                                                                 const std::set<ComponentKey>&,
                                                                 const CancelCheck&) override {
        record("tests");
        // detected_test_classes turns the names into the candidates the test screen offers.
        return testing::detected_test_classes(tests());
    }
    AppResult<std::vector<PermissionContainerCandidate>>
    check_permission_transfer(ComparisonSession&, const std::set<ComponentKey>&,
                              const CancelCheck&) override {
        record("containers");
        return containers();
    }
    AppResult<DeployOutcome>
    deploy(ComparisonSession&, const std::set<ComponentKey>& selection, FlsMode fls_mode,
           const std::optional<std::set<ContainerChoice>>& chosen, DeployMode deploy_mode,
           const std::optional<std::vector<std::string>>& classes, const CancelCheck&) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("deploy");
            deploys_.push_back(DeployCall{selection, fls_mode, chosen, deploy_mode, classes});
        }
        return deployed();
    }
    AppResult<DeployOutcome> quick_deploy(std::string_view job, std::string_view alias,
                                          const CancelCheck&) override {
        // The record holds the job id and target alias, so one comparison of calls checks both.
        record(fmt::format("quick {} {}", job, alias));
        return quick();
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<DeployCall> deploys_;
    std::set<std::size_t> fixed_;
    std::size_t checks_ = 0;
};

struct Harness {
    explicit Harness(LogLevel level = LogLevel::Standard)
        : logger(new_session_logger(sink, level)) {
        workflow =
            build_workflow(WorkflowBuilder(app, background, ui)
                               .with_cleanup_executor(cleanup)
                               .with_secondary_executor(secondary)
                               .with_ui_thread_check([ui = ui] { return is_worker_thread(*ui); })
                               .with_session_log(logger));
        // The listener receives every published snapshot, which wait_for later searches.
        lock_state_listeners(*workflow, listener);
    }
    ~Harness() {
        // The workflow is closed while its workers still run; then each of the four is stopped.
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }

    void settle() {
        // A fixed four rounds, because a job on one worker can queue work on another, such as a
        // background job publishing through the ui worker. The secondary worker is not drained
        // here.
        for (int round = 0; round < 4; ++round) {
            testing::WorkflowHarness::flush(*background);
            testing::WorkflowHarness::flush(*cleanup);
            testing::WorkflowHarness::flush(*ui);
        }
    }
    SharedSnapshot screen() {
        StateLock state(*workflow);
        return state->snapshot;
    }
    OperationKind running() {
        StateLock state(*workflow);
        return state->running_kind;
    }
    // Puts the session under review and shows its review screen.
    void review(const SessionRef& session) {
        // The session becomes the comparison under review and its review screen is published,
        // without a scenario preselection.
        StateChange change;
        {
            StateLock state(*workflow);
            state->comparison_session = session;
            ReviewingScreen screen;
            screen.session = session;
            screen.rows = collect_rows_locked(*session);
            change = publish_state(*state, make_snapshot(std::move(screen)));
        }
        notify_listeners(workflow, std::move(change));
        settle();
    }
    void show(SharedSnapshot snapshot) {
        publish_snapshot(workflow, std::move(snapshot));
        settle();
    }
    // Each log line is parsed and kept when it has the asked event. Timestamp, local time and
    // operation fields are dropped so whole records can be compared with fixed JSON.
    std::vector<nlohmann::json> records(std::string_view event) const {
        std::vector<nlohmann::json> found;
        for (const std::string& line : sink->lines()) {
            nlohmann::json record = nlohmann::json::parse(line);
            if (record.value("event", "") == event) {
                record.erase("ts");
                record.erase("localTime");
                record.erase("op");
                found.push_back(std::move(record));
            }
        }
        return found;
    }
    std::optional<PendingDeploy> pending() {
        StateLock state(*workflow);
        return state->pending_deploy;
    }

    std::shared_ptr<DeployPathService> app = std::make_shared<DeployPathService>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SessionLogger> logger;
    std::shared_ptr<testing::RecordingListener> listener =
        std::make_shared<testing::RecordingListener>();
    SharedWorkflow workflow;
};

ComparisonRow deploy_requests_row(MetadataType type, std::string name, RowChange change,
                                  DeployScope scope = DeployScope::Full, bool deployable = true) {
    ComparisonRow out;
    out.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    out.change = change;
    out.scope = scope;
    out.deployable = deployable;
    return out;
}

// A repository side, for tests that need a target that is not an org.
SideSelection deploy_requests_git_side() {
    RepositoryEndpoint repository;
    repository.path = "/repos/app";
    repository.branch.name = "main";
    return SideSelection{repository};
}

const ComponentKey kBundle{MetadataType::ProductBundle, "Bundle A"};
const ComponentKey kClass{MetadataType::ApexClass, "Billing"};
const ComponentKey kField{MetadataType::CustomField, "Account.Total__c"};
const ComponentKey kLayout{MetadataType::Layout, "Account-Layout"};

// A comparison against an org: a changed bundle travelling as records, a changed Apex class, an
// unchanged custom field (a permission subject) and a changed layout.
SessionRef org_session(std::uint64_t id = 7) {
    auto session = std::make_shared<ComparisonSession>(
        id, std::make_shared<FakeWorkspace>(),
        std::vector<ComparisonRow>{
            deploy_requests_row(MetadataType::ProductBundle, "Bundle A", RowChange::Update,
                                DeployScope::Records),
            deploy_requests_row(MetadataType::ApexClass, "Billing", RowChange::Update),
            deploy_requests_row(MetadataType::CustomField, "Account.Total__c", RowChange::NoChange),
            deploy_requests_row(MetadataType::Layout, "Account-Layout", RowChange::Add)});
    // Not production, so BestEffort passes the mode check unless a test changes this.
    session->target = SideSelection{OrgSummary{}};
    session->target_classification = OrgProductionStatus::NotProduction;
    return session;
}

// The refusal key ties a finding to a fix's refusals: a refusal under "k1" later reads with this
// finding's label.
TargetHealthFinding finding(std::string label, bool fixable, FindingKind kind,
                            std::optional<std::string> refusal_key = std::nullopt) {
    TargetHealthFinding out;
    out.object = "Product2";
    out.label = std::move(label);
    out.problem = "duplicate external ID";
    out.fix = fixable ? "delete the newer record" : "no automatic fix";
    out.record_ids = {"01t000000000001AAA"};
    out.refusal_key = std::move(refusal_key);
    out.fixable = fixable;
    out.kind = kind;
    return out;
}

// std::get throws when another screen is shown, so a wrong screen fails the test.
template <class Screen> const Screen& as(const SharedSnapshot& snapshot) {
    return std::get<Screen>(snapshot->screen);
}

TEST(DeployCandidates, RowsThatMayDeployOrReceivePermissions) {
    struct Case {
        ComparisonRow row;
        FlsMode mode;
        bool candidate;
    };
    // The unchanged Apex class counts under Additive but not under None, as it names a permission
    // subject; the unchanged layout names none. The changed PermissionsOnly field is neither
    // deployable nor unchanged.
    const Case cases[] = {
        {deploy_requests_row(MetadataType::ApexClass, "A", RowChange::Update), FlsMode::None, true},
        {deploy_requests_row(MetadataType::ApexClass, "A", RowChange::Add, DeployScope::Full,
                             false),
         FlsMode::None, false},
        {deploy_requests_row(MetadataType::ApexClass, "A", RowChange::NoChange), FlsMode::None,
         false},
        {deploy_requests_row(MetadataType::ApexClass, "A", RowChange::NoChange), FlsMode::Additive,
         true},
        {deploy_requests_row(MetadataType::CustomField, "Account.X__c", RowChange::NoChange),
         FlsMode::All, true},
        {deploy_requests_row(MetadataType::Layout, "L", RowChange::NoChange), FlsMode::Additive,
         false},
        {deploy_requests_row(MetadataType::CustomField, "Account.X__c", RowChange::Update,
                             DeployScope::PermissionsOnly),
         FlsMode::Additive, false},
        {deploy_requests_row(MetadataType::ProductBundle, "B", RowChange::Add,
                             DeployScope::Records),
         FlsMode::None, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_deploy_candidate(c.row, c.mode), c.candidate)
            << c.row.metadata_type().id() << " " << static_cast<int>(c.row.change);
    }
}

TEST(DeployCandidates, TestScreenAndDeployModeRules) {
    const SessionRef session = org_session();
    // The Apex class opens the test screen; a layout and a records bundle do not.
    EXPECT_TRUE(needs_test_screen(*session, {kClass}));
    EXPECT_FALSE(needs_test_screen(*session, {kLayout, kBundle}));
    session->target = deploy_requests_git_side(); // a git repository runs no Apex tests
    EXPECT_FALSE(needs_test_screen(*session, {kClass}));

    // Records take only BestEffort: ValidateOnly and AllOrNothing get the same refusal.
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::ValidateOnly, {kBundle}),
              "Records cannot roll back and deploy in Best Effort only.");
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::AllOrNothing, {kBundle}),
              "Records cannot roll back and deploy in Best Effort only.");
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::ValidateOnly, {kClass}),
              std::nullopt);
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::BestEffort, {kClass}), std::nullopt);
    // On production BestEffort is refused until the session allows it.
    session->target_classification = OrgProductionStatus::Production;
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::BestEffort, {kClass}),
              "Best effort is not available against a production org. Use Validate or Deploy "
              "instead.");
    session->allow_best_effort_on_production = true;
    EXPECT_EQ(check_deploy_mode_for_rows(*session, DeployMode::BestEffort, {kClass}), std::nullopt);
}

// The whole way with every screen: the check finds a problem, the user fixes it, checks again,
// deploys past the remaining finding, chooses tests and containers, deploys, and quick-deploys.
TEST(DeployPath, HealthFixRecheckTestsContainersDeployAndQuickDeploy) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    // Three checks in order: the first, the one run after the fix, and the re-check. The unfixable
    // Catalog finding stays through all three.
    h.app->health = {
        [] {
            return TargetHealthReport{
                {finding("Bundle A (01t1)", true, FindingKind::Duplicate, "k1"),
                 finding("Catalog", false, FindingKind::MissingCatalog)},
                4};
        },
        [] {
            return TargetHealthReport{{finding("Catalog", false, FindingKind::MissingCatalog)}, 2};
        },
        [] {
            return TargetHealthReport{{finding("Catalog", false, FindingKind::MissingCatalog)}, 2};
        },
    };
    // The fix deletes two Product2 records and refuses two: one under the finding's key "k1", one
    // under a key no finding carries. The refusal text holds a secret that must come out redacted.
    h.app->fix = [] {
        return TargetHealthFixOutcome{{{"Product2", 2}},
                                      {{"k1", "locked secret=abc"}, {"zz", "in use"}}};
    };
    h.app->tests = [] { return std::vector<std::string>{"BillingTest", "MyClassTest"}; };
    PermissionContainerCandidate sales;
    sales.api_name = "Sales";
    sales.selectable = true;
    h.app->containers = [sales] { return std::vector<PermissionContainerCandidate>{sales}; };
    // The outcome reports ValidateOnly and offers a quick deploy, so the results screen later
    // allows one. The log record takes its mode from this outcome.
    h.app->deployed = [] {
        DeployOutcome outcome;
        outcome.sanitized_details = "Deployed 3 components.";
        outcome.deploy_mode = DeployMode::ValidateOnly;
        outcome.quick_deploy_offer = QuickDeployOffer{"0Af000000000001", "prod"};
        return outcome;
    };
    h.app->quick = [] {
        DeployOutcome outcome;
        outcome.sanitized_details = "Quick deployed.";
        outcome.quick_deploy = true;
        return outcome;
    };

    // Review -> health check with findings.
    const auto check = h.workflow->deploy({kBundle, kClass, kField, kLayout}, FlsMode::Additive,
                                          DeployMode::BestEffort);
    // The selection holds a records bundle, so the health check runs first; the unchanged field
    // counts under Additive.
    ASSERT_TRUE(check);
    h.settle();
    SharedSnapshot shown = h.screen();
    const auto* health = &as<TargetHealthScreen>(shown);
    EXPECT_EQ(health->findings.size(), 2U);
    EXPECT_EQ(health->dependents, 4U);
    EXPECT_TRUE(health->fix_refusals.empty());
    EXPECT_EQ(health->selection, (std::set<ComponentKey>{kBundle, kClass, kField, kLayout}));
    EXPECT_EQ(health->session, session);
    EXPECT_EQ(health->rows.size(), 4U);
    // The check has finished: no operation runs while the screen waits, and no note exists before
    // a fix.
    EXPECT_EQ(h.running(), OperationKind::None);
    ASSERT_TRUE(h.pending());
    EXPECT_EQ(h.pending()->target_health_note, std::nullopt);

    // A fix of an unfixable finding, or one past the list, is refused without a record.
    const std::vector<std::vector<std::uint64_t>> refused_choices{{1}, {2}, {0, 2}};
    // Finding 1 is unfixable, 2 is past the list, and {0, 2} fails on its second position.
    for (const std::vector<std::uint64_t>& positions : refused_choices) {
        const SharedSnapshot before = h.screen();
        EXPECT_EQ(h.workflow->confirm_target_health({TargetHealthAction::Fix, positions}),
                  std::nullopt);
        // Each refusal publishes a new snapshot with the same findings.
        EXPECT_NE(h.screen(), before); // republished
        EXPECT_EQ(as<TargetHealthScreen>(h.screen()).findings, health->findings);
    }
    EXPECT_TRUE(h.records("targetHealthDecision").empty());

    // Fix -> the fix's refusals on a fresh screen; the ledger and the note record it.
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Fix, {0}}));
    h.settle();
    // Only position 0 reached the service.
    EXPECT_EQ(h.app->fixed_positions(), (std::set<std::size_t>{0}));
    shown = h.screen();
    health = &as<TargetHealthScreen>(shown);
    // The check after the fix leaves only the Catalog finding.
    EXPECT_EQ(health->findings.size(), 1U);
    // "k1" reads as the finding's label, the unknown key as a generic text, and the secret is
    // redacted.
    EXPECT_EQ(health->fix_refusals,
              (std::vector<std::string>{"Bundle A (01t1): locked secret=\"[REDACTED]\"",
                                        "a record of this fix: in use"}));
    // The note lists deletions per object and the number of refusals with their texts.
    const std::string fix_text = "Target fix: Product2: 2 deleted, 2 refused (Bundle A (01t1): "
                                 "locked secret=\"[REDACTED]\"; a record of this fix: in use).";
    ASSERT_TRUE(h.pending()->target_health_note);
    EXPECT_EQ(target_health_note_text(*h.pending()->target_health_note), fix_text);

    // Re-check -> the screen again, without refusals.
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Recheck, {}}));
    h.settle();
    // The re-check builds a fresh screen, so the fix's refusals are gone.
    EXPECT_TRUE(as<TargetHealthScreen>(h.screen()).fix_refusals.empty());

    // Deploy without fixing the last finding -> the Apex test screen.
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Deploy, {}}));
    h.settle();
    shown = h.screen();
    const auto& tests = as<SelectingTestsScreen>(shown);
    ASSERT_EQ(tests.candidates.size(), 2U);
    EXPECT_EQ(tests.candidates[1].name, "MyClassTest");
    // The test screen keeps the mode of the first request.
    EXPECT_EQ(tests.chosen_deploy_mode, DeployMode::BestEffort);
    // The deploy decision goes in front of the fix note.
    EXPECT_EQ(target_health_note_text(*h.pending()->target_health_note),
              "Target health check: deployed without fixing 1 findings.\n" + fix_text);

    // Decisions are logged in order; the re-check carries no count.
    EXPECT_THAT(
        h.records("targetHealthDecision"),
        ElementsAre(
            nlohmann::json{{"event", "targetHealthDecision"}, {"action", "fix"}, {"findings", 1}},
            nlohmann::json{{"event", "targetHealthDecision"}, {"action", "recheck"}},
            nlohmann::json{
                {"event", "targetHealthDecision"}, {"action", "deploy"}, {"findings", 1}}));
    EXPECT_THAT(h.records("targetHealthFix"),
                ElementsAre(nlohmann::json{
                    {"event", "targetHealthFix"}, {"deleted", {{"Product2", 2}}}, {"refused", 2}}));
    const auto checks = h.records("targetHealthCheck");
    ASSERT_EQ(checks.size(), 3U);
    // The first check's record holds one duplicate, one missing catalog and the four dependents
    // the report gave.
    EXPECT_EQ(checks[0], (nlohmann::json{{"event", "targetHealthCheck"},
                                         {"unfixable", 0},
                                         {"duplicates", 1},
                                         {"missingCatalogs", 1},
                                         {"dependents", 4},
                                         {"fixable", 1}}));

    // Tests named in other letter case are accepted and run as sent -> containers.
    ASSERT_TRUE(
        h.workflow->confirm_tests(session->id(), {"myclasstest"}, DeployMode::ValidateOnly));
    h.settle();
    const SharedSnapshot container_screen = h.screen();
    const auto& containers = as<SelectingFlsContainersScreen>(container_screen);
    // The names travel as sent, not in the candidates' spelling.
    EXPECT_EQ(containers.test_classes, NameList{"myclasstest"});
    EXPECT_EQ(containers.chosen_deploy_mode, DeployMode::ValidateOnly);
    ASSERT_EQ(containers.containers.size(), 1U);

    // Containers (the mode changed once more) -> the deploying screen, then the results with
    // the note in front.
    const ContainerChoices chosen{{PermissionContainerKind::PermissionSet, "Sales"}};
    ASSERT_TRUE(h.workflow->confirm_fls_containers(chosen, DeployMode::BestEffort));
    // Waits through the listener, because settle would run past the deploying screen to the
    // results.
    const Delivery deploying = h.listener->wait_for(
        [](const Delivery& d) { return d.snapshot->kind() == SnapshotKind::Deploying; });
    const auto& deploying_screen = as<DeployingScreen>(deploying.snapshot);
    EXPECT_EQ(deploying_screen.test_classes, NameList{"myclasstest"});
    EXPECT_EQ(deploying_screen.deploy_mode, DeployMode::BestEffort);
    EXPECT_EQ(deploying_screen.fls_mode, FlsMode::Additive);
    h.settle();
    shown = h.screen();
    const auto& results = as<ResultsScreen>(shown);
    // The note comes first, then the service's details.
    EXPECT_EQ(results.outcome.sanitized_details,
              "Target health check: deployed without fixing 1 findings.\n" + fix_text +
                  "\nDeployed 3 components.");
    ASSERT_EQ(h.app->deploys().size(), 1U);
    const DeployCall call = h.app->deploys()[0];
    // The service got the test names as sent, the chosen container, the last mode and the whole
    // selection.
    EXPECT_EQ(call.tests, std::vector<std::string>{"myclasstest"});
    EXPECT_EQ(call.containers, container_set(chosen));
    EXPECT_EQ(call.deploy_mode, DeployMode::BestEffort);
    EXPECT_EQ(call.selection, (std::set<ComponentKey>{kBundle, kClass, kField, kLayout}));
    // The pending deploy holds the final choices.
    EXPECT_EQ(h.pending()->tests, NameList{"myclasstest"});
    EXPECT_EQ(h.pending()->containers, chosen);
    EXPECT_EQ(h.pending()->deploy_mode, DeployMode::BestEffort);

    // Quick deploy of the validated deployment; a second request while it runs is refused.
    const auto quick = h.workflow->quick_deploy();
    ASSERT_TRUE(quick);
    h.settle();
    EXPECT_EQ(as<ResultsScreen>(h.screen()).outcome.sanitized_details, "Quick deployed.");
    // The service received the offer's job id and alias.
    EXPECT_EQ(h.app->calls().back(), "quick 0Af000000000001 prod");
    EXPECT_EQ(h.workflow->quick_deploy(), std::nullopt); // the new outcome offers none
    const auto outcomes = h.records("deployOutcome");
    ASSERT_EQ(outcomes.size(), 2U);
    // The first record comes from the validated deployment, the second from the quick deploy.
    EXPECT_EQ(outcomes[0]["deployMode"], "ValidateOnly");
    EXPECT_EQ(outcomes[1]["quickDeployPerformed"], true);
    // The quick-deploying screen was published with the offer's alias.
    h.listener->wait_for([](const Delivery& d) {
        return d.snapshot->kind() == SnapshotKind::QuickDeploying &&
               as<QuickDeployingScreen>(d.snapshot).target_alias == "prod";
    });
}

TEST(DeployPath, ACleanFirstCheckGoesStraightOnAndAnEmptyRecheckShowsTheScreen) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    // A bundle and a layout only: a clean check leads straight to the deployment, with no test or
    // container screen.
    ASSERT_TRUE(h.workflow->deploy({kBundle, kLayout}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::Results);
    EXPECT_EQ(h.app->calls(), (std::vector<std::string>{"check", "deploy"}));
    const nlohmann::json clean{{"event", "targetHealthCheck"}, {"unfixable", 0},  {"duplicates", 0},
                               {"missingCatalogs", 0},         {"dependents", 0}, {"fixable", 0}};
    EXPECT_THAT(h.records("targetHealthCheck"), ElementsAre(clean));
    const auto events = h.records("operationFinished");
    // Two finished operations, and no note since nothing was fixed or found.
    EXPECT_EQ(events.size(), 2U); // the check, then the deployment
    EXPECT_EQ(h.pending()->target_health_note, std::nullopt);

    // A re-check that finds nothing still shows the screen; deploying from it records that.
    Harness g;
    const SessionRef other = org_session(8);
    g.review(other);
    // One finding at first; the re-check falls past the answers and gets an empty report.
    g.app->health = {[] {
        return TargetHealthReport{{finding("X", true, FindingKind::Duplicate)}, 0};
    }};
    ASSERT_TRUE(g.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    g.settle();
    ASSERT_TRUE(g.workflow->confirm_target_health({TargetHealthAction::Recheck, {}}));
    g.settle();
    EXPECT_TRUE(as<TargetHealthScreen>(g.screen()).findings.empty());
    ASSERT_TRUE(g.workflow->confirm_target_health({TargetHealthAction::Deploy, {}}));
    g.settle();
    EXPECT_EQ(g.screen()->kind(), SnapshotKind::Results);
    // The stub outcome has no details, so the results show only the note.
    EXPECT_EQ(as<ResultsScreen>(g.screen()).outcome.sanitized_details,
              "Target health check: no findings remained after the re-check.");
}

TEST(DeployPath, AFixKeepsItsNoteWhenNothingRemainsAndAFailedCheckCountsTheDeletions) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    // The third check fails, so the error screen after a fix can be checked.
    h.app->health = {
        [] {
            return TargetHealthReport{{finding("X", true, FindingKind::Duplicate)}, 0};
        },
        [] { return TargetHealthReport{}; },
        [] { return std::unexpected(make_app_error(ErrorKind::Operation, "query failed")); },
    };
    h.app->fix = [] { return TargetHealthFixOutcome{{{"Product2", 3}}, {}}; };
    ASSERT_TRUE(h.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Fix, {0}}));
    h.settle();
    EXPECT_TRUE(as<TargetHealthScreen>(h.screen()).findings.empty()); // shown after a fix
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Recheck, {}}));
    h.settle();
    // The error screen adds the count of records the fix deleted.
    EXPECT_EQ(as<ErrorScreen>(h.screen()).details,
              "query failed\n3 records were deleted in the target before the check failed.");
    ASSERT_TRUE(h.pending());
    // The failed check leaves the fix note in the pending deploy.
    EXPECT_EQ(target_health_note_text(*h.pending()->target_health_note),
              "Target fix: Product2: 3 deleted.");
}

TEST(DeployPath, DeployFromAnEmptyScreenAfterAFixKeepsTheFixNote) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    h.app->health = {
        [] {
            return TargetHealthReport{{finding("X", true, FindingKind::Duplicate)}, 0};
        },
        [] { return TargetHealthReport{}; },
    };
    ASSERT_TRUE(h.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Fix, {0}}));
    h.settle();
    ASSERT_TRUE(h.workflow->confirm_target_health({TargetHealthAction::Deploy, {}}));
    h.settle();
    // A fix that deleted nothing still leaves a note.
    EXPECT_EQ(as<ResultsScreen>(h.screen()).outcome.sanitized_details,
              "Target fix: nothing deleted.");

    // A new deploy request of the same comparison starts from the ledger's note.
    Harness g;
    g.review(org_session(8));
    g.app->health = {
        [] {
            return TargetHealthReport{{finding("X", true, FindingKind::Duplicate)}, 0};
        },
        [] { return TargetHealthReport{}; },
    };
    g.app->fix = [] { return TargetHealthFixOutcome{{{"Product2", 1}}, {}}; };
    ASSERT_TRUE(g.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    g.settle();
    ASSERT_TRUE(g.workflow->confirm_target_health({TargetHealthAction::Fix, {0}}));
    g.settle();
    // Back on the review, a layout-only request brings no check, yet the note comes from the
    // ledger of session 8.
    g.workflow->back_to_review();
    g.settle();
    ASSERT_EQ(g.screen()->kind(), SnapshotKind::Reviewing);
    ASSERT_TRUE(g.workflow->deploy({kLayout}, FlsMode::None, DeployMode::BestEffort));
    g.settle();
    EXPECT_EQ(as<ResultsScreen>(g.screen()).outcome.sanitized_details,
              "Target fix: Product2: 1 deleted.");
}

TEST(DeployPath, AFixCancelledAfterTheServiceAnsweredStillRecordsItsDeletions) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    h.app->health = {
        [] {
            return TargetHealthReport{{finding("X", true, FindingKind::Duplicate)}, 0};
        },
    };
    // fixing signals that the fix call reached the service; release lets it return.
    std::promise<void> fixing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    h.app->fix = [&fixing, released] {
        fixing.set_value();
        released.wait();
        return TargetHealthFixOutcome{{{"Product2", 2}}, {}};
    };
    ASSERT_TRUE(h.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    const auto fix = h.workflow->confirm_target_health({TargetHealthAction::Fix, {0}});
    ASSERT_TRUE(fix);
    fixing.get_future().wait();
    // Cancelled while the service is still inside the fix.
    EXPECT_TRUE(h.workflow->cancel(fix));
    const SharedSnapshot after_cancel = h.screen();
    release.set_value();
    h.settle();
    StateLock state(*h.workflow);
    // The deletions the service reported after the cancel still reach the ledger.
    EXPECT_EQ(ledger_total(*state, session->id()), 2U);
    EXPECT_EQ(state->snapshot, after_cancel); // the late re-check changes nothing
    EXPECT_EQ(state->running_kind, OperationKind::None);
}

TEST(DeployRequest, RefusalsLeaveTheReviewReachable) {
    struct Case {
        const char* what;
        std::set<ComponentKey> keys;
        FlsMode fls;
        DeployMode mode;
        bool production;
        std::string message;
    };
    // Nothing deployable; records with ValidateOnly and no screen to follow; BestEffort against
    // production.
    const Case cases[] = {
        {"nothing deployable",
         {kField, {MetadataType::ApexClass, "NotARow"}},
         FlsMode::None,
         DeployMode::BestEffort,
         false,
         "Select at least one deployable component."},
        {"records need best effort",
         {kBundle, kLayout},
         FlsMode::None,
         DeployMode::ValidateOnly,
         false,
         "Records cannot roll back and deploy in Best Effort only."},
        {"no best effort on production",
         {kLayout},
         FlsMode::None,
         DeployMode::BestEffort,
         true,
         "Best effort is not available against a production org. Use Validate or Deploy "
         "instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const SessionRef session = org_session();
        session->target_classification =
            c.production ? OrgProductionStatus::Production : OrgProductionStatus::NotProduction;
        h.review(session);
        EXPECT_EQ(h.workflow->deploy(c.keys, c.fls, c.mode), std::nullopt);
        h.settle();
        const SharedSnapshot shown = h.screen();
        const auto& review = as<ReviewingScreen>(shown);
        EXPECT_EQ(review.error_message, c.message);
        EXPECT_EQ(review.session, session);
        EXPECT_EQ(review.rows.size(), 4U);
        // No service call: each refusal comes before any health check.
        EXPECT_TRUE(h.app->calls().empty());
        // Only a request with candidates replaces the pending deploy request.
        EXPECT_EQ(h.pending().has_value(), c.keys.contains(kLayout) || c.keys.contains(kBundle));
        // The review is still the comparison's: a corrected request goes on.
        EXPECT_TRUE(h.workflow->deploy({kLayout}, FlsMode::None, DeployMode::ValidateOnly));
        h.settle();
        // ValidateOnly with the layout alone passes, even against production.
        EXPECT_EQ(h.screen()->kind(), SnapshotKind::Results);
    }
}

TEST(DeployRequest, ChecksOfTheScreenAndTheRunningOperation) {
    Harness h;
    const SessionRef session = org_session();
    // No review screen: the error screen.
    EXPECT_EQ(h.workflow->deploy({kLayout}, FlsMode::None, DeployMode::BestEffort), std::nullopt);
    h.settle();
    EXPECT_EQ(as<ErrorScreen>(h.screen()).message,
              "No comparison session is available for deployment.");

    // A review screen of a session that is no longer under review: the same.
    h.review(session);
    {
        StateLock state(*h.workflow);
        // Another session becomes the comparison under review, so the shown review no longer
        // matches it.
        state->comparison_session = org_session(9);
    }
    EXPECT_EQ(h.workflow->deploy({kLayout}, FlsMode::None, DeployMode::BestEffort), std::nullopt);
    h.settle();
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::Error);

    // While the health check runs, a second request is ignored.
    Harness g;
    const SessionRef running = org_session(10);
    g.review(running);
    // The gate holds the background worker, so the health check stays queued and its operation
    // running.
    testing::Gate gate;
    gate.hold(*g.background);
    ASSERT_TRUE(g.workflow->deploy({kBundle}, FlsMode::None, DeployMode::BestEffort));
    const SharedSnapshot before = g.screen();
    EXPECT_EQ(g.workflow->deploy({kLayout}, FlsMode::None, DeployMode::BestEffort), std::nullopt);
    EXPECT_EQ(g.workflow->confirm_tests(running->id(), {}, std::nullopt), std::nullopt);
    EXPECT_EQ(g.workflow->confirm_fls_containers({}, std::nullopt), std::nullopt);
    EXPECT_EQ(g.workflow->quick_deploy(), std::nullopt);
    // None of the refused requests changed the screen.
    EXPECT_EQ(g.screen(), before);
    gate.release();
    g.settle();
    // Once released, the check finds nothing and the deployment finishes.
    EXPECT_EQ(g.screen()->kind(), SnapshotKind::Results);
}

TEST(DeployRequest, AGitTargetSkipsTheTestScreen) {
    Harness h;
    const SessionRef session = org_session();
    session->target = deploy_requests_git_side();
    h.review(session);
    // The class and the field under Additive lead to the container screen; no bundle, so no check.
    ASSERT_TRUE(h.workflow->deploy({kClass, kField}, FlsMode::Additive, DeployMode::BestEffort));
    h.settle();
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::SelectingFlsContainers);
    EXPECT_EQ(h.app->calls(), std::vector<std::string>{"containers"});
}

TEST(ConfirmTests, RefusalsAndModes) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    h.app->tests = [] { return std::vector<std::string>{"BillingTest"}; };
    // VALIDATE_ONLY with records passes the review because the test screen asks again.
    ASSERT_TRUE(h.workflow->deploy({kClass, kBundle}, FlsMode::None, DeployMode::ValidateOnly));
    h.settle();
    // The bundle brings a clean check, then the test listing.
    ASSERT_EQ(h.app->calls(), (std::vector<std::string>{"check", "tests"}));
    const SharedSnapshot tests = h.screen();
    ASSERT_EQ(tests->kind(), SnapshotKind::SelectingTests);

    // A confirmation of another comparison's screen, or of a class not offered: nothing.
    EXPECT_EQ(h.workflow->confirm_tests(session->id() + 1, {}, DeployMode::BestEffort),
              std::nullopt);
    EXPECT_EQ(h.workflow->confirm_tests(session->id(), {"OtherTest"}, DeployMode::BestEffort),
              std::nullopt);
    h.settle();
    EXPECT_EQ(h.screen(), tests);
    // Neither refusal stored any test names.
    EXPECT_EQ(h.pending()->tests, std::nullopt);

    // Without a mode the review's mode holds, and records refuse it: back to the review.
    EXPECT_EQ(h.workflow->confirm_tests(session->id(), {"billingtest"}, std::nullopt),
              std::nullopt);
    h.settle();
    EXPECT_EQ(as<ReviewingScreen>(h.screen()).error_message,
              "Records cannot roll back and deploy in Best Effort only.");
    EXPECT_EQ(h.pending()->tests, std::nullopt); // refused before the names are stored

    // A stray confirmation on the review screen is refused and leaves the review as it was: the
    // user can still deploy.
    const SharedSnapshot review = h.screen();
    EXPECT_EQ(h.workflow->confirm_tests(session->id(), {}, std::nullopt), std::nullopt);
    EXPECT_EQ(h.workflow->confirm_fls_containers({}, std::nullopt), std::nullopt);
    h.settle();
    EXPECT_EQ(h.screen(), review);
    ASSERT_TRUE(h.workflow->deploy({kClass}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    // No bundle this time, so the test screen comes without a check.
    EXPECT_EQ(h.screen()->kind(), SnapshotKind::SelectingTests);

    // Away from any screen of the comparison: the error screen.
    Harness g;
    // A fresh workflow shows no comparison screen.
    EXPECT_EQ(g.workflow->confirm_tests(1, {}, std::nullopt), std::nullopt);
    EXPECT_EQ(g.workflow->confirm_fls_containers({}, std::nullopt), std::nullopt);
    g.settle();
    EXPECT_EQ(as<ErrorScreen>(g.screen()).message,
              "No comparison session is available for deployment.");
}

TEST(ConfirmTests, EmptyListsDeployWithoutTestsOrContainers) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    // FlsMode::All with the unchanged field makes the container screen follow the test screen.
    ASSERT_TRUE(h.workflow->deploy({kClass, kField}, FlsMode::All, DeployMode::BestEffort));
    h.settle();
    ASSERT_TRUE(h.workflow->confirm_tests(session->id(), {}, std::nullopt));
    h.settle();
    ASSERT_EQ(h.screen()->kind(), SnapshotKind::SelectingFlsContainers);
    ASSERT_TRUE(h.workflow->confirm_fls_containers({}, std::nullopt));
    h.settle();
    ASSERT_EQ(h.app->deploys().size(), 1U);
    // The empty test list reaches the service as no tests, while the empty container choice
    // arrives as an empty set.
    EXPECT_EQ(h.app->deploys()[0].tests, std::nullopt);
    EXPECT_EQ(h.app->deploys()[0].containers, std::set<ContainerChoice>{});
    EXPECT_EQ(h.app->deploys()[0].fls_mode, FlsMode::All);
    EXPECT_EQ(h.pending()->tests, NameList{});
}

// A container the screen shows as not selectable is refused as a test class that was not
// offered is: nothing begins, the screen stays, and the log says which and why. Containers the
// screen does not list are taken as sent.
TEST(ConfirmFlsContainers, AContainerShownNotSelectableIsRefused) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    PermissionContainerCandidate sales;
    sales.api_name = "Sales";
    sales.label = "Sales";
    sales.selectable = true;
    // Same label as Sales, another API name, not selectable and with a reason.
    PermissionContainerCandidate own = sales;
    own.api_name = "Own";
    own.selectable = false;
    own.block_reason = "This container is deployed as metadata by its own comparison row.";
    h.app->containers = [sales, own] {
        return std::vector<PermissionContainerCandidate>{sales, own};
    };
    ASSERT_TRUE(h.workflow->deploy({kClass, kField}, FlsMode::Additive, DeployMode::BestEffort));
    h.settle();
    ASSERT_TRUE(h.workflow->confirm_tests(session->id(), {}, std::nullopt));
    h.settle();
    const SharedSnapshot shown = h.screen();
    ASSERT_EQ(shown->kind(), SnapshotKind::SelectingFlsContainers);

    const ContainerChoices refused{{PermissionContainerKind::PermissionSet, "Own"},
                                   {PermissionContainerKind::PermissionSet, "Sales"}};
    // Own refuses the whole request even though Sales is selectable.
    EXPECT_EQ(h.workflow->confirm_fls_containers(refused, std::nullopt), std::nullopt);
    h.settle();
    EXPECT_EQ(h.screen(), shown);
    EXPECT_TRUE(h.app->deploys().empty());
    EXPECT_EQ(h.pending()->containers, std::nullopt);
    EXPECT_THAT(h.records("failure"),
                ElementsAre(nlohmann::json{
                    {"event", "failure"},
                    {"message", "Permission Set 'Own' cannot take part in the permission "
                                "transfer: This container is deployed as metadata by its own "
                                "comparison row."}}));

    // The same name as a profile is another container, and one the screen does not list goes.
    const ContainerChoices taken{{PermissionContainerKind::Profile, "Own"},
                                 {PermissionContainerKind::PermissionSet, "Sales"}};
    ASSERT_TRUE(h.workflow->confirm_fls_containers(taken, std::nullopt));
    h.settle();
    ASSERT_EQ(h.app->deploys().size(), 1U);
    // Both containers of the second request reached the service.
    EXPECT_EQ(h.app->deploys()[0].containers, container_set(taken));
}

TEST(DeployRuns, AFailingTestListingEndsTheComparison) {
    Harness h;
    const SessionRef session = org_session();
    h.review(session);
    h.app->tests = [] {
        // The listing fails with an operation error.
        return std::unexpected(make_app_error(ErrorKind::Operation, "no access"));
    };
    ASSERT_TRUE(h.workflow->deploy({kClass}, FlsMode::None, DeployMode::BestEffort));
    h.settle();
    EXPECT_EQ(as<ErrorScreen>(h.screen()).details, "no access");
    StateLock state(*h.workflow);
    // The failure ends the comparison under review.
    EXPECT_EQ(state->comparison_session, nullptr);
}

TEST(QuickDeploy, OnlyFromResultsThatOfferIt) {
    Harness h;
    // Results without an offer, then an error screen, allow no quick deploy.
    h.show(make_snapshot(ResultsScreen{DeployOutcome{}}));
    EXPECT_EQ(h.workflow->quick_deploy(), std::nullopt);
    h.show(error_snapshot("x"));
    EXPECT_EQ(h.workflow->quick_deploy(), std::nullopt);
    DeployOutcome offered;
    offered.quick_deploy_offer = QuickDeployOffer{"0Af1", "prod"};
    h.app->quick = [] { return std::unexpected(make_app_error(ErrorKind::Operation, "expired")); };
    h.show(make_snapshot(ResultsScreen{offered}));
    testing::Gate gate;
    gate.hold(*h.background);
    ASSERT_TRUE(h.workflow->quick_deploy());
    // The screen is published before the held background job runs.
    EXPECT_EQ(as<QuickDeployingScreen>(h.screen()).target_alias, "prod");
    EXPECT_EQ(h.workflow->quick_deploy(), std::nullopt); // one runs already
    gate.release();
    h.settle();
    EXPECT_EQ(as<ErrorScreen>(h.screen()).details, "expired");
    // A failed quick deploy logs no outcome record.
    EXPECT_TRUE(h.records("deployOutcome").empty());
}

DeployOutcome outcome_for_log() {
    DeployOutcome outcome;
    outcome.deploy_mode = DeployMode::AllOrNothing;
    // One success, one failure, one not attempted whose message names a profile retry and a
    // permission set retry, and a success whose lowercase retry phrase is not counted.
    outcome.rows = {
        {"A", MetadataType::ApexClass, "", OutcomeOperation::Add, OutcomeStatus::Succeeded},
        {"Admin", MetadataType::CustomField, "bad", OutcomeOperation::Update,
         OutcomeStatus::Failed},
        {"P", MetadataType::Layout,
         "x; Retry of this Profile without the reference(s) the target named; Retry of this "
         "Permission Set without the reference(s) the target named",
         OutcomeOperation::NoChange, OutcomeStatus::NotAttempted},
        {"Q", MetadataType::Layout,
         "retry of this profile without the reference(s) the target named", OutcomeOperation::Add,
         OutcomeStatus::Succeeded},
    };
    PermissionOutcomeRow updated;
    updated.container_api_name = "Sales";
    PermissionOutcomeRow skipped = updated;
    skipped.status = PermissionOutcomeStatus::Skipped;
    skipped.message = "no licence";
    skipped.permission_subject = PermissionSubject{};
    outcome.permission_results = {updated, skipped};
    // Five tests run, one failed.
    outcome.tests_summary = TestsSummary{5, 1};
    outcome.deployed_by_target = 3;
    return outcome;
}

TEST(DeployOutcomeRecord, CountsFailuresAndRetriesAtBothLevels) {
    for (LogLevel level : {LogLevel::Standard, LogLevel::Detailed}) {
        auto sink = std::make_shared<MemoryLogSink>();
        auto logger = new_session_logger(sink, level);
        log_deploy_outcome_record(*logger, outcome_for_log());
        ASSERT_EQ(sink->lines().size(), 1U);
        nlohmann::json record = nlohmann::json::parse(sink->lines()[0]);
        EXPECT_EQ(record["event"], "deployOutcome");
        EXPECT_EQ(record["deployMode"], "AllOrNothing");
        EXPECT_EQ(record["total"], 4);
        EXPECT_EQ(record["succeeded"], 2);
        EXPECT_EQ(record["failed"], 1);
        EXPECT_EQ(record["notAttempted"], 1);
        EXPECT_EQ(record["flsTotal"], 2);
        EXPECT_EQ(record["flsFailed"], 1);
        EXPECT_EQ(record["testsRun"], 5);
        EXPECT_EQ(record["testsFailed"], 1);
        EXPECT_EQ(record["deployedByTarget"], 3);
        EXPECT_FALSE(record.contains("quickDeployPerformed"));
        // Only P is listed as retried, for profiles and permission sets alike; no permission set
        // group retry is named.
        EXPECT_EQ(record["retriedProfiles"], nlohmann::json::array({"P"}));
        EXPECT_EQ(record["retriedPermissionSets"], nlohmann::json::array({"P"}));
        EXPECT_FALSE(record.contains("retriedPermissionSetGroups"));
        // Only the detailed level lists the failing rows and the permission results that did not
        // succeed.
        if (level == LogLevel::Detailed) {
            EXPECT_EQ(
                record["failures"],
                nlohmann::json::parse(
                    R"([{"type":"CustomField","name":"Admin","operation":"Update","status":"Failed","message":"bad"},)"
                    R"({"type":"Layout","name":"P","operation":"NoChange","status":"NotAttempted","message":)" +
                    nlohmann::json(outcome_for_log().rows[2].message).dump() + "}]"));
            ASSERT_EQ(record["flsFailures"].size(), 1U);
            EXPECT_EQ(record["flsFailures"][0]["status"], "Skipped");
            EXPECT_EQ(record["flsFailures"][0]["containerApiName"], "Sales");
            EXPECT_EQ(record["flsFailures"][0]["message"], "no licence");
        } else {
            EXPECT_FALSE(record.contains("failures"));
            EXPECT_FALSE(record.contains("flsFailures"));
        }
    }
}

} // namespace
} // namespace wrenfold
