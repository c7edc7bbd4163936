/*
 * Pins the exact compact JSON that each state writer produces for hand-built model values. Output
 * is compared as literal strings, so key order, null versus empty text and every enum word are
 * checked together. Small builders create orgs, git sides, comparison rows, preparation reports
 * and permission containers with only the fields a case needs. Comparison rows and container
 * preselection are driven through case tables that name the expected flags per combination. The
 * container cases call is_container_preselected directly as well as through the list encoder.
 */
#include "protocol/state_objects.h"

#include <gtest/gtest.h>

#include "support/state_json.h"

#include "metadata_types/record_registry.h"
#include "metadata_types/type_catalogue.h"

namespace wrenfold {
namespace {

// An indent of -1 gives one line with no added whitespace. The false disables ASCII escaping, so
// non-ASCII bytes stay as they are. The replace handler substitutes invalid UTF-8 instead of
// throwing, so a malformed string cannot abort a comparison.
std::string state_objects_compact(const StateJson& value) {
    return value.dump(-1, ' ', false, StateJson::error_handler_t::replace);
}

// Instance URL, connection status and kind are fixed here but never appear in the expected JSON.
// Any writer that starts emitting them breaks the org tests.
OrgSummary state_objects_org(std::string alias, std::string username, std::string org_id) {
    OrgSummary summary;
    summary.alias = std::move(alias);
    summary.username = std::move(username);
    summary.org_id = std::move(org_id);
    summary.instance_url = "https://example.my.salesforce.com";
    summary.connected_status = "Connected";
    summary.kind = OrgKind::Sandbox;
    return summary;
}

// The two flags differ, so a writer that swaps them shows.
SideSelection state_objects_git_side(BranchKind kind, std::optional<std::string> base,
                                     bool is_current = true) {
    RepositoryEndpoint repository;
    repository.path = "/work/repo";
    repository.branch.name = "feature/x";
    repository.branch.kind = kind;
    // The remote is always set. Its absence from the local-branch encoding therefore shows the
    // writer drops it by branch kind, not because it is empty.
    repository.branch.remote = "upstream";
    repository.branch.is_current = is_current;
    repository.branch.create = !is_current;
    repository.branch.base = std::move(base);
    return SideSelection{repository};
}

// An org entry carries only alias, username and orgId. An org endpoint appends "kind":"org" after
// them, so the side kind is the last key.
TEST(OrgAndEndpointObjects, WriteOnlyTheThreeTextsAndTheSideKindLast) {
    const auto dev = state_objects_org("dev", "dev@example.com", "00D000000000001AAA");
    EXPECT_EQ(state_objects_compact(encode_org_entry(dev)),
              R"({"alias":"dev","username":"dev@example.com","orgId":"00D000000000001AAA"})");
    EXPECT_EQ(state_objects_compact(encode_endpoint(SideSelection{dev})),
              R"({"alias":"dev","username":"dev@example.com","orgId":"00D000000000001AAA",)"
              R"("kind":"org"})");
    // An org named only by its alias keeps empty texts, never null.
    EXPECT_EQ(
        state_objects_compact(encode_endpoint(SideSelection{state_objects_org("solo", "", "")})),
        R"({"alias":"solo","username":"","orgId":"","kind":"org"})");
    // An empty org list must encode as an array, not null or an object.
    EXPECT_EQ(state_objects_compact(encode_org_list({})), "[]");
    const std::vector<OrgSummary> two{dev, state_objects_org("b", "b@x", "2")};
    EXPECT_EQ(state_objects_compact(encode_org_list(two)),
              R"([{"alias":"dev","username":"dev@example.com","orgId":"00D000000000001AAA"},)"
              R"({"alias":"b","username":"b@x","orgId":"2"}])");
}

TEST(OrgAndEndpointObjects, GitBranchCarriesItsRemoteOnlyForARemoteBranch) {
    EXPECT_EQ(state_objects_compact(
                  encode_endpoint(state_objects_git_side(BranchKind::Local, std::nullopt))),
              R"({"kind":"git","path":"/work/repo","branch":{"name":"feature/x","kind":"local",)"
              R"("isCurrent":true,"create":false,"base":null}})");
    // An engaged base is written as text and std::nullopt as null. Only the remote branch gains a
    // trailing "remote" key.
    EXPECT_EQ(state_objects_compact(
                  encode_endpoint(state_objects_git_side(BranchKind::Remote, "main", false))),
              R"({"kind":"git","path":"/work/repo","branch":{"name":"feature/x","kind":"remote",)"
              R"("isCurrent":false,"create":true,"base":"main","remote":"upstream"}})");
}

TEST(OrgAndEndpointObjects, RepositoryPathWithBrokenUtf8StillEncodes) {
    auto side = state_objects_git_side(BranchKind::Local, std::nullopt);
    std::get<RepositoryEndpoint>(side.side).path = "/r/\xED\xA0\x80x"; // a lone surrogate
    // The value is read straight out of the encoded object without dumping it. This shows the
    // invalid bytes are already replaced inside encode_endpoint, not by the compact dump.
    const auto path = encode_endpoint(side)["path"].get<std::string>();
    EXPECT_EQ(path, "/r/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(TypePicker, ListsEverySelectableTypeInCatalogueOrder) {
    const auto picker = encode_type_picker();
    // The total pins 12 fixed entries, plus every generic catalogue type, plus every record kind.
    // Adding a type to any of the three sources changes this count.
    ASSERT_EQ(picker.size(), 195u);
    EXPECT_EQ(state_objects_compact(picker[0]),
              R"({"id":"CustomField","label":"Objects & Custom Fields","category":"Core"})");
    bool saw_custom_object = false;
    bool saw_expression_set_definition = false;
    for (const auto& entry : picker) {
        // Every entry has exactly id, label and category; no extra keys are allowed.
        ASSERT_EQ(entry.size(), 3u);
        saw_custom_object = saw_custom_object || entry["id"] == "CustomObject";
        saw_expression_set_definition =
            saw_expression_set_definition || entry["id"] == "ExpressionSetDefinition";
    }
    // Neither of these types may appear as a picker id, even though the first entry covers fields
    // and is labelled with objects.
    EXPECT_FALSE(saw_custom_object);
    EXPECT_FALSE(saw_expression_set_definition);
    // The 12 fixed entries, then the generic types in catalogue order.
    EXPECT_EQ(picker[11]["id"], "ConstraintModel");
    EXPECT_EQ(picker[12]["id"], std::string(generic_type_descriptors()[0].api_type_name));
    // The record kinds close the list, in registry order.
    const auto records = data::data_record_types();
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The record kinds fill the tail. If the registry held 4 records, they would occupy
        // indices 191 to 194. Their category is written as the id "RevenueCloud", not as the label
        // "Revenue Cloud".
        const auto& entry = picker[195 - records.size() + i];
        EXPECT_EQ(entry["id"], std::string(records[i].api_name));
        EXPECT_EQ(entry["category"], "RevenueCloud");
    }
}

// Categories appear in enum value order. Each has an id, the label from category_label, and a
// records flag that is true only for RevenueCloud. Legacy, which has a label, is not among the
// listed categories.
TEST(TypePicker, CategoriesInValueOrderWithRecordsOnlyForRevenueCloud) {
    EXPECT_EQ(state_objects_compact(encode_metadata_categories()),
              R"([{"id":"Core","label":"Core","records":false},)"
              R"({"id":"ObjectsAndFields","label":"Objects & Fields","records":false},)"
              R"({"id":"Code","label":"Code","records":false},)"
              R"({"id":"UiAndNavigation","label":"UI & Navigation","records":false},)"
              R"({"id":"Automation","label":"Automation","records":false},)"
              R"({"id":"SecurityAndSharing","label":"Security & Sharing","records":false},)"
              R"({"id":"IntegrationAndAuth","label":"Integration & Auth","records":false},)"
              R"({"id":"ServiceCloud","label":"Service Cloud","records":false},)"
              R"({"id":"ExperienceCloud","label":"Experience Cloud","records":false},)"
              R"({"id":"Analytics","label":"Analytics","records":false},)"
              R"({"id":"SalesCloud","label":"Sales Cloud","records":false},)"
              R"({"id":"EmailAndTemplates","label":"Email & Templates","records":false},)"
              R"({"id":"Localization","label":"Localization","records":false},)"
              R"({"id":"Mobile","label":"Mobile","records":false},)"
              R"({"id":"MarketingAndDataCloud","label":"Marketing & Data Cloud","records":false},)"
              R"({"id":"RevenueCloud","label":"Revenue Cloud","records":true}])");
}

// A component list keeps its input order, emits an empty label as "", and omits the origin.
TEST(ComponentsAndManifest, KeepListOrderAndTypeThenByteOrder) {
    EXPECT_EQ(state_objects_compact(encode_component_list({})), "[]");
    const std::vector<ComponentSummary> listed{{"Zeta__c", "Zeta", ComponentOrigin::Namespaced},
                                               {"Alpha__c", "", ComponentOrigin::Plain}};
    EXPECT_EQ(state_objects_compact(encode_component_list(listed)),
              R"([{"apiName":"Zeta__c","label":"Zeta"},{"apiName":"Alpha__c","label":""}])");

    EXPECT_EQ(state_objects_compact(encode_type_name_map({})), "{}");
    ComponentSelection selection;
    selection[MetadataType::Flow] = {"b_flow", "A_flow"};
    selection[MetadataType::CustomField] = {"account", "Account", "Zed"};
    // Map keys are written in type-name order. Names are sorted by bytes, so uppercase sorts
    // before lowercase: "Account" < "Zed" < "account", whatever order they were inserted in.
    EXPECT_EQ(state_objects_compact(encode_type_name_map(selection)),
              R"({"CustomField":["Account","Zed","account"],"Flow":["A_flow","b_flow"]})");
}

// Each row has an outcome on one side only: the catalogue on the target, the category on the
// source. The other side of each row must come out with null outcome fields.
OrgPreparationReport sample_report() {
    OrgPreparationReport report;
    report.source_alias = "src";
    report.target_alias = "tgt";
    PreparationObjectRow catalog;
    catalog.api_name = "ProductCatalog";
    catalog.display_name = "Product Catalog";
    catalog.load_order = 1;
    // The key state is given as kind, match fields and key field, followed by the records awaiting
    // a key. Std::nullopt for the awaiting count encodes as null, while 0 encodes as 0.
    catalog.source = {{KeyStateKind::OwnFieldPresent, {}, {}}, 0};
    catalog.target = {{KeyStateKind::FieldMissing, {}, {}}, std::nullopt};
    PreparationObjectRow category;
    category.api_name = "ProductCategory";
    category.display_name = "Product Category";
    category.load_order = 2;
    category.source = {{KeyStateKind::ForeignFieldAccepted, {}, "Code__c"}, 5};
    // The two match fields become the label suffix "Name + Code", joined in list order.
    category.target = {{KeyStateKind::NotCustomizable, {"Name", "Code"}, {}}, std::nullopt};
    report.rows = {catalog, category};
    report.outcomes[{"ProductCatalog", PreparationSide::Target}] = {PreparationOutcomeKind::Failed,
                                                                    0, "boom"};
    report.outcomes[{"ProductCategory", PreparationSide::Source}] = {
        PreparationOutcomeKind::Succeeded, 5, std::nullopt};
    return report;
}

// A present own field reports a fixed key field name even though none was given. A missing field
// reports a null key field. A failed outcome still writes its recordsKeyed count of 0 and its
// message.
TEST(OrgPreparationObjects, SidesCarryKeyStateAndTheirOwnOutcome) {
    EXPECT_EQ(
        state_objects_compact(encode_preparation_objects(sample_report())),
        R"([{"apiName":"ProductCatalog","displayName":"Product Catalog","loadOrder":1,)"
        R"("source":{"keyState":"ownFieldPresent","keyStateLabel":"Tarnwick external ID is already )"
        R"(in place","keyField":"TarnwickExternalId__c","recordsAwaitingKey":0,"outcome":null,)"
        R"("recordsKeyed":null,"message":null},)"
        R"("target":{"keyState":"fieldMissing","keyStateLabel":"Tarnwick external ID will be )"
        R"(created","keyField":null,"recordsAwaitingKey":null,"outcome":"failed",)"
        R"("recordsKeyed":0,"message":"boom"}},)"
        R"({"apiName":"ProductCategory","displayName":"Product Category","loadOrder":2,)"
        R"("source":{"keyState":"foreignFieldAccepted","keyStateLabel":"Existing external ID )"
        R"(Code__c will be used","keyField":"Code__c","recordsAwaitingKey":5,)"
        R"("outcome":"succeeded","recordsKeyed":5,"message":null},)"
        R"("target":{"keyState":"notCustomizable","keyStateLabel":"Not customizable — matched by )"
        R"(Name + Code","keyField":null,"recordsAwaitingKey":null,"outcome":null,)"
        R"("recordsKeyed":null,"message":null}}])");
    // The row is built positionally as source, target, API name, display name, load order. Its
    // name "X" has no outcome in the report, so every outcome field is null.
    const auto absent = encode_preparation_side(
        sample_report(),
        PreparationObjectRow{{{KeyStateKind::ObjectAbsent, {}, {}}, std::nullopt}, {}, "X", "X", 3},
        PreparationSide::Source);
    EXPECT_EQ(state_objects_compact(absent),
              R"({"keyState":"objectAbsent","keyStateLabel":"Not present in this org",)"
              R"("keyField":null,"recordsAwaitingKey":null,"outcome":null,"recordsKeyed":null,)"
              R"("message":null})");
}

// These maps are shared by rows that need no relations. ComparisonRelations holds const
// references, so the maps must outlive every relations value built from them; namespace scope
// guarantees that.
const std::map<ComponentKey, std::set<ComponentKey>> kNoEdges;
const std::map<ComponentKey, std::vector<UnresolvedReference>> kNoUnresolved;

ComparisonRow state_objects_row(MetadataType type, std::string name, RowChange change,
                                bool deployable, DeployScope scope) {
    ComparisonRow result;
    result.component = RowDocument::for_key({type, std::move(name)});
    result.change = change;
    result.deployable = deployable;
    result.scope = scope;
    return result;
}

// The table pins these rules. canDeployMetadata needs ADD or UPDATE, a deployable row and scope
// FULL or TRACKING_ONLY. canDeploy also accepts RECORDS, but not PERMISSIONS_ONLY. NO_CHANGE or a
// non-deployable row clears both flags.
TEST(ComparisonRows, DeployFlagsFollowChangeScopeAndDeployability) {
    struct Case {
        RowChange change;
        bool deployable;
        DeployScope scope;
        bool can_deploy_metadata;
        bool can_deploy;
    };
    const Case cases[] = {
        {RowChange::Update, true, DeployScope::PermissionsOnly, false, false},
        {RowChange::Add, true, DeployScope::Records, false, true},
        {RowChange::Add, true, DeployScope::TrackingOnly, true, true},
        {RowChange::Update, true, DeployScope::Full, true, true},
        {RowChange::NoChange, true, DeployScope::Full, false, false},
        {RowChange::NoChange, true, DeployScope::Records, false, false},
        {RowChange::Add, false, DeployScope::Full, false, false},
        {RowChange::Update, false, DeployScope::Records, false, false},
    };
    const ComparisonRelations relations{kNoEdges, kNoUnresolved, kNoEdges};
    for (const auto& c : cases) {
        const auto encoded = encode_comparison_row(
            state_objects_row(MetadataType::Flow, "F", c.change, c.deployable, c.scope), relations,
            true);
        // The streamed change, scope and deployability identify which table case failed.
        EXPECT_EQ(encoded["canDeployMetadata"], c.can_deploy_metadata)
            << static_cast<int>(c.change) << static_cast<int>(c.scope) << c.deployable;
        EXPECT_EQ(encoded["canDeploy"], c.can_deploy)
            << static_cast<int>(c.change) << static_cast<int>(c.scope) << c.deployable;
    }
}

TEST(ComparisonRows, FullRowWithRelations) {
    auto field = state_objects_row(MetadataType::CustomField, "Account.Score__c", RowChange::Update,
                                   true, DeployScope::Full);
    // Each difference is given as name, target value, source value. So {"Label", nullopt, "Score"}
    // encodes sourceValue "Score" and targetValue null. In the summary it reads source to target:
    // "Label: Score -> null".
    field.attribute_differences = {{"Label", std::nullopt, "Score"}, {"Length", "10", ""}};
    // The required-by name is appended to the summary in parentheses after the differences.
    field.required_by = "Scorer";
    field.edited = true;
    const ComponentKey scorer{MetadataType::ApexClass, "Scorer"};
    const ComponentKey object{MetadataType::CustomObject, "Account"};
    const std::map<ComponentKey, std::set<ComponentKey>> edges{{field.key(), {scorer, object}}};
    // Cascades are looked up by the row's own key. This map is keyed by the class, not by the
    // field, so the field's cascadeSelects stays empty.
    const std::map<ComponentKey, std::set<ComponentKey>> cascades{{scorer, {field.key()}}};
    const std::map<ComponentKey, std::vector<UnresolvedReference>> unresolved{
        {field.key(), {{"Lookup__c", "Not found in the source org"}}}};
    EXPECT_EQ(
        state_objects_compact(encode_comparison_row(field, {edges, unresolved, cascades}, true)),
        R"({"metadataType":"CustomField","name":"Account.Score__c","change":"UPDATE",)"
        R"("deployable":true,"blockReason":null,"canDeployMetadata":true,"canDeploy":true,)"
        R"("canSyncPermissions":true,"metadataDeploy":"FULL",)"
        R"j("summary":"Label: Score -> null; Length:  -> 10 (required by Scorer)",)j"
        R"("attributeDifferences":[{"displayName":"Label","sourceValue":"Score","targetValue":null},)"
        R"({"displayName":"Length","sourceValue":"","targetValue":"10"}],)"
        R"("dependencies":[{"metadataType":"CustomObject","name":"Account"},)"
        R"({"metadataType":"ApexClass","name":"Scorer"}],"cascadeSelects":[],)"
        R"("opensTestScreen":false,"edited":true,"editable":true,"bodyChanged":false,)"
        R"("unresolvedDependencies":[{"reference":"Lookup__c",)"
        R"("message":"Not found in the source org"}]})");

    // A blocked row: its verdict is both reason and summary; no relations give [].
    auto blocked = state_objects_row(MetadataType::CustomField, "Case.X__c", RowChange::Add, false,
                                     DeployScope::Full);
    // The key Case.X__c has no entry in any map, so every relation list is []. Passing false
    // yields editable false and canSyncPermissions false here.
    blocked.block_reason = "Target object is missing";
    EXPECT_EQ(
        state_objects_compact(encode_comparison_row(blocked, {edges, unresolved, cascades}, false)),
        R"({"metadataType":"CustomField","name":"Case.X__c","change":"ADD","deployable":false,)"
        R"("blockReason":"Target object is missing","canDeployMetadata":false,"canDeploy":false,)"
        R"("canSyncPermissions":false,"metadataDeploy":"FULL",)"
        R"("summary":"Target object is missing","attributeDifferences":[],"dependencies":[],)"
        R"("cascadeSelects":[],"opensTestScreen":false,"edited":false,"editable":false,)"
        R"("bodyChanged":false,"unresolvedDependencies":[]})");
}

// With no attribute differences, an added row's summary is "Missing in target". The test screen
// opens for an Apex class only when the third argument is true.
TEST(ComparisonRows, ApexClassOpensTheTestScreenOnlyAgainstAnOrg) {
    const ComparisonRelations relations{kNoEdges, kNoUnresolved, kNoEdges};
    const auto apex =
        state_objects_row(MetadataType::ApexClass, "Svc", RowChange::Add, true, DeployScope::Full);
    EXPECT_EQ(encode_comparison_row(apex, relations, true)["opensTestScreen"], true);
    EXPECT_EQ(encode_comparison_row(apex, relations, false)["opensTestScreen"], false);
    EXPECT_EQ(encode_comparison_row(apex, relations, true)["summary"], "Missing in target");
}

// A text list keeps input order and duplicates; nothing is sorted or merged.
TEST(KeysAndTexts, EmptyListsAreArrays) {
    EXPECT_EQ(state_objects_compact(encode_component_keys({})), "[]");
    EXPECT_EQ(state_objects_compact(encode_text_list({})), "[]");
    const std::vector<std::string> texts{"b", "a", "b"};
    EXPECT_EQ(state_objects_compact(encode_text_list(texts)), R"(["b","a","b"])");
    EXPECT_EQ(state_objects_compact(encode_component_key({MetadataType::Layout, "Account-Layout"})),
              R"({"metadataType":"Layout","name":"Account-Layout"})");
}

TEST(TestCandidates, NameOriginAndPreselection) {
    const std::vector<ApexTestCandidate> candidates{
        {"FooTest", TestCandidateOrigin::Session, true},
        {"BarTest", TestCandidateOrigin::Target, false}};
    EXPECT_EQ(state_objects_compact(encode_test_candidates(candidates)),
              R"([{"name":"FooTest","origin":"SESSION","preselected":true},)"
              R"({"name":"BarTest","origin":"TARGET","preselected":false}])");
}

// The label is derived from the API name, and the profile flag decides the kind: PROFILE when
// true, PERMISSION_SET when false.
PermissionContainerCandidate container(std::string api_name, bool profile, bool selectable) {
    PermissionContainerCandidate candidate;
    candidate.api_name = std::move(api_name);
    candidate.label = "Label " + candidate.api_name;
    candidate.profile = profile;
    candidate.selectable = selectable;
    return candidate;
}

// A match needs both the kind and the name. The set names a permission set "Admin", which matches
// admin_set but not the Admin profile. The set also names "Locked", which still stays unselected
// because it is not selectable.
TEST(ContainerChoices, PreselectionFollowsTheScenarioSet) {
    const auto admin = container("Admin", true, true);
    const auto admin_set = container("Admin", false, true);
    const auto locked = container("Locked", true, false);
    const std::set<ContainerChoice> names_admin_set{
        {PermissionContainerKind::PermissionSet, "Admin"},
        {PermissionContainerKind::Profile, "Locked"}};
    const std::set<ContainerChoice> empty;
    struct Case {
        // The case holds a reference, so the candidates above must outlive the case array.
        const PermissionContainerCandidate& candidate;
        std::optional<std::set<ContainerChoice>> scenario;
        bool preselected;
    };
    const Case cases[] = {
        {admin, std::nullopt, true},
        {locked, std::nullopt, false},
        {admin, empty, false},
        {admin, names_admin_set, false},
        {admin_set, names_admin_set, true},
        {locked, names_admin_set, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_container_preselected(c.candidate, c.scenario), c.preselected)
            << c.candidate.api_name << c.candidate.profile;
    }

    // An is_new container encodes presence NEW and others EXISTING. With no scenario, only
    // selectable containers come out preselected.
    auto created = container("NewSet", false, true);
    created.is_new = true;
    auto blocked = locked;
    blocked.block_reason = "Managed profile";
    const std::vector<PermissionContainerCandidate> list{created, blocked};
    EXPECT_EQ(state_objects_compact(encode_container_choices(list, std::nullopt)),
              R"([{"kind":"PERMISSION_SET","apiName":"NewSet","label":"Label NewSet",)"
              R"("presence":"NEW","selectable":true,"blockReason":null,"preselected":true},)"
              R"({"kind":"PROFILE","apiName":"Locked","label":"Label Locked",)"
              R"("presence":"EXISTING","selectable":false,"blockReason":"Managed profile",)"
              R"("preselected":false}])");
}

TEST(HealthFindings, IndexedInListOrderWithOnlyRecordIdsKept) {
    TargetHealthFinding duplicate;
    duplicate.kind = FindingKind::Duplicate;
    duplicate.object = "Product2";
    duplicate.label = "Products";
    duplicate.bundles = {"Bundle A"};
    duplicate.problem = "Two records share a key.";
    duplicate.fix = "Delete the newer record.";
    // Only the 15- and 18-character alphanumeric ids survive. Text, the empty string, 14 and 16
    // characters, and an id containing "-" are all dropped, while the order of the kept ids is
    // preserved.
    duplicate.record_ids = {
        "01t000000000001AAA", "n/a", "", "01t00000000000", "01t0000000000012", "01t000000000-01",
        "01t000000000002"};
    duplicate.fixable = true;
    TargetHealthFinding missing;
    missing.kind = FindingKind::MissingCatalog;
    TargetHealthFinding unfixable;
    unfixable.kind = FindingKind::Unfixable;
    const std::vector<TargetHealthFinding> findings{duplicate, missing, unfixable};
    // The index is the list position. A default finding emits empty strings, empty arrays and
    // fixable false, never null.
    EXPECT_EQ(state_objects_compact(encode_health_findings(findings)),
              R"([{"index":0,"kind":"duplicate","object":"Product2","label":"Products",)"
              R"("bundles":["Bundle A"],"problem":"Two records share a key.",)"
              R"("fix":"Delete the newer record.","fixable":true,)"
              R"("recordIds":["01t000000000001AAA","01t000000000002"]},)"
              R"({"index":1,"kind":"missingCatalog","object":"","label":"","bundles":[],)"
              R"("problem":"","fix":"","fixable":false,"recordIds":[]},)"
              R"({"index":2,"kind":"unfixable","object":"","label":"","bundles":[],)"
              R"("problem":"","fix":"","fixable":false,"recordIds":[]}])");
}

TEST(ResultRows, ComponentAndPermissionOutcomes) {
    ComponentOutcomeRow skipped;
    skipped.metadata_type = MetadataType::ApexClass;
    skipped.name = "Svc";
    skipped.operation = OutcomeOperation::Update;
    skipped.status = OutcomeStatus::NotAttempted;
    // NOT_ATTEMPTED keeps the operation word, and an unset message is written as "".
    EXPECT_EQ(state_objects_compact(encode_component_outcomes(std::vector{skipped})),
              R"([{"metadataType":"ApexClass","name":"Svc","operation":"UPDATE",)"
              R"("status":"NOT_ATTEMPTED","message":""}])");

    PermissionOutcomeRow field;
    field.container_api_name = "Admin";
    field.container_label = "System Administrator";
    field.profile = true;
    // A field subject encodes as permission FIELD with the name "Account.Score__c". FieldAccess{1,
    // 1} is written as "Read/Edit" and EnabledAccess{0} as "Disabled".
    field.permission_subject = PermissionSubject::field("Account", "Score__c");
    field.grant = FieldAccess{1, 1};
    field.status = PermissionOutcomeStatus::Updated;
    // The profile flag is left at its default here, and this row encodes as kind PERMISSION_SET.
    PermissionOutcomeRow apex;
    apex.container_api_name = "Sales";
    apex.container_label = "Sales";
    apex.permission_subject = PermissionSubject::apex_class("Svc");
    apex.grant = EnabledAccess{0};
    apex.status = PermissionOutcomeStatus::Failed;
    apex.message = "Denied";
    EXPECT_EQ(state_objects_compact(encode_permission_outcomes(std::vector{field, apex})),
              R"([{"kind":"PROFILE","container":"Admin","containerLabel":"System Administrator",)"
              R"("permission":"FIELD","name":"Account.Score__c","grant":"Read/Edit",)"
              R"("status":"UPDATED","message":""},)"
              R"({"kind":"PERMISSION_SET","container":"Sales","containerLabel":"Sales",)"
              R"("permission":"APEX_CLASS","name":"Svc","grant":"Disabled","status":"FAILED",)"
              R"("message":"Denied"}])");
    EXPECT_EQ(state_objects_compact(encode_permission_outcomes({})), "[]");
}

} // namespace
} // namespace wrenfold
