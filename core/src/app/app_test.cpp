/*
 * Tests the App facade against fake ports that record what reached them. Recorder builds AppPorts
 * whose lambdas add a "label:arguments" entry to its calls vector and keep the last health and fix
 * requests. Each test builds an App over those ports or a hand-made AppPorts, runs one operation,
 * then checks the value or error it returned and which ports ran, in order. The helpers
 * app_repository, app_org_side, app_git_side and app_row build the sides and comparison rows the
 * requests need.
 */
#include "app/app.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workflow/cancel_token.h"

namespace wrenfold {
namespace {

// A git endpoint at `path` on branch "main"; app_git_side and the branch-name test both use it.
RepositoryEndpoint app_repository(std::string path) {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = "main";
    return endpoint;
}

using ::testing::ElementsAre;

// Ports that record which one was called and with what.
struct Recorder {
    // One entry per port call, in call order; tests compare the whole vector with ElementsAre, so
    // an extra or repeated call fails them.
    std::vector<std::string> calls;

    // Every lambda captures `this`, so the Recorder must outlive any App built from these ports;
    // each test keeps both in the same scope.
    AppPorts ports() {
        AppPorts p;
        // A factory so the three listing ports share one body: each records "label:alias" and
        // returns one summary named "<label>-item", e.g. listing("bundles") on "dev" records
        // "bundles:dev".
        auto listing = [this](std::string label) {
            return [this, label](std::string_view alias,
                                 const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
                calls.push_back(label + ":" + std::string(alias));
                return std::vector<ComponentSummary>{{label + "-item", "", ComponentOrigin::Plain}};
            };
        };
        p.bundle_listing = listing("bundles");
        p.constraint_model_listing = listing("models");
        p.apex_class_listing = listing("apex");
        // The listing cases expect "objects:dev:dev", so for an org side the App passes the alias
        // as both the alias and the subject.
        p.object_catalog = [this](std::string_view alias, std::string_view subject,
                                  const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
            calls.push_back("objects:" + std::string(alias) + ":" + std::string(subject));
            return std::vector<ComponentSummary>{};
        };
        p.metadata_listing =
            [this](std::string_view type, std::string_view alias,
                   const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
            calls.push_back("metadata:" + std::string(type) + ":" + std::string(alias));
            return std::vector<ComponentSummary>{};
        };
        // Records the repository path and the type id, e.g. "git:/repo:Flow" for the Flow case.
        p.git_component_listing = [this](const RepositoryEndpoint& endpoint, MetadataType type,
                                         const CancelCheck&) -> AppResult<ComponentListing> {
            calls.push_back("git:" + endpoint.path + ":" + std::string(type.id()));
            return ComponentListing{};
        };
        p.org_catalog = [this](const CancelCheck&) -> AppResult<std::vector<OrgSummary>> {
            calls.push_back("orgs");
            return std::vector<OrgSummary>{};
        };
        // Answers no branch name; the branch-name test only checks that a git side reaches this
        // port and still succeeds.
        p.git_branch = [this](const RepositoryEndpoint&) -> AppResult<std::optional<std::string>> {
            calls.push_back("branch");
            return std::nullopt;
        };
        // Keeps the request so a test can compare every field the App filled in.
        p.target_health_check = [this](const TargetHealthRequest& request,
                                       const CancelCheck&) -> AppResult<TargetHealthReport> {
            calls.push_back("health");
            health_request = request;
            return TargetHealthReport{};
        };
        // Keeps the request so the grouping of chosen deletions can be checked; the empty outcome
        // is enough for success.
        p.target_health_fix = [this](const TargetHealthFixRequest& request,
                                     const CancelCheck&) -> AppResult<TargetHealthFixOutcome> {
            calls.push_back("fix");
            fix_request = request;
            return TargetHealthFixOutcome{};
        };
        return p;
    }

    // Empty until the matching port runs; tests assert them before dereferencing.
    std::optional<TargetHealthRequest> health_request;
    std::optional<TargetHealthFixRequest> fix_request;
};

// The username defaults to empty; tests that expect a port to receive the target's username pass
// one.
SideSelection app_org_side(std::string alias, std::string username = "") {
    OrgSummary org;
    org.alias = std::move(alias);
    org.username = std::move(username);
    return SideSelection{std::move(org)};
}

SideSelection app_git_side() {
    return SideSelection{app_repository("/repo")};
}

// A Revenue Cloud record kind, which the listing cases expect every side to refuse with the same
// text.
MetadataType record_kind() {
    return MetadataType::data_record(0);
}

// Each case gets a fresh Recorder and App, so `calls` holds only that case's port. A success must
// make exactly one call equal to `call`; a failure must give the exact text and kind and call no
// port, e.g. bundles and models from a git side, or a blank alias.
TEST(AppListTypeComponents, ChoosesThePortByTheTypesInventorySource) {
    const auto flow = MetadataType::Flow;
    struct Case {
        SideSelection side;
        MetadataType type;
        std::string call; // the port called, or empty
        std::string error;
        // Operation unless stated, so only the two blank-alias cases name Validation.
        ErrorKind kind = ErrorKind::Operation;
    };
    const std::string two_orgs_only =
        "Product bundles and constraint models are compared between two orgs only.";
    const std::vector<Case> cases{
        {app_org_side("dev"), MetadataType::CustomObject, "objects:dev:dev", ""},
        {app_org_side("dev"), MetadataType::CustomField, "objects:dev:dev", ""},
        {app_org_side("dev"), flow, "metadata:Flow:dev", ""},
        {app_org_side("dev"), MetadataType::ProductBundle, "bundles:dev", ""},
        {app_org_side("dev"), MetadataType::ConstraintModel, "models:dev", ""},
        {app_git_side(), flow, "git:/repo:Flow", ""},
        {app_git_side(), MetadataType::ConstraintModel, "", two_orgs_only},
        {app_git_side(), MetadataType::ProductBundle, "", two_orgs_only},
        {app_org_side("dev"), record_kind(), "",
         "Revenue Cloud records are not retrieved as metadata."},
        {app_git_side(), record_kind(), "", "Revenue Cloud records are not retrieved as metadata."},
        {app_org_side("   "), flow, "", "Select a source org or git repository.",
         ErrorKind::Validation},
        {app_org_side(""), MetadataType::CustomObject, "", "Select a source org or git repository.",
         ErrorKind::Validation},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        App app(recorder.ports());
        auto listed = app.list_type_components(c.side, c.type, NeverCancelled{});
        // Names the case in any failure below, since all cases share one test.
        SCOPED_TRACE(std::string(c.type.id()) + " " + c.call + c.error);
        if (c.error.empty()) {
            ASSERT_TRUE(listed) << app_error_text(listed.error());
            // Exactly one call: the port chosen by the type, with the side's alias or repository
            // path.
            EXPECT_THAT(recorder.calls, ElementsAre(c.call));
        } else {
            ASSERT_FALSE(listed);
            EXPECT_EQ(app_error_text(listed.error()), c.error);
            EXPECT_EQ(listed.error().kind, c.kind);
            // Refusals come before any port, so nothing is recorded.
            EXPECT_TRUE(recorder.calls.empty());
        }
    }
}

// Every operation must return cancelled_error() when the check is already cancelled, and no port
// may run across all of them.
TEST(AppOperations, CancelledCheckFailsBeforeAnyPort) {
    Recorder recorder;
    App app(recorder.ports());
    AlwaysCancelled cancelled;
    ComparisonSession session(1, nullptr);
    // A request that passes every check made before the cancel check.
    const ComponentSelection flows{{MetadataType::Flow, {"Invoice_Flow"}}};
    // Each operation is wrapped to return only its optional error, so results of different types
    // are checked by one loop; the index in the messages below names the failing one.
    const std::vector<std::function<std::optional<AppError>()>> operations{
        [&] { return app.load_orgs(cancelled).error(); },
        [&] {
            return app.list_type_components(app_org_side("dev"), MetadataType::Flow, cancelled)
                .error();
        },
        [&] {
            return app
                .compare_components(CompareRequest{app_org_side("a"), app_org_side("b"), flows},
                                    cancelled)
                .error();
        },
        [&] {
            return app
                .compare_components(CompareRequest{app_git_side(), app_org_side("b"), flows},
                                    cancelled)
                .error();
        },
        [&] { return app.compare_org_aliases("a", "b", flows, cancelled).error(); },
        [&] { return app.compare_record_fields("a", "b", cancelled).error(); },
        [&] { return app.inspect_org_preparation("a", "b", cancelled).error(); },
        [&] { return app.apply_org_preparation("a", "b", cancelled).error(); },
        [&] { return app.create_org_alias("a", "https://x", {}, cancelled).error(); },
        [&] { return app.list_test_classes(session, {}, cancelled).error(); },
        [&] { return app.quick_deploy("0Af", "a", cancelled).error(); },
        [&] { return app.check_target_health(session, {}, cancelled).error(); },
        [&] { return app.fix_target_health(session, {}, {}, cancelled).error(); },
        [&] { return app.check_permission_transfer(session, {}, cancelled).error(); },
        [&] {
            return app
                .deploy(session, {}, FlsMode::None, std::nullopt, DeployMode::BestEffort,
                        std::nullopt, cancelled)
                .error();
        },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const std::optional<AppError> error = operations[i]();
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(*error, cancelled_error()) << i;
    }
    // Checked once after all operations: none reached a port before noticing the cancel.
    EXPECT_TRUE(recorder.calls.empty());
}

// An App over empty AppPorts: each unset capability fails with its own text and kind instead of
// crashing on an empty function.
TEST(AppDefaults, UnsetCapabilitiesFailWithTheirOwnText) {
    App app{AppPorts{}};
    NeverCancelled never;
    struct Case {
        std::optional<AppError> error;
        ErrorKind kind;
        std::string_view text;
    };
    // The two expression-set ports are called directly through ports(), so their defaults are
    // checked without an App operation; they fail as Operation, the others as Validation.
    const std::vector<Case> cases{
        {app.inspect_org_preparation("a", "b", never).error(), ErrorKind::Validation,
         "Preparing the orgs is not available in this configuration."},
        {app.apply_org_preparation("a", "b", never).error(), ErrorKind::Validation,
         "Preparing the orgs is not available in this configuration."},
        {app.ports().expression_set_version_listing("a", "Set", never).error(),
         ErrorKind::Operation, "Revenue Cloud records are not available in this configuration."},
        {app.ports()
             .expression_set_version_activation("a", "65.0", "0kX000000000001", true, never)
             .error(),
         ErrorKind::Operation, "Revenue Cloud records are not available in this configuration."},
        {app.quick_deploy("0Af", "a", never).error(), ErrorKind::Validation,
         "Quick Deploy is not available in this configuration."},
        {app.create_org_alias("new", "https://x", {}, never).error(), ErrorKind::Validation,
         "Creating an org alias is not available in this configuration."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.text;
        EXPECT_EQ(c.error->kind, c.kind);
        EXPECT_EQ(app_error_text(*c.error), c.text);
    }
    // By default a git repository probe reports none found, while endpoint inspection is reported
    // as supported.
    EXPECT_FALSE(app.probe_git_repository("/repo"));
    EXPECT_TRUE(app.supports_endpoint_inspection());
}

// with_org_login replaces only the login port: create_org_alias then succeeds through it, while
// quick_deploy keeps its default failure text.
TEST(AppDefaults, BuilderStepsReplaceOnlyTheirPorts) {
    bool login_called = false;
    auto app = App(AppPorts{})
                   .with_org_login([&](std::string_view alias, std::string_view,
                                       const std::vector<OrgSummary>& known,
                                       const CancelCheck&) -> AppResult<OrgLoginResult> {
                       login_called = true;
                       // The known-org list given to create_org_alias reaches the port unchanged,
                       // here one empty summary.
                       EXPECT_EQ(known.size(), 1u);
                       // The alias the port answers is what create_org_alias returns, so "fresh"
                       // comes back.
                       return OrgLoginResult{std::string(alias), "u@example.com", "00D"};
                   });
    auto created = app.create_org_alias("fresh", "https://x", {OrgSummary{}}, NeverCancelled{});
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, "fresh");
    EXPECT_TRUE(login_called);
    EXPECT_EQ(app_error_text(app.quick_deploy("0Af", "a", NeverCancelled{}).error()),
              "Quick Deploy is not available in this configuration.");
}

// An org side has no branch to check: the result is success holding no value and no port runs. A
// git side calls git_branch exactly once.
TEST(AppValidateBranchName, AnOrgSideNeedsNoPort) {
    Recorder recorder;
    App app(recorder.ports());
    auto checked = app.validate_branch_name(WorkflowEndpoint::org("dev"));
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->has_value());
    EXPECT_TRUE(recorder.calls.empty());
    ASSERT_TRUE(app.validate_branch_name(WorkflowEndpoint::git(app_repository("/repo"))));
    EXPECT_THAT(recorder.calls, ElementsAre("branch"));
}

// sanitize_text caps its result at 65536 characters, not bytes: 70000 ASCII letters give 65536
// bytes, 70000 two-byte characters give 131072 bytes.
TEST(AppSanitizeText, RedactsAndCutsAfter65536Characters) {
    App app{AppPorts{}};
    EXPECT_EQ(app.sanitize_text(std::string(70000, 'a')).size(), 65536u);
    // "é" is two bytes: the cut counts characters and never splits one.
    std::string accented;
    for (int i = 0; i < 70000; ++i) {
        accented += "\xC3\xA9";
    }
    EXPECT_EQ(app.sanitize_text(accented).size(), 2u * 65536u);
    EXPECT_EQ(app.sanitize_text("short"), "short");
    // The default cleaner masks secret values: no configuration may show a token.
    const std::string shown = app.sanitize_text(R"({"accessToken":"00Dxx!secret"})");
    // Only checks that the secret value is gone, not the exact masked form.
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    // Bytes that are not UTF-8 are replaced rather than passed to the client.
    EXPECT_EQ(app.sanitize_text("a\xFF"), "a\xEF\xBF\xBD");
}

// `source` is the row's code body for Apex classes, else its document text.
ComparisonRow app_row(MetadataType type, std::string name, DeployScope scope,
                      RowChange change = RowChange::Update, bool deployable = true,
                      std::string source = {}) {
    // Rows default to an Update that can be deployed; tests pass other values to make a row drop
    // out.
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    if (type == MetadataType::ApexClass) {
        // Every Apex row shares one file path; detection goes by the row's name and code body.
        document.code_file = CodeFile{"classes/X.cls", 1, std::move(source)};
    } else {
        document.text = std::move(source);
    }
    ComparisonRow r;
    r.component = std::move(document);
    r.scope = scope;
    r.change = change;
    r.deployable = deployable;
    return r;
}

// Starts with the @IsTest annotation, which marks a class as a test class; HelperTest's body lacks
// it.
constexpr const char* kTestBody = "@IsTest\nprivate class X {}";

// Of the session's rows only InvoiceTest counts: HelperTest has no annotation, ns__PkgTest is left
// out too, SameTest has no change, BlockedTest cannot be deployed and UnselectedTest is not
// selected. The target's listing then adds OrgOnlyTest, drops "apex-item" and merges "invoicetest"
// into InvoiceTest.
TEST(AppListTestClasses, SelectedTestClassesFirstThenTheOrgsAllFilteredBySuffix) {
    Recorder recorder;
    AppPorts ports = recorder.ports();
    // Replaces only the Apex listing so the org answers three names, one without "test", one
    // org-only and one that differs from a session row only in case.
    ports.apex_class_listing =
        [&recorder](std::string_view alias,
                    const CancelCheck&) -> AppResult<std::vector<ComponentSummary>> {
        recorder.calls.push_back("apex:" + std::string(alias));
        return std::vector<ComponentSummary>{{"apex-item", "", ComponentOrigin::Plain},
                                             {"OrgOnlyTest", "", ComponentOrigin::Plain},
                                             {"invoicetest", "", ComponentOrigin::Plain}};
    };
    App app(std::move(ports));
    const auto apex = MetadataType::ApexClass;
    ComparisonSession session(
        1, nullptr,
        {app_row(apex, "InvoiceTest", DeployScope::Full, RowChange::Update, true, kTestBody),
         app_row(apex, "HelperTest", DeployScope::Full, RowChange::Update, true,
                 "public class HelperTest {}"),
         app_row(apex, "ns__PkgTest", DeployScope::Full, RowChange::Update, true, kTestBody),
         app_row(apex, "SameTest", DeployScope::Full, RowChange::NoChange, true, kTestBody),
         app_row(apex, "BlockedTest", DeployScope::Full, RowChange::Add, false, kTestBody),
         app_row(apex, "UnselectedTest", DeployScope::Full, RowChange::Update, true, kTestBody)});
    // Sets a username distinct from the alias "tgt", so the expected call shows the port gets the
    // username.
    session.target = app_org_side("tgt", "target@example.com");
    const std::set<ComponentKey> selection{{apex, "InvoiceTest"},
                                           {apex, "HelperTest"},
                                           {apex, "ns__PkgTest"},
                                           {apex, "SameTest"},
                                           {apex, "BlockedTest"}};
    auto tests = app.list_test_classes(session, selection, NeverCancelled{});
    ASSERT_TRUE(tests) << app_error_text(tests.error());
    // "apex-item" has no "test" in its name; "invoicetest" is the detected class again. A name
    // only the org lists comes from the target, a detected one from the session's sources.
    EXPECT_THAT(*tests, ElementsAre(TestClassCandidate{"InvoiceTest", false, true},
                                    TestClassCandidate{"OrgOnlyTest", true, false}));
    // The target is listed once, by its username.
    EXPECT_THAT(recorder.calls, ElementsAre("apex:target@example.com"));
}

// The annotation may follow any Unicode white space (a no-break space pasted from a web page);
// an ASCII-only reader once left such classes out of the deployment's tests.
TEST(AppTestClasses, AnnotationAfterUnicodeWhiteSpaceAndNamesOncePerLowerCaseForm) {
    Recorder recorder;
    App app(recorder.ports());
    const auto apex = MetadataType::ApexClass;
    const auto update = [&](std::string name, std::string body) {
        return app_row(apex, std::move(name), DeployScope::Full, RowChange::Update, true,
                       std::move(body));
    };
    // ZetaTest has a no-break space after "@"; alphaTEST has mixed white space, upper case and
    // arguments; zetatest repeats ZetaTest in lower case; NoAtTest lacks the "@"; AlmostTest's
    // annotation is cut short.
    ComparisonSession session(1, nullptr,
                              {update("ZetaTest", "@\xc2\xa0isTest class ZetaTest {}"),
                               update("alphaTEST", "@ \t\n ISTEST(SeeAllData=true)"),
                               update("zetatest", "@isTest class zetatest {}"),
                               update("NoAtTest", "// istest without the at sign"),
                               update("AlmostTest", "@istes")});
    session.target = app_org_side("tgt", "target@example.com");
    std::set<ComponentKey> selection;
    // Selects every row, so only the annotation and name rules decide.
    for (const ComparisonRow& r : session.rows()) {
        selection.insert(r.key());
    }
    auto tests = app.list_test_classes(session, selection, NeverCancelled{});
    ASSERT_TRUE(tests) << app_error_text(tests.error());
    std::vector<std::string> names;
    for (const TestClassCandidate& candidate : *tests) {
        names.push_back(candidate.name);
    }
    // The result is ordered ignoring case, alphaTEST before ZetaTest, and of ZetaTest and zetatest
    // only ZetaTest is kept.
    EXPECT_THAT(names, ElementsAre("alphaTEST", "ZetaTest"));
}

// Only deployable, changed, selected bundle rows reach the health check: Same has no change,
// Blocked cannot deploy, Unselected is not selected and Flow1 is not a bundle, so the report is
// empty and no port runs.
TEST(AppTargetHealth, NoSelectedBundleRowMeansAnEmptyReportWithoutThePort) {
    Recorder recorder;
    App app(recorder.ports());
    const auto bundle = MetadataType::ProductBundle;
    ComparisonSession session(
        1, nullptr,
        {app_row(bundle, "Same", DeployScope::Records, RowChange::NoChange),
         app_row(bundle, "Blocked", DeployScope::Records, RowChange::Add, false),
         app_row(bundle, "Unselected", DeployScope::Records),
         app_row(MetadataType::Flow, "Flow1", DeployScope::Full)});
    const std::set<ComponentKey> selection{
        {bundle, "Same"}, {bundle, "Blocked"}, {MetadataType::Flow, "Flow1"}};
    auto report = app.check_target_health(session, selection, NeverCancelled{});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->findings.empty());
    EXPECT_TRUE(recorder.calls.empty());
}

// The request is built from both sides' usernames and aliases, each bundle's name with its
// document text, and the session's API version.
TEST(AppTargetHealth, TheRequestCarriesBothSidesAndTheBundleDocuments) {
    Recorder recorder;
    App app(recorder.ports());
    const auto bundle = MetadataType::ProductBundle;
    ComparisonSession session(
        1, nullptr,
        {app_row(bundle, "Gold", DeployScope::Records, RowChange::Add, true, "<ProductBundle/>")});
    session.source = app_org_side("src", "src@example.com");
    session.target = app_org_side("tgt", "tgt@example.com");
    session.api_version = "66.0";
    ASSERT_TRUE(app.check_target_health(session, {{bundle, "Gold"}}, NeverCancelled{}));
    ASSERT_TRUE(recorder.health_request);
    EXPECT_EQ(*recorder.health_request, (TargetHealthRequest{"src@example.com",
                                                             "tgt@example.com",
                                                             "src",
                                                             "tgt",
                                                             {{"Gold", "<ProductBundle/>"}},
                                                             "66.0"}));
}

// Findings 0 to 5 are chosen. Product2 and the empty ProductRelatedComponent add no group, the
// unfixable option is skipped and 01u3 is not chosen. Groups come out ProductRelatedComponent
// first, then PricebookEntry with both ids, whatever the findings' order.
TEST(AppTargetHealthFix, GroupsChosenDeletionsByObjectInBundleOrder) {
    Recorder recorder;
    App app(recorder.ports());
    ComparisonSession session(1, nullptr);
    session.target = app_org_side("tgt", "tgt@example.com");
    using Columns = std::vector<std::pair<std::string, std::string>>;
    const Columns entry_columns{{"Product2Id", "Product2"}, {"Pricebook2Id", "Pricebook2"}};
    // Only PricebookEntry findings carry reference columns, so the expected groups show which
    // object's columns travel with it.
    auto finding = [&](std::string object, std::vector<std::string> ids, bool fixable = true) {
        TargetHealthFinding f;
        f.object = std::move(object);
        f.record_ids = std::move(ids);
        f.fixable = fixable;
        if (f.object == "PricebookEntry") {
            f.reference_columns = entry_columns;
        }
        return f;
    };
    const std::vector<TargetHealthFinding> findings{
        finding("PricebookEntry", {"01u1"}),
        finding("Product2", {"01t1"}),
        finding("ProductRelatedComponent", {"0dS1"}),
        finding("PricebookEntry", {"01u2"}),
        finding("ProductSellingModelOption", {"0iO1"}, false),
        finding("ProductRelatedComponent", {}),
        finding("PricebookEntry", {"01u3"}),
    };
    ASSERT_TRUE(app.fix_target_health(session, findings, {0, 1, 2, 3, 4, 5}, NeverCancelled{}));
    ASSERT_TRUE(recorder.fix_request);
    EXPECT_EQ(recorder.fix_request->target_username, "tgt@example.com");
    // The columns the check read each object's records with go with its group, once.
    EXPECT_THAT(recorder.fix_request->groups,
                ElementsAre(DeleteGroup{"ProductRelatedComponent", {"0dS1"}, {}},
                            DeleteGroup{"PricebookEntry", {"01u1", "01u2"}, entry_columns}));

    // A fresh Recorder: choosing only the Product2 finding yields no group, so the fix port is
    // never called and the outcome deletes nothing.
    Recorder untouched;
    App other(untouched.ports());
    auto empty = other.fix_target_health(session, findings, {1}, NeverCancelled{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->deleted.empty());
    EXPECT_TRUE(untouched.calls.empty());
}

// A candidate whose name and kind match a selected row is made unselectable with
// kDeployedAsMetadataReason, replacing any reason the port gave, as Admin's licence text shows.
// The Sales profile differs in kind from the selected Sales permission set, and Support's row is
// not selected.
TEST(AppCheckPermissionTransfer, ContainersDeployedByTheirOwnRowsAreNotSelectable) {
    const MetadataType permission_set = *metadata_type_from_api_type_name("PermissionSet");
    const MetadataType profile = *metadata_type_from_api_type_name("Profile");
    AppPorts ports;
    ports.permission_transfer_plan =
        [](const SideSelection& source, const SideSelection& target,
           const CancelCheck&) -> AppResult<std::vector<PermissionContainerCandidate>> {
        EXPECT_EQ(source.as_org().alias, "src");
        EXPECT_EQ(target.as_org().alias, "tgt");
        // Mirrors the rule the test expects: a candidate is selectable only when it has no block
        // reason.
        auto candidate = [](std::string name, bool is_profile, std::optional<std::string> reason) {
            PermissionContainerCandidate c;
            c.api_name = std::move(name);
            c.label = c.api_name + " label";
            c.profile = is_profile;
            c.block_reason = std::move(reason);
            c.selectable = !c.block_reason;
            return c;
        };
        return std::vector<PermissionContainerCandidate>{
            candidate("Sales", false, std::nullopt), candidate("Sales", true, std::nullopt),
            candidate("Admin", true, "Licence differs."),
            candidate("Support", false, std::nullopt)};
    };
    App app(std::move(ports));
    ComparisonSession session(1, nullptr,
                              {app_row(permission_set, "Sales", DeployScope::Full),
                               app_row(profile, "Admin", DeployScope::Full),
                               app_row(permission_set, "Support", DeployScope::Full)});
    session.source = app_org_side("src");
    session.target = app_org_side("tgt");
    auto candidates = app.check_permission_transfer(
        session, {{permission_set, "Sales"}, {profile, "Admin"}}, NeverCancelled{});
    ASSERT_TRUE(candidates) << app_error_text(candidates.error());
    ASSERT_EQ(candidates->size(), 4u);
    const std::string reason(kDeployedAsMetadataReason);
    EXPECT_FALSE((*candidates)[0].selectable);
    EXPECT_EQ((*candidates)[0].block_reason, reason);
    EXPECT_TRUE((*candidates)[1].selectable); // the profile of the same name is not deployed
    EXPECT_EQ((*candidates)[2].block_reason, reason);
    EXPECT_TRUE((*candidates)[3].selectable); // its row is not selected
    // The labels the screen offered stay with the comparison for the rows of a failed transfer.
    EXPECT_EQ(session.container_label({PermissionContainerKind::Profile, "Admin"}), "Admin label");
    // A container with no offered label falls back to its own name.
    EXPECT_EQ(session.container_label({PermissionContainerKind::Profile, "Other"}), "Other");
}

// The folder is resolved from an environment look-up passed in: with only HOME set, Linux gives
// HOME/.local/share/tarnwick, and with no variables at all no platform finds a folder.
TEST(AppResolveUserDataFolder, FollowsThePlatformsRules) {
    const auto folder = resolve_user_data_folder([](const std::string& name) {
        return name == "HOME" ? std::optional<std::string>("/home/u") : std::nullopt;
    });
#if defined(__linux__)
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, std::filesystem::path("/home/u/.local/share/tarnwick"));
#endif
    EXPECT_FALSE(resolve_user_data_folder([](const std::string&) { return std::nullopt; }));
}

} // namespace
} // namespace wrenfold
