#include "protocol/state_encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "abort.h"
#include "data/org_preparation_report.h"
#include "protocol/json_codec.h"
#include "support/state_json.h"

namespace wrenfold {
namespace {

std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The state text is the wire form itself; appended behind a message head it is the same text.
void expect_state(const WorkflowSnapshot& snapshot, const std::optional<RunningOperation>& running,
                  const std::string& golden) {
    EXPECT_EQ(encode_state_with_operation(snapshot, running), golden);
    std::string text = R"({"state":)";
    write_state_with_operation(text, snapshot, running);
    EXPECT_EQ(text, R"({"state":)" + golden);
    if (!running) {
        EXPECT_EQ(encode_workflow_state(snapshot), golden);
    }
    // Whatever the text holds, it reads back as one JSON object that begins with "kind".
    const auto tree = parse_json_text(golden);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->begin().key(), "kind");
}

// The state as a tree, for tests that look at one member.
nlohmann::ordered_json state_tree(const WorkflowSnapshot& snapshot) {
    auto tree = parse_json_text(encode_workflow_state(snapshot));
    EXPECT_TRUE(tree.has_value());
    return tree.value_or(nullptr);
}

OrgSummary state_encoding_org(std::string alias,
                              std::optional<std::string> instance_url = std::nullopt) {
    OrgSummary summary;
    summary.alias = alias;
    summary.username = alias + "@example.com";
    summary.org_id = "00D" + alias;
    summary.instance_url = std::move(instance_url);
    return summary;
}

SideSelection state_encoding_git_side() {
    RepositoryEndpoint repository;
    repository.path = "/home/me/projects/crm";
    repository.branch.name = "release";
    // Unequal flags, so that swapped members show.
    repository.branch.is_current = true;
    repository.branch.create = false;
    return SideSelection{repository};
}

const std::string kDevEndpoint =
    R"({"alias":"dev","username":"dev@example.com","orgId":"00Ddev","kind":"org"})";
const std::string kProdEndpoint =
    R"({"alias":"prod","username":"prod@example.com","orgId":"00Dprod","kind":"org"})";
const std::string kGitEndpoint =
    R"({"kind":"git","path":"/home/me/projects/crm","branch":{"name":"release","kind":"local",)"
    R"("isCurrent":true,"create":false,"base":null}})";

TEST(StateEnvelope, LoadingOrgsGainsActiveOperationLastOnlyWhileOneRuns) {
    const auto snapshot = make_snapshot(LoadingOrgsScreen{});
    expect_state(*snapshot, std::nullopt, R"({"kind":"loadingOrgs"})");
    expect_state(*snapshot, RunningOperation::of(3, OperationKind::LoadOrgs),
                 R"({"kind":"loadingOrgs","activeOperation":{"operationId":3,"kind":"loadOrgs"}})");
    EXPECT_EQ(encode_state_with_operation(
                  *snapshot, RunningOperation::of(4, std::optional<std::string_view>("back"))),
              R"({"kind":"loadingOrgs","activeOperation":{"operationId":4,"kind":"back"}})");
    EXPECT_EQ(RunningOperation::of(9, OperationKind::None), std::nullopt);
    EXPECT_EQ(RunningOperation::of(9, std::optional<std::string_view>()), std::nullopt);
}

TEST(StateEnvelope, EveryOperationKindHasItsWireName) {
    const std::pair<OperationKind, std::string_view> kinds[] = {
        {OperationKind::LoadOrgs, "loadOrgs"},
        {OperationKind::LoadComponents, "loadComponents"},
        {OperationKind::Compare, "compare"},
        {OperationKind::Deploy, "deploy"},
        {OperationKind::QuickDeploy, "quickDeploy"},
        {OperationKind::MatchFls, "matchFls"},
        {OperationKind::ListApexTests, "listApexTests"},
        {OperationKind::ImportManifest, "importManifest"},
        {OperationKind::Back, "back"},
        {OperationKind::CreateOrgAlias, "createOrgAlias"},
        {OperationKind::ImportSession, "importSession"},
        {OperationKind::PrepareOrgs, "prepareOrgs"},
        {OperationKind::CheckTargetHealth, "checkTargetHealth"},
        {OperationKind::FixTargetHealth, "fixTargetHealth"},
    };
    const auto snapshot = make_snapshot(QuickDeployingScreen{"prod"});
    for (const auto& [kind, name] : kinds) {
        EXPECT_EQ(encode_state_with_operation(*snapshot, RunningOperation::of(18, kind)),
                  R"({"kind":"quickDeploying","targetAlias":"prod","activeOperation":)"
                  R"({"operationId":18,"kind":")" +
                      std::string(name) + R"("}})");
    }
}

std::string catalogue_members() {
    return R"("metadataTypes":)" + compact(encode_type_picker()) + R"(,"metadataCategories":)" +
           compact(encode_metadata_categories());
}

TEST(SelectionScreens, SelectingWithEverythingChosen) {
    SelectingScreen screen;
    screen.orgs = {state_encoding_org("dev"),
                   state_encoding_org("prod", "https://prod.my.salesforce.com")};
    screen.source = SideSelection{state_encoding_org("dev")};
    screen.target = state_encoding_git_side();
    screen.current_type = MetadataType::Flow;
    screen.components = {{"Approve", "Approve Order", ComponentOrigin::Plain}};
    ComponentSelection manifest;
    manifest[MetadataType::Flow] = {"b", "Approve"};
    manifest[MetadataType::CustomField] = {"Account"};
    screen.manifest = to_name_selection(manifest);
    screen.error_message = "Select at least one component.";
    screen.import_result = ImportResult{2, {"Member 'X' is namespaced and was skipped."}};
    auto report = std::make_shared<OrgPreparationReport>();
    report->source_alias = "dev";
    report->target_alias = "prod";
    report->applied = true;
    report->key_fields_created = 1;
    report->outcomes[{"ProductCatalog", PreparationSide::Target}] = {
        PreparationOutcomeKind::Succeeded, 3, std::nullopt};
    PreparationObjectRow row;
    row.api_name = "ProductCatalog";
    row.display_name = "Product Catalog";
    row.load_order = 4;
    row.source = {{KeyStateKind::FieldMissing, {}, {}}, 3};
    row.target = {{KeyStateKind::OwnFieldPresent, {}, {}}, std::nullopt};
    report->rows = {row};
    screen.org_preparation = report;
    screen.record_field_status = RecordFieldStatus::Missing;

    expect_state(
        *make_snapshot(screen), RunningOperation::of(12, OperationKind::PrepareOrgs),
        R"({"kind":"selecting","orgs":[{"alias":"dev","username":"dev@example.com",)"
        R"("orgId":"00Ddev"},{"alias":"prod","username":"prod@example.com","orgId":"00Dprod"}],)"
        R"("source":)" +
            kDevEndpoint + R"(,"target":)" + kGitEndpoint + "," + catalogue_members() +
            R"(,"currentType":"Flow","components":[{"apiName":"Approve","label":"Approve Order"}],)"
            R"("manifest":{"CustomField":["Account"],"Flow":["Approve","b"]},)"
            R"("errorMessage":"Select at least one component.",)"
            R"("importSummary":{"imported":2,"warnings":["Member 'X' is namespaced and was )"
            R"(skipped."]},)"
            R"("orgPreparation":{"sourceAlias":"dev","targetAlias":"prod","applied":true,)"
            R"("hasWork":true,"summary":"1 external ID field(s) created, 3 record(s) keyed.",)"
            R"("objects":[{"apiName":"ProductCatalog","displayName":"Product Catalog",)"
            R"("loadOrder":4,"source":{"keyState":"fieldMissing","keyStateLabel":"Tarnwick )"
            R"(external ID will be created","keyField":null,"recordsAwaitingKey":3,)"
            R"("outcome":null,"recordsKeyed":null,"message":null},"target":{"keyState":)"
            R"("ownFieldPresent","keyStateLabel":"Tarnwick external ID is already in place",)"
            R"("keyField":"TarnwickExternalId__c","recordsAwaitingKey":null,)"
            R"("outcome":"succeeded","recordsKeyed":3,"message":null}}]},)"
            R"("externalKeys":"missing",)"
            R"("activeOperation":{"operationId":12,"kind":"prepareOrgs"}})");
}

TEST(SelectionScreens, SelectingWithNothingChosenWritesNullsAndEmpties) {
    SelectingScreen screen;
    expect_state(*make_snapshot(screen), std::nullopt,
                 R"({"kind":"selecting","orgs":[],"source":null,"target":null,)" +
                     catalogue_members() +
                     R"(,"currentType":"CustomField","components":[],"manifest":{},)"
                     R"("errorMessage":null,"importSummary":null,"orgPreparation":null,)"
                     R"("externalKeys":null})");
    screen.import_result = ImportResult{0, {}};
    screen.record_field_status = RecordFieldStatus::Checking;
    const auto state = state_tree(*make_snapshot(screen));
    EXPECT_EQ(compact(state["importSummary"]), R"({"imported":0,"warnings":[]})");
    EXPECT_EQ(state["externalKeys"], "checking");
}

TEST(SelectionScreens, ExternalKeyWords) {
    const std::pair<RecordFieldStatus, std::string_view> words[] = {
        {RecordFieldStatus::Checking, "checking"},
        {RecordFieldStatus::Present, "present"},
        {RecordFieldStatus::Missing, "missing"},
        {RecordFieldStatus::Unavailable, "unavailable"},
    };
    for (const auto& [status, word] : words) {
        SelectingScreen screen;
        screen.record_field_status = status;
        EXPECT_EQ(state_tree(*make_snapshot(screen))["externalKeys"], word);
    }
}

TEST(SelectionScreens, ReturningLoadingAndComparing) {
    ReturningToSelectionScreen returning;
    returning.orgs = {state_encoding_org("dev")};
    returning.target = SideSelection{state_encoding_org("prod")};
    returning.current_type = MetadataType::ApexClass;
    returning.manifest[MetadataType::ApexClass] = {"Svc"};
    expect_state(*make_snapshot(returning), std::nullopt,
                 R"({"kind":"returningToSelection","orgs":[{"alias":"dev",)"
                 R"("username":"dev@example.com","orgId":"00Ddev"}],"source":null,"target":)" +
                     kProdEndpoint + "," + catalogue_members() +
                     R"(,"currentType":"ApexClass","components":[],)"
                     R"("manifest":{"ApexClass":["Svc"]}})");

    LoadingComponentsScreen loading{{}, SideSelection{state_encoding_org("dev")}, std::nullopt};
    expect_state(*make_snapshot(loading), RunningOperation::of(5, OperationKind::LoadComponents),
                 R"({"kind":"loadingComponents","orgs":[],"source":)" + kDevEndpoint +
                     R"(,"target":null,"activeOperation":{"operationId":5,)"
                     R"("kind":"loadComponents"}})");

    ComparingScreen comparing{
        SideSelection{state_encoding_org("dev")}, state_encoding_git_side(), {}};
    comparing.manifest[MetadataType::Layout] = {"Account-Layout"};
    expect_state(*make_snapshot(comparing), std::nullopt,
                 R"({"kind":"comparing","source":)" + kDevEndpoint + R"(,"target":)" +
                     kGitEndpoint + R"(,"manifest":{"Layout":["Account-Layout"]}})");
}

ComparisonRow make_row(MetadataType type, std::string name, RowChange change, DeployScope scope,
                       bool deployable = true) {
    ComparisonRow row;
    row.component = RowDocument::for_key({type, std::move(name)});
    row.change = change;
    row.scope = scope;
    row.deployable = deployable;
    return row;
}

const ComponentKey kApex{MetadataType::ApexClass, "Svc"};
const ComponentKey kStateEncodingBundle{MetadataType::ProductBundle, "Starter"};
const ComponentKey kStateEncodingField{MetadataType::CustomField, "Account.Score__c"};

// Rows: a new Apex class, a new record bundle (RECORDS) and an unchanged field.
std::shared_ptr<ComparisonSession> state_encoding_make_session(SideSelection target) {
    std::vector<ComparisonRow> rows{
        make_row(MetadataType::ApexClass, "Svc", RowChange::Add, DeployScope::Full),
        make_row(MetadataType::ProductBundle, "Starter", RowChange::Add, DeployScope::Records),
        make_row(MetadataType::CustomField, "Account.Score__c", RowChange::NoChange,
                 DeployScope::Full),
    };
    auto session = std::make_shared<ComparisonSession>(42, nullptr, std::move(rows));
    session->source = state_encoding_git_side();
    session->target = std::move(target);
    session->target_classification = OrgProductionStatus::NotProduction;
    push_dependency_warning(session->dependency_warnings, "Could not read flow X.");
    session->cascade_selections[kApex] = {kStateEncodingField};
    return session;
}

const std::string kSessionHead =
    R"("sessionId":42,"sourceAlias":"crm@release","targetAlias":"prod",)";

const std::string kApexRow =
    R"({"metadataType":"ApexClass","name":"Svc","change":"ADD","deployable":true,)"
    R"("blockReason":null,"canDeployMetadata":true,"canDeploy":true,"canSyncPermissions":true,)"
    R"("metadataDeploy":"FULL","summary":"Missing in target","attributeDifferences":[],)"
    R"("dependencies":[],"cascadeSelects":[{"metadataType":"CustomField",)"
    R"("name":"Account.Score__c"}],"opensTestScreen":true,"edited":false,"editable":true,)"
    R"("bodyChanged":false,"unresolvedDependencies":[]})";

TEST(ReviewScreens, ReviewingReadsTheSession) {
    const auto session = state_encoding_make_session(SideSelection{state_encoding_org("prod")});
    ReviewingScreen screen;
    screen.session = session;
    screen.rows = {session->rows().front()};
    ScenarioPreselection preselection;
    preselection.selected = {kStateEncodingField, kApex};
    preselection.deploy_mode = DeployMode::ValidateOnly;
    preselection.unmatched = {"ApexClass:Gone"};
    screen.preselection = preselection;
    expect_state(*make_snapshot(screen), std::nullopt,
                 R"({"kind":"reviewing",)" + kSessionHead + R"("target":)" + kProdEndpoint +
                     R"(,"differences":[)" + kApexRow +
                     R"(],"errorMessage":null,"dependencyWarnings":["Could not read flow X."],)"
                     R"("scenarioPreselection":{"selected":[{"metadataType":"CustomField",)"
                     R"("name":"Account.Score__c"},{"metadataType":"ApexClass","name":"Svc"}],)"
                     R"("flsMode":null,"deployMode":"VALIDATE_ONLY",)"
                     R"("unmatched":["ApexClass:Gone"]},)"
                     R"("targetAllowsBestEffort":true,"selectionRequiresBestEffort":true})");

    screen.preselection.reset();
    screen.rows.clear();
    screen.error_message = "Select at least one deployable component.";
    const auto state = state_tree(*make_snapshot(screen));
    EXPECT_EQ(state["scenarioPreselection"], nullptr);
    EXPECT_EQ(compact(state["differences"]), "[]");
    EXPECT_EQ(state["errorMessage"], "Select at least one deployable component.");
}

// The relations of a row follow its key, whether the screen shows the session's rows in their
// order, in another order, only some of them, or a row whose document an edit replaced.
TEST(ReviewScreens, RelationsFollowEachRowsKeyWhereverItIsShown) {
    const auto session = state_encoding_make_session(SideSelection{state_encoding_org("prod")});
    session->dependency_edges[kStateEncodingBundle] = {kApex};
    session->unresolved_dependencies[kStateEncodingField] = {{"Missing__c", "Not found"}};
    const auto rows = session->rows();
    auto edited = rows[0];
    edited.component.modify([](ComponentDocument& document) { document.text = "edited"; });
    struct Case {
        const char* shown;
        std::vector<ComparisonRow> rows;
    };
    const Case cases[] = {
        {"in order", {rows[0], rows[1], rows[2]}},
        {"reversed", {rows[2], rows[1], rows[0]}},
        {"the last alone", {rows[2]}},
        {"an edited copy in its place", {edited, rows[1], rows[2]}},
    };
    const std::map<std::string, std::string> expected{
        {"Svc", R"([],[{"metadataType":"CustomField","name":"Account.Score__c"}],[])"},
        {"Starter", R"([{"metadataType":"ApexClass","name":"Svc"}],[],[])"},
        {"Account.Score__c", R"([],[],[{"reference":"Missing__c","message":"Not found"}])"},
    };
    for (const auto& c : cases) {
        ReviewingScreen screen;
        screen.session = session;
        screen.rows = c.rows;
        const auto state = state_tree(*make_snapshot(screen));
        ASSERT_EQ(state["differences"].size(), c.rows.size()) << c.shown;
        for (const auto& row : state["differences"]) {
            const std::string relations = compact(row["dependencies"]) + "," +
                                          compact(row["cascadeSelects"]) + "," +
                                          compact(row["unresolvedDependencies"]);
            EXPECT_EQ(relations, expected.at(row["name"].get<std::string>()))
                << c.shown << ": " << row["name"];
        }
    }
}

// An org whose kind could not be learnt counts as a production org.
TEST(ReviewScreens, TargetAllowsBestEffortUnlessProductionWithoutPermission) {
    struct Case {
        bool git;
        std::optional<bool> production;
        bool allowed_on_production;
        bool expected;
    };
    const Case cases[] = {
        {true, true, true, false},         {true, std::nullopt, false, false},
        {false, true, false, false},       {false, true, true, true},
        {false, false, false, true},       {false, std::nullopt, false, false},
        {false, std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        auto session = state_encoding_make_session(
            c.git ? state_encoding_git_side() : SideSelection{state_encoding_org("prod")});
        session->target_classification = !c.production   ? OrgProductionStatus::Unknown
                                         : *c.production ? OrgProductionStatus::Production
                                                         : OrgProductionStatus::NotProduction;
        session->allow_best_effort_on_production = c.allowed_on_production;
        ReviewingScreen screen;
        screen.session = session;
        const auto state = state_tree(*make_snapshot(screen));
        EXPECT_EQ(state["targetAllowsBestEffort"], c.expected)
            << c.git << c.production.value_or(false) << c.allowed_on_production;
    }
}

TEST(ReviewScreens, SelectionFlagsCountOnlySelectedRows) {
    const auto session = state_encoding_make_session(SideSelection{state_encoding_org("prod")});
    struct Case {
        std::set<ComponentKey> selection;
        bool requires_best_effort;
        bool carries_permissions;
    };
    const Case cases[] = {
        {{}, false, false},
        {{kStateEncodingField}, false, true},
        {{kApex}, false, true},
        {{kStateEncodingBundle}, true, false},
        {{kApex, kStateEncodingBundle}, true, true},
    };
    for (const auto& c : cases) {
        SelectingTestsScreen screen;
        screen.session = session;
        screen.selection = c.selection;
        const auto state = state_tree(*make_snapshot(screen));
        EXPECT_EQ(state["selectionRequiresBestEffort"], c.requires_best_effort)
            << c.selection.size();
        EXPECT_EQ(state["selectionCarriesPermissionSubjects"], c.carries_permissions)
            << c.selection.size();
        EXPECT_EQ(state["selectedCount"], c.selection.size());
    }
}

TEST(ReviewScreens, RecordRowsWithoutAChangeOrNotDeployableNeedNoBestEffort) {
    std::vector<ComparisonRow> rows{
        make_row(MetadataType::ProductBundle, "Same", RowChange::NoChange, DeployScope::Records),
        make_row(MetadataType::ProductBundle, "Blocked", RowChange::Update, DeployScope::Records,
                 false),
    };
    auto session = std::make_shared<ComparisonSession>(1, nullptr, std::move(rows));
    session->target = SideSelection{state_encoding_org("prod")};
    ReviewingScreen screen;
    screen.session = session;
    EXPECT_EQ(state_tree(*make_snapshot(screen))["selectionRequiresBestEffort"], false);
}

TEST(ReviewScreens, SelectingTestsAndContainers) {
    const auto session = state_encoding_make_session(SideSelection{state_encoding_org("prod")});
    SelectingTestsScreen tests;
    tests.session = session;
    tests.selection = {kApex};
    tests.fls_mode = FlsMode::Additive;
    tests.candidates = {{"SvcTest", TestCandidateOrigin::Session, true}};
    expect_state(*make_snapshot(tests), std::nullopt,
                 R"({"kind":"selectingTests",)" + kSessionHead + R"("target":)" + kProdEndpoint +
                     R"(,"flsMode":"ADDITIVE","selectedCount":1,"candidates":[{"name":"SvcTest",)"
                     R"("origin":"SESSION","preselected":true}],"scenarioDeployMode":null,)"
                     R"("targetAllowsBestEffort":true,"selectionRequiresBestEffort":false,)"
                     R"("selectionCarriesPermissionSubjects":true})");

    SelectingFlsContainersScreen containers;
    containers.session = session;
    containers.selection = {kApex, kStateEncodingBundle};
    containers.fls_mode = FlsMode::All;
    containers.deploy_mode = DeployMode::AllOrNothing;
    PermissionContainerCandidate admin;
    admin.api_name = "Admin";
    admin.label = "System Administrator";
    admin.profile = true;
    admin.selectable = true;
    containers.containers = {admin};
    containers.scenario_containers = std::set<ContainerChoice>{};
    containers.scenario_unmatched_containers = {"Profile:Gone"};
    expect_state(*make_snapshot(containers), std::nullopt,
                 R"({"kind":"selectingFlsContainers",)" + kSessionHead + R"("target":)" +
                     kProdEndpoint +
                     R"(,"selected":[{"metadataType":"ApexClass","name":"Svc"},)"
                     R"({"metadataType":"ProductBundle","name":"Starter"}],"flsMode":"ALL",)"
                     R"("containers":[{"kind":"PROFILE","apiName":"Admin",)"
                     R"("label":"System Administrator","presence":"EXISTING","selectable":true,)"
                     R"("blockReason":null,"preselected":false}],)"
                     R"("scenarioUnmatchedContainers":["Profile:Gone"],)"
                     R"("scenarioDeployMode":"ALL_OR_NOTHING","targetAllowsBestEffort":true,)"
                     R"("selectionRequiresBestEffort":true})");
}

TEST(ReviewScreens, TargetHealthEndsWithTheBaseUrl) {
    const auto session = state_encoding_make_session(
        SideSelection{state_encoding_org("prod", "  https://prod.my.salesforce.com//")});
    TargetHealthScreen screen;
    screen.session = session;
    screen.selection = {kStateEncodingBundle};
    screen.fls_mode = FlsMode::None;
    screen.deploy_mode = DeployMode::BestEffort;
    TargetHealthFinding finding;
    finding.kind = FindingKind::Duplicate;
    finding.object = "Product2";
    finding.label = "Products";
    finding.problem = "Duplicate key.";
    finding.fix = "Delete one.";
    finding.record_ids = {"01t000000000001"};
    finding.fixable = true;
    screen.findings = {finding};
    screen.dependents = 2;
    screen.fix_refusals = {"Record 01t000000000009 is in use."};
    expect_state(*make_snapshot(screen), RunningOperation::of(77, OperationKind::FixTargetHealth),
                 R"({"kind":"targetHealth",)" + kSessionHead + R"("target":)" +
                     R"({"alias":"prod","username":"prod@example.com","orgId":"00Dprod",)"
                     R"("kind":"org"},"selected":[{"metadataType":"ProductBundle",)"
                     R"("name":"Starter"}],"flsMode":"NONE","deployMode":"BEST_EFFORT",)"
                     R"("findings":[{"index":0,"kind":"duplicate","object":"Product2",)"
                     R"("label":"Products","bundles":[],"problem":"Duplicate key.",)"
                     R"("fix":"Delete one.","fixable":true,"recordIds":["01t000000000001"]}],)"
                     R"("dependents":2,"fixable":true,)"
                     R"("fixRefusals":["Record 01t000000000009 is in use."],)"
                     R"("targetAllowsBestEffort":true,"selectionRequiresBestEffort":true,)"
                     R"("targetBaseUrl":"https://prod.my.salesforce.com",)"
                     R"("activeOperation":{"operationId":77,"kind":"fixTargetHealth"}})");

    screen.findings[0].fixable = false;
    EXPECT_EQ(state_tree(*make_snapshot(screen))["fixable"], false);
}

TEST(ReviewScreens, TargetBaseUrlIsNullWhenThereIsNoAcceptedUrl) {
    const std::optional<SideSelection> targets[] = {
        state_encoding_git_side(),
        SideSelection{state_encoding_org("prod")},
        SideSelection{state_encoding_org("prod", "http://prod.my.salesforce.com")},
        SideSelection{state_encoding_org("prod", "https://user:secret@prod.my.salesforce.com")},
        SideSelection{state_encoding_org("prod", "https://prod.lightning.force.com")},
    };
    for (const auto& target : targets) {
        TargetHealthScreen screen;
        screen.session = state_encoding_make_session(*target);
        const auto state = state_tree(*make_snapshot(screen));
        EXPECT_EQ(state["targetBaseUrl"], nullptr) << compact(state["target"]);
        EXPECT_EQ(compact(state["findings"]), "[]");
        EXPECT_EQ(state["fixable"], false);
    }
}

TEST(ReviewScreens, DeployingAndQuickDeploying) {
    DeployingScreen deploying;
    deploying.session = state_encoding_make_session(SideSelection{state_encoding_org("prod")});
    deploying.selection = {kApex};
    deploying.fls_mode = FlsMode::Additive;
    deploying.deploy_mode = DeployMode::ValidateOnly;
    expect_state(*make_snapshot(deploying), RunningOperation::of(8, OperationKind::Deploy),
                 R"({"kind":"deploying",)" + kSessionHead +
                     R"("selected":[{"metadataType":"ApexClass","name":"Svc"}],)"
                     R"("flsMode":"ADDITIVE","deployMode":"VALIDATE_ONLY",)"
                     R"("activeOperation":{"operationId":8,"kind":"deploy"}})");

    expect_state(*make_snapshot(QuickDeployingScreen{"prod org"}), std::nullopt,
                 R"({"kind":"quickDeploying","targetAlias":"prod org"})");
}

TEST(ResultAndErrorScreens, ResultsSummaryHoldsEverything) {
    ResultsScreen results;
    ComponentOutcomeRow outcome;
    outcome.metadata_type = MetadataType::ApexClass;
    outcome.name = "Svc";
    outcome.operation = OutcomeOperation::Add;
    outcome.status = OutcomeStatus::Failed;
    outcome.message = "Compile error";
    results.outcome.rows = {outcome};
    results.outcome.sanitized_details = "Deploy failed.\nTarget health check: no findings "
                                        "remained after the re-check.";
    results.outcome.deploy_mode = DeployMode::AllOrNothing;
    results.outcome.tests_summary = TestsSummary{0, 0};
    results.outcome.quick_deploy = true; // without a candidate, nothing is available
    expect_state(*make_snapshot(results), std::nullopt,
                 R"({"kind":"results","summary":{"fieldResults":[{"metadataType":"ApexClass",)"
                 R"("name":"Svc","operation":"ADD","status":"FAILED","message":"Compile error"}],)"
                 R"("flsResults":[],"sanitizedDetails":"Deploy failed.\nTarget health check: no )"
                 R"(findings remained after the re-check.","deployMode":"ALL_OR_NOTHING",)"
                 R"("testsSummary":{"run":0,"failed":0},"quickDeployAvailable":false,)"
                 R"("quickDeploy":true}})");

    results.outcome.rows.clear();
    results.outcome.tests_summary.reset();
    results.outcome.quick_deploy_offer = QuickDeployOffer{"0Af000000000001", "prod"};
    results.outcome.quick_deploy = false;
    results.outcome.sanitized_details.clear();
    expect_state(*make_snapshot(results), std::nullopt,
                 R"({"kind":"results","summary":{"fieldResults":[],"flsResults":[],)"
                 R"("sanitizedDetails":"","deployMode":"ALL_OR_NOTHING","testsSummary":null,)"
                 R"("quickDeployAvailable":true,"quickDeploy":false}})");
}

TEST(ResultAndErrorScreens, ErrorWithAndWithoutDetails) {
    expect_state(*error_snapshot("Operation cancelled."), std::nullopt,
                 R"({"kind":"error","message":"Operation cancelled.","details":null})");
    expect_state(*error_snapshot("Salesforce operation failed.", "line \"1\"\tand\\2\x01"),
                 RunningOperation::of(1, OperationKind::Back),
                 R"({"kind":"error","message":"Salesforce operation failed.",)"
                 R"("details":"line \"1\"\tand\\2\u0001","activeOperation":{"operationId":1,)"
                 R"("kind":"back"}})");
}

TEST(StateEnvelope, ScreenOfASessionWithoutItsSessionIsABrokenInvariant) {
    const auto snapshot = make_snapshot(DeployingScreen{});
    EXPECT_THROW(encode_workflow_state(*snapshot), Abort);
    std::string text;
    EXPECT_THROW(write_state_with_operation(text, *snapshot, std::nullopt), Abort);
}

} // namespace
} // namespace wrenfold
