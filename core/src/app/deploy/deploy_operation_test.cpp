/*
 * Tests run_deploy_operation against RecordingTarget, a test double that records each port call,
 * package deploy, repository commit and permission synchronization instead of reaching an org.
 * Each test builds a ComparisonSession with comparison_of, selects keys, and runs the deploy with
 * a mode, optional preparation phases, a cancel check and an FLS mode. Refusals are checked by
 * error kind and text, and by an empty call log that shows no port ran. Successful runs are
 * checked by the rows each package carried and by the outcome rows. Some tests replace phases with
 * failing_phase, and some script ports such as the catalogues or the bundle transfer.
 */
#include "app/deploy/deploy_operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/comparison/component_edits.h"
#include "app/deploy/context_definition_retry.h"
#include "app/deploy/deploy_selectors.h"
#include "data/constraint_model_document.h"
#include "domain/component_paths.h"
#include "support/deploy_phase_fixture.h"
#include "support/folder_workspace.h"

namespace wrenfold {
namespace {

using testing::CountingCancel;
using testing::deploy_row;
using testing::RecordingTarget;

// Looked up by id once, when the file loads, and shared by the tests below both as row types and
// as the types that failing_phase acts on.
const MetadataType kGroup = *metadata_type_from_id("PermissionSetGroup");
const MetadataType kContext = *metadata_type_from_id("ContextDefinition");
const MetadataType kPermissionSet = *metadata_type_from_id("PermissionSet");

// A comparison of the orgs "src" and "tgt" (or of "src" and a repository) holding `rows`.
std::shared_ptr<ComparisonSession> comparison_of(std::vector<ComparisonRow> rows,
                                                 bool git_target = false,
                                                 std::shared_ptr<Workspace> workspace = nullptr) {
    // Session id 1 holds the given rows; the workspace stays null unless a test needs edited
    // bodies or target project files on disk.
    auto session = std::make_shared<ComparisonSession>(1, std::move(workspace), std::move(rows));
    const auto model =
        git_target ? testing::org_to_repository_comparison() : testing::org_comparison();
    session->source = model->source;
    session->target = model->target;
    session->source_username = model->source_username;
    session->target_username = model->target_username;
    session->source_org_id = model->source_org_id;
    session->target_org_id = model->target_org_id;
    session->api_version = model->api_version;
    // Copied from the fixture; the guard test overwrites it afterwards to try production and
    // unknown targets.
    session->target_classification = model->target_classification;
    return session;
}

// Builds the selection set; as a set it folds duplicate rows to one key, so {field, field} selects
// a single key.
std::set<ComponentKey> keys_of(const std::vector<ComparisonRow>& rows) {
    std::set<ComponentKey> keys;
    for (const ComparisonRow& row : rows) {
        keys.insert(row.key());
    }
    return keys;
}

// Puts the arguments in run_deploy_operation's order, with fls ahead of the two optional arguments
// passed as std::nullopt. By default no phases are supplied, nothing is cancelled and no
// permission transfer runs.
AppResult<DeployOutcome> deploy(const App& app, ComparisonSession& session,
                                const std::set<ComponentKey>& selected, DeployMode mode,
                                const DeployPhases& phases = {},
                                const CancelCheck& cancel = NeverCancelled{},
                                FlsMode fls = FlsMode::None) {
    return run_deploy_operation(app, session, selected, fls, std::nullopt, mode, std::nullopt,
                                phases, cancel);
}

// Turns each outcome row into "STATUS name message", for example "SUCCEEDED Svc <Deployed.>", so
// that a whole outcome list compares as a single vector of strings.
std::vector<std::string> statuses_and_names(const std::vector<ComponentOutcomeRow>& rows) {
    std::vector<std::string> out;
    for (const ComponentOutcomeRow& row : rows) {
        out.push_back(
            fmt::format("{} {} {}", outcome_status_word(row.status), row.name, row.message));
    }
    return out;
}

// A phase that fails the rows of `type` with `message`, notes the others, and counts its calls.
DeployPhases::Preparation failing_phase(MetadataType type, std::string message, int& calls) {
    // Captures calls by reference, so the caller's counter must outlive the deploy that runs this
    // phase; each invocation adds one.
    return [type, message, &calls](const App&, const ComparisonSession&,
                                   std::vector<ComparisonRow>& rows, UserPermissionCatalogCache&,
                                   const CancelCheck&) -> AppResult<PreparationRecord> {
        ++calls;
        PreparationRecord record;
        for (const ComparisonRow& row : rows) {
            // Only rows of the matching type whose names start with "Bad" fail: "BadGroup" fails
            // and "Sales" passes.
            if (row.metadata_type() == type && row.name().starts_with("Bad")) {
                record.failed.insert(row.key());
            }
        }
        // Writes a failure result carrying `message` for every row in record.failed; an empty
        // message is how the later test gets "Unexpected failure".
        fail_rows_in_key_set(record.results, rows, record.failed, message);
        // Failed rows get the note as well, yet in the best-effort outcome only the surviving row
        // shows it, as in "SUCCEEDED Sales <Deployed.> Prepared.".
        for (const ComparisonRow& row : rows) {
            if (row.metadata_type() == type) {
                record.notes[row.key()] = "Prepared.";
            }
        }
        return record;
    };
}

TEST(DeployOperation, GuardsRefuseInOrderBeforeAnyPortIsCalled) {
    // Builds a product bundle row in record scope with an empty body; changed rows and deployable
    // rows are the conditions the records guard checks.
    const auto record = [](RowChange change, bool deployable) {
        auto row =
            deploy_row(MetadataType::ProductBundle, "Bundle", "", change, DeployScope::Records);
        row.deployable = deployable;
        return row;
    };
    const auto object = [](std::string name) {
        return deploy_row(MetadataType::CustomObject, std::move(name), "<o/>", RowChange::Add);
    };
    const auto field = [](std::string name) {
        return deploy_row(MetadataType::CustomField, std::move(name), "<f/>", RowChange::Add);
    };
    // The expected refusal texts, compared whole against app_error_text.
    const std::string records = "Records cannot roll back and deploy in Best Effort only.";
    const std::string production =
        "Best effort is not available against a production org. Use Validate or Deploy instead.";
    // One guard scenario; a missing refusal means the deploy must succeed, and the target's
    // classification defaults to NotProduction.
    struct Case {
        std::string name;
        std::vector<ComparisonRow> rows;
        std::vector<ComparisonRow> selected;
        DeployMode mode;
        OrgProductionStatus target = OrgProductionStatus::NotProduction;
        std::string source_alias = "src";
        std::optional<std::string> refusal; // none: the deploy goes on
    };
    // Summary of the cases: the records guard fires only for a selected, changed, deployable
    // record row in ValidateOnly or AllOrNothing. Best effort is refused on Production and on
    // Unknown targets. A selected field whose object is a row of the comparison but is not
    // selected is refused; "Contact.Y__c" has no object row and "NoDot" has no object part, so
    // neither is named. Account__c is named once for two fields and comes before B__c. With two
    // violations only the records text is returned, and an alias starting with "-" is refused.
    const std::vector<Case> cases{
        {"changed record row in a rolling-back mode",
         {record(RowChange::Add, true)},
         {record(RowChange::Add, true)},
         DeployMode::ValidateOnly,
         {},
         "src",
         records},
        {"unchanged record row",
         {record(RowChange::NoChange, true)},
         {record(RowChange::NoChange, true)},
         DeployMode::AllOrNothing,
         {},
         "src",
         std::nullopt},
        {"record row that is not deployable",
         {record(RowChange::Add, false)},
         {record(RowChange::Add, false)},
         DeployMode::AllOrNothing,
         {},
         "src",
         std::nullopt},
        {"unselected record row",
         {record(RowChange::Add, true)},
         {},
         DeployMode::ValidateOnly,
         {},
         "src",
         std::nullopt},
        {"best effort on production",
         {},
         {},
         DeployMode::BestEffort,
         OrgProductionStatus::Production,
         "src",
         production},
        // A target whose kind could not be learnt may be a production org.
        {"best effort on an undetermined target",
         {},
         {},
         DeployMode::BestEffort,
         OrgProductionStatus::Unknown,
         "src",
         production},
        {"fields of new objects, each object once and ascending",
         {object("B__c"), object("Account__c"), field("Account__c.Rating__c"),
          field("Account__c.Tier__c"), field("B__c.X__c"), field("Contact.Y__c"), field("NoDot")},
         {field("Account__c.Rating__c"), field("Account__c.Tier__c"), field("B__c.X__c"),
          field("Contact.Y__c"), field("NoDot")},
         DeployMode::BestEffort,
         {},
         "src",
         "Missing target object 'Account__c': select its object row or deselect its fields. "
         "Missing target object 'B__c': select its object row or deselect its fields."},
        {"a selected object covers its fields",
         {object("B__c"), field("B__c.X__c")},
         {object("B__c"), field("B__c.X__c")},
         DeployMode::BestEffort,
         {},
         "src",
         std::nullopt},
        {"the mode guard comes first",
         {record(RowChange::Add, true), object("B__c"), field("B__c.X__c")},
         {record(RowChange::Add, true), field("B__c.X__c")},
         DeployMode::AllOrNothing,
         {},
         "src",
         records},
        {"an alias that reads as an option",
         {},
         {},
         DeployMode::BestEffort,
         {},
         "-o",
         "The source Salesforce alias or user name starts with \"-\" and cannot be passed to "
         "the Salesforce CLI. Choose another alias and run Compare Fields again."},
    };
    // Each case gets a fresh target and session, so one case's call log cannot leak into another.
    for (const Case& c : cases) {
        RecordingTarget target;
        const App app = target.app();
        auto session = comparison_of(c.rows);
        session->target_classification = c.target;
        // The org comparison's source side holds an OrgSummary; std::get would throw for any other
        // alternative.
        std::get<OrgSummary>(session->source.side).alias = c.source_alias;
        const auto result = deploy(app, *session, keys_of(c.selected), c.mode);
        if (c.refusal) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().kind, ErrorKind::Validation) << c.name;
            EXPECT_EQ(app_error_text(result.error()), *c.refusal) << c.name;
            // An empty call log shows the guard refused before the deploy touched any port.
            EXPECT_TRUE(target.calls.empty()) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << app_error_text(result.error());
        }
    }
}

// Shows that an edited body which cannot be read stops the deploy as an Operation error before any
// port is called.
TEST(DeployOperation, AnUnreadableEditedDocumentStopsBeforeAnyPort) {
    platform::ScratchFolder scratch;
    auto workspace = std::make_shared<testing::FolderWorkspace>(scratch);
    const auto row = deploy_row(MetadataType::Flow, "Invoice", "<Flow/>");
    auto session = comparison_of({row}, false, workspace);
    // Writing the body records an edit for Invoice in the workspace's edits folder.
    ASSERT_TRUE(write_component_body(*session, row.key(), std::string("<Flow>edited</Flow>")));
    // Deleting every regular file under the edits folder leaves no file for the deploy to read the
    // edited body from.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace->edits())) {
        if (entry.is_regular_file()) {
            std::filesystem::remove(entry.path());
        }
    }
    RecordingTarget target;
    const auto result = deploy(target.app(), *session, {row.key()}, DeployMode::BestEffort);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Operation);
    EXPECT_TRUE(app_error_text(result.error())
                    .starts_with("Could not read the edited document of Invoice: "))
        << app_error_text(result.error());
    EXPECT_TRUE(target.calls.empty());
}

// With an empty selection the deploy is not refused: one package with no rows is still sent and
// the outcome has no rows.
TEST(DeployOperation, NothingSelectedSendsAnEmptyPackage) {
    RecordingTarget target;
    auto session = comparison_of({deploy_row(MetadataType::ApexClass, "Svc", "class Svc {}")});
    const auto outcome = deploy(target.app(), *session, {}, DeployMode::BestEffort);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    EXPECT_TRUE(outcome->rows.empty());
    ASSERT_EQ(target.deploys.size(), 1u);
    EXPECT_TRUE(target.deploys[0].rows.empty());
}

TEST(DeployOperation, UnchangedRowsTravelOnlyForTheirPermissions) {
    const auto unchanged =
        deploy_row(MetadataType::ApexClass, "Same", "class Same {}", RowChange::NoChange);
    const auto changed = deploy_row(MetadataType::ApexClass, "Svc", "class Svc {}");
    // The same selection runs with and without a permission transfer, to show that the unchanged
    // class only matters to the transfer.
    for (const FlsMode fls : {FlsMode::None, FlsMode::Additive}) {
        RecordingTarget target;
        auto session = comparison_of({unchanged, changed});
        const auto outcome = deploy(target.app(), *session, keys_of({unchanged, changed}),
                                    DeployMode::BestEffort, {}, NeverCancelled{}, fls);
        ASSERT_TRUE(outcome) << app_error_text(outcome.error());
        ASSERT_EQ(target.deploys.size(), 1u);
        // The package carries changes only; the unchanged class reaches the permission transfer.
        ASSERT_EQ(target.deploys[0].rows.size(), 1u);
        EXPECT_EQ(target.deploys[0].rows[0].name(), "Svc");
        if (fls == FlsMode::None) {
            // Without FLS there is no synchronization at all, even though an unchanged row was
            // selected.
            EXPECT_TRUE(target.synchronizations.empty());
        } else {
            ASSERT_EQ(target.synchronizations.size(), 1u);
            // The unchanged class still reaches the transfer as an apex-class subject, though the
            // package left it out.
            EXPECT_TRUE(target.synchronizations[0].edits.subjects.contains(
                PermissionSubject::apex_class("Same")));
        }
    }
}

// The row appears twice in the comparison while keys_of gives a single key; the deploy reports a
// Validation error and sends no package.
TEST(DeployOperation, AKeyTwiceInTheComparisonIsRefusedNeverAnAbort) {
    const auto field = deploy_row(MetadataType::CustomField, "Account.Tier__c", "<f/>");
    RecordingTarget target;
    auto session = comparison_of({field, field});
    const auto result = deploy(target.app(), *session, {field.key()}, DeployMode::BestEffort, {},
                               NeverCancelled{}, FlsMode::Additive);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Validation);
    EXPECT_TRUE(target.deploys.empty());
}

// Shows that names unfit for a permission transfer are refused only when FLS is Additive: "Bad
// Name" has a space and "Account.Bad-Field" has a hyphen.
TEST(DeployOperation, PermissionSubjectsThatCannotBeWrittenAreRefusedBeforeAnythingIsSent) {
    struct Case {
        ComparisonRow row;
        std::string text;
    };
    const std::vector<Case> cases{
        {deploy_row(MetadataType::ApexClass, "Bad Name", "class x {}"),
         "Selected permission subjects must contain valid Salesforce API names."},
        {deploy_row(MetadataType::CustomField, "Account.Bad-Field", "<f/>"),
         "Selected field keys must contain valid Salesforce API names."}};
    for (const Case& c : cases) {
        RecordingTarget target;
        auto session = comparison_of({c.row});
        const auto result = deploy(target.app(), *session, {c.row.key()}, DeployMode::BestEffort,
                                   {}, NeverCancelled{}, FlsMode::Additive);
        ASSERT_FALSE(result) << c.row.name();
        EXPECT_EQ(result.error().kind, ErrorKind::Validation);
        EXPECT_EQ(app_error_text(result.error()), c.text);
        EXPECT_TRUE(target.deploys.empty());
        // Without a permission transfer the same rows deploy.
        RecordingTarget plain;
        auto again = comparison_of({c.row});
        // The same row with FlsMode::None deploys, so the refusal comes from the permission
        // transfer alone.
        EXPECT_TRUE(deploy(plain.app(), *again, {c.row.key()}, DeployMode::BestEffort));
    }
}

// A prepared failure stops the deploy in ValidateOnly and AllOrNothing between orgs. In
// BestEffort, or in AllOrNothing against a repository, it becomes a single failed row and the rest
// are sent.
TEST(DeployOperation, APreparedFailureStopsARollingBackDeployAndIsOneRowInBestEffort) {
    const auto bad = deploy_row(kGroup, "BadGroup", "<PermissionSetGroup>");
    const auto good = deploy_row(kGroup, "Sales", "<PermissionSetGroup/>");
    const auto apex = deploy_row(MetadataType::ApexClass, "Svc", "class Svc {}");
    const std::string parse = "Could not parse the permission set group document: bad token";
    struct Case {
        DeployMode mode;
        bool git_target;
        bool stops;
    };
    // Cases: {mode, git_target, stops}; the repository case commits where the org cases deploy.
    for (const Case c :
         {Case{DeployMode::ValidateOnly, false, true}, Case{DeployMode::AllOrNothing, false, true},
          Case{DeployMode::BestEffort, false, false},
          Case{DeployMode::AllOrNothing, true, false}}) {
        // Labels any failing expectation in this iteration with the mode as an int and the git
        // flag.
        SCOPED_TRACE(fmt::format("mode {} git {}", static_cast<int>(c.mode), c.git_target));
        RecordingTarget target;
        int calls = 0;
        DeployPhases phases;
        phases.permission_set_groups = failing_phase(kGroup, parse, calls);
        auto session = comparison_of({bad, good, apex}, c.git_target);
        const auto result =
            deploy(target.app(), *session, keys_of({bad, good, apex}), c.mode, phases);
        // The phase runs once whether or not the deploy then stops.
        EXPECT_EQ(calls, 1);
        if (c.stops) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, ErrorKind::Operation);
            // The phase's text appears wrapped in angle brackets after the package prefix.
            EXPECT_EQ(app_error_text(result.error()),
                      "<The package was not deployed: " + parse + ">");
            // When the deploy stops, nothing reaches the target by either route.
            EXPECT_TRUE(target.deploys.empty());
            EXPECT_TRUE(target.commits.empty());
            continue;
        }
        ASSERT_TRUE(result) << app_error_text(result.error());
        // A repository target receives a commit instead of a deploy, so the rows sent are read
        // from whichever list applies.
        const auto& sent = c.git_target ? target.commits.at(0).rows : target.deploys.at(0).rows;
        // BadGroup is kept out of what is sent; only Sales and Svc travel, in that order.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name(), "Sales");
        EXPECT_EQ(sent[1].name(), "Svc");
        const std::string done = c.git_target ? "Committed." : "Deployed.";
        // The succeeded rows carry the target's done word in brackets, Sales adds its preparation
        // note, and the failed group keeps the phase's raw text.
        EXPECT_EQ(
            statuses_and_names(result->rows),
            (std::vector<std::string>{"SUCCEEDED Sales <" + done + "> Prepared.",
                                      "SUCCEEDED Svc <" + done + ">", "FAILED BadGroup " + parse}));
    }
}

// An empty failure text becomes "Unexpected failure", both as a best-effort row and inside the
// stopped deploy's error.
TEST(DeployOperation, AFailureWithoutATextSaysUnexpectedFailure) {
    const auto bad = deploy_row(kGroup, "BadGroup", "<PermissionSetGroup>");
    for (const DeployMode mode : {DeployMode::BestEffort, DeployMode::AllOrNothing}) {
        RecordingTarget target;
        int calls = 0;
        DeployPhases phases;
        phases.permission_set_groups = failing_phase(kGroup, "", calls);
        auto session = comparison_of({bad});
        const auto result = deploy(target.app(), *session, {bad.key()}, mode, phases);
        if (mode == DeployMode::BestEffort) {
            ASSERT_TRUE(result) << app_error_text(result.error());
            EXPECT_EQ(statuses_and_names(result->rows),
                      std::vector<std::string>{"FAILED BadGroup Unexpected failure"});
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(app_error_text(result.error()),
                      "<The package was not deployed: Unexpected failure>");
        }
    }
}

// A hand-edited context definition skips both context phases (calls stays 0) and its text is sent
// unchanged.
TEST(DeployOperation, NoPhaseSeesAHandEditedDocumentAsOneToPrepare) {
    auto edited = deploy_row(kContext, "Ctx", "<ContextDefinition/>");
    edited.edited = true;
    auto session = comparison_of({edited});
    RecordingTarget target;
    int calls = 0;
    DeployPhases phases;
    phases.context_release_versions = failing_phase(kContext, "no", calls);
    phases.context_references = failing_phase(kContext, "no", calls);
    CountingCancel cancel;
    const auto outcome =
        deploy(target.app(), *session, {edited.key()}, DeployMode::BestEffort, phases, cancel);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(target.deploys.size(), 1u);
    EXPECT_EQ(target.deploys[0].rows.at(0).component->text, "<ContextDefinition/>");
}

// With CountingCancel(0) the deploy ends with exactly cancelled_error() for each type and mode,
// before any of the three phases and before any port call.
TEST(DeployOperation, CancellationBeforeAPreparationEndsTheDeploy) {
    struct Case {
        MetadataType type;
        DeployMode mode;
    };
    for (const Case c :
         {Case{kGroup, DeployMode::AllOrNothing}, Case{kContext, DeployMode::ValidateOnly},
          Case{kPermissionSet, DeployMode::BestEffort}}) {
        RecordingTarget target;
        const auto row = deploy_row(c.type, "Thing", "<x/>");
        auto session = comparison_of({row});
        int calls = 0;
        DeployPhases phases;
        // All three phases are set so that each case's type has a phase that would count a call if
        // it ran.
        phases.permission_set_groups = failing_phase(kGroup, "no", calls);
        phases.context_release_versions = failing_phase(kContext, "no", calls);
        phases.permission_sets = failing_phase(kPermissionSet, "no", calls);
        const auto result =
            deploy(target.app(), *session, {row.key()}, c.mode, phases, CountingCancel(0));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), cancelled_error());
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(target.calls.empty());
    }
}

// The permission set phase runs only in BestEffort between orgs: 1 call there, 0 in ValidateOnly
// and 0 against a repository.
TEST(DeployOperation, PermissionSetsAndProfilesArePreparedOnlyInBestEffortBetweenOrgs) {
    const auto set = deploy_row(kPermissionSet, "Sales", "<PermissionSet/>");
    struct Case {
        DeployMode mode;
        bool git_target;
        int calls;
    };
    for (const Case c :
         {Case{DeployMode::BestEffort, false, 1}, Case{DeployMode::ValidateOnly, false, 0},
          Case{DeployMode::BestEffort, true, 0}}) {
        RecordingTarget target;
        int calls = 0;
        DeployPhases phases;
        phases.permission_sets = failing_phase(kPermissionSet, "no", calls);
        auto session = comparison_of({set}, c.git_target);
        ASSERT_TRUE(deploy(target.app(), *session, {set.key()}, c.mode, phases));
        EXPECT_EQ(calls, c.calls);
    }
}

// Builds a PermissionSet or Profile document with one enabled userPermissions entry for each name,
// in the given order.
std::string container_document(std::string_view root, const std::vector<std::string>& names) {
    std::string text = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} "
                                   "xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n",
                                   root);
    for (const std::string& name : names) {
        text += fmt::format("    <userPermissions>\n        <enabled>true</enabled>\n"
                            "        <name>{}</name>\n    </userPermissions>\n",
                            name);
    }
    return text + fmt::format("</{}>\n", root);
}

// Shows that each org's user permission catalogue is read once per deploy, retries included, and
// that a failed read is not reused.
TEST(DeployOperation, EachOrgsUserPermissionsAreListedOncePerDeployRetriesIncluded) {
    const MetadataType profile_type = *metadata_type_from_id("Profile");
    const auto set = deploy_row(kPermissionSet, "Sales",
                                container_document("PermissionSet", {"ApiEnabled", "ViewSetup"}));
    const auto profile = deploy_row(profile_type, "Support",
                                    container_document("Profile", {"ApiEnabled", "ViewSetup"}));
    struct Case {
        std::string name;
        bool target_fails_first;
        std::map<std::string, int> calls;
        std::vector<std::string> rows;
    };
    // The source lists both permissions and the target only ApiEnabled, so each container keeps 1
    // of 2 and drops ViewSetup.
    const std::string kept = "Kept 1 of 2 user permissions; left out (not among the user "
                             "permissions the target org reports): ViewSetup.";
    // First case: one listing per org, even though Sales is retried. Second case: the target's
    // first listing fails, so the next preparation asks again and the target count reaches 2.
    const std::vector<Case> cases{
        {"the retry answers from the listing the preparation made",
         false,
         {{"src@example.com", 1}, {"tgt@example.com", 1}},
         {"Sales", "Support"}},
        {"a failed listing is asked again by the next preparation",
         true,
         {{"src@example.com", 1}, {"tgt@example.com", 2}},
         {"Support", "Sales"}},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        // The permission set is refused for a permission only the target's catalogue can name.
        target.answers.push_back([](const SinglePackageDeployRequest& request) {
            SinglePackageReport report = RecordingTarget::all_deployed(request);
            for (ComponentOutcomeRow& row : report.outcomes) {
                if (row.name == "Sales") {
                    row.status = OutcomeStatus::Failed;
                    row.message = "Permission ApiEnabled depends on permission(s): ViewAllData";
                }
            }
            return AppResult<SinglePackageReport>(report);
        });
        AppPorts ports = target.ports();
        std::map<std::string, int> calls;
        ports.user_permission_catalog =
            [&](std::string_view org, const CancelCheck&) -> AppResult<UserPermissionCatalog> {
            // Counts calls per org username; the result is compared whole with the case's expected
            // map.
            const int call = ++calls[std::string(org)];
            if (org == "src@example.com") {
                return UserPermissionCatalog{{"PermissionsApiEnabled", "PermissionsViewSetup"}, {}};
            }
            // Only the target's first listing fails, and only in the second case.
            if (c.target_fails_first && call == 1) {
                return std::unexpected(make_app_error(ErrorKind::Operation, "describe failed"));
            }
            return UserPermissionCatalog{{"PermissionsApiEnabled"}, {}};
        };
        const App app(std::move(ports));
        auto session = comparison_of({set, profile});
        const auto outcome =
            run_deploy_operation(app, *session, keys_of({set, profile}), FlsMode::None,
                                 std::nullopt, DeployMode::BestEffort, std::nullopt,
                                 standard_deploy_phases(DeployMode::BestEffort), NeverCancelled{});
        ASSERT_TRUE(outcome) << c.name << ": " << app_error_text(outcome.error());
        EXPECT_EQ(calls, c.calls) << c.name;
        std::vector<std::string> names;
        for (const ComponentOutcomeRow& row : outcome->rows) {
            names.push_back(row.name);
            // Every row carries the kept-permissions text except Sales in the second case, which
            // fails with the listing error wrapped in angle brackets.
            if (row.name == "Support" || !c.target_fails_first) {
                EXPECT_NE(row.message.find(kept), std::string::npos)
                    << c.name << ": " << row.message;
            } else {
                EXPECT_EQ(row.status, OutcomeStatus::Failed);
                EXPECT_EQ(row.message, "The org's user permissions could not be listed: "
                                       "<describe failed>")
                    << c.name;
            }
        }
        EXPECT_EQ(names, c.rows) << c.name;
    }
}

// A context definition at `version` mapping Account with one hydration detail per field.
std::string context_document(std::string_view version, const std::vector<std::string>& fields) {
    // Builds a context definition at `version` with a single Account mapping and one hydration
    // detail for each Account field, in the order given.
    std::string text = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<ContextDefinition xmlns=\"{}\">\n"
                                   "    <releaseVersion>{}</releaseVersion>\n"
                                   "    <contextNodeMappings>\n"
                                   "        <object>Account</object>\n",
                                   "http://soap.sforce.com/2006/04/metadata", version);
    for (const std::string& field : fields) {
        text += fmt::format("        <contextAttrHydrationDetails>\n"
                            "            <objectName>Account</objectName>\n"
                            "            <queryAttribute>{}</queryAttribute>\n"
                            "        </contextAttrHydrationDetails>\n",
                            field);
    }
    return text + "    </contextNodeMappings>\n</ContextDefinition>\n";
}

// Shows that the retry of a context definition starts from the text the preparations produced, not
// from the source document.
TEST(DeployOperation, AContextDefinitionRetryStartsFromWhatThePreparationsMadeOfIt) {
    // The target runs release 60.0 and lacks Account.Gone__c; this deploy brings
    // Account.Region__c, which fails, and with it the definition.
    platform::ScratchFolder scratch;
    auto workspace = std::make_shared<testing::FolderWorkspace>(scratch);
    const auto context =
        deploy_row(kContext, "Ctx", context_document("62.0", {"Gone__c", "Industry", "Region__c"}));
    const auto field = deploy_row(MetadataType::CustomField, "Account.Region__c", "<CustomField/>",
                                  RowChange::Add);
    auto session = comparison_of({context, field}, false, workspace);
    // The body path comes from the type's source layout; placing it under the target project's
    // force-app/main/default gives the preparation the target's copy to read.
    const auto path = component_body_path(kContext.descriptor().source_layout, "Ctx");
    ASSERT_TRUE(path);
    const auto target_file = session->target_project() / "force-app/main/default" / *path;
    std::filesystem::create_directories(target_file.parent_path());
    // The target's copy is at release 60.0 and maps only Industry.
    std::ofstream(target_file) << context_document("60.0", {"Industry"});

    RecordingTarget target;
    // This answer fails every row of the first package, which is why a second deploy follows; the
    // Succeeded row below shows the retry's package went through.
    target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report = RecordingTarget::all_deployed(request);
        for (ComponentOutcomeRow& row : report.outcomes) {
            row.status = OutcomeStatus::Failed;
            row.message = "Something went wrong.";
        }
        return AppResult<SinglePackageReport>(report);
    });
    AppPorts ports = target.ports();
    // The target org knows only Account.Industry; the source also has Gone__c and Region__c.
    ports.field_catalog = [](std::string_view username, const std::set<std::string>&,
                             const CancelCheck&) -> AppResult<ObjectFieldListing> {
        ObjectFieldListing listing;
        listing.objects = {"Account"};
        listing.fields = {{"Account", "Industry"}};
        if (username == "src@example.com") {
            listing.fields.insert({{"Account", "Gone__c"}, {"Account", "Region__c"}});
        }
        return listing;
    };
    const App app(std::move(ports));
    const auto outcome = deploy(app, *session, keys_of({context, field}), DeployMode::BestEffort,
                                standard_deploy_phases(DeployMode::BestEffort));
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());

    ASSERT_EQ(target.deploys.size(), 2u);
    // Returns the context's text as sent in the given deploy, or "(not sent)" if that package left
    // it out.
    const auto sent_text = [&](std::size_t deploy) {
        for (const ComparisonRow& row : target.deploys[deploy].rows) {
            if (row.key() == context.key()) {
                return row.component->text;
            }
        }
        return std::string("(not sent)");
    };
    // The first send keeps Region__c because the field travels in the same package, drops Gone__c,
    // and rewrites the release to the target's 60.0.
    EXPECT_EQ(sent_text(0), context_document("60.0", {"Industry", "Region__c"}));
    EXPECT_EQ(sent_text(1), context_document("60.0", {"Industry"}))
        << "the target's release, and never the field it lacks";
    const auto row =
        std::ranges::find(outcome->rows, std::string("Ctx"), &ComponentOutcomeRow::name);
    ASSERT_NE(row, outcome->rows.end());
    EXPECT_EQ(row->status, OutcomeStatus::Succeeded);
    // The retry label's summary (1 of 3 kept, Gone__c and Region__c out) comes before the
    // preparation's notes (release rewrite, 2 of 3 kept), and the row ends with the retry's
    // "<Deployed.>".
    EXPECT_EQ(row->message,
              fmt::format("{}: Kept 1 of 3 field references and 1 of 1 object mappings in this "
                          "context; 2 left out: Account.Gone__c, Account.Region__c. Release "
                          "version 62.0 rewritten to the target's 60.0. Kept 2 of 3 field "
                          "references and 1 of 1 object mappings in this context; 1 left out: "
                          "Account.Gone__c. <Deployed.>",
                          kContextRetryLabel));
}

// Shows that product bundle rows go through the bundle transfer port before, and apart from, the
// metadata package.
TEST(DeployOperation, ProductBundlesAreTransferredBeforeThePackage) {
    const auto bundle = [](std::string name) {
        return deploy_row(MetadataType::ProductBundle, std::move(name), "", RowChange::Add,
                          DeployScope::Records);
    };
    // The bundles are listed out of order; the request below must still name them Bronze, Gold,
    // Silver.
    const std::vector<ComparisonRow> rows{bundle("Gold"), bundle("Bronze"), bundle("Silver"),
                                          deploy_row(MetadataType::ApexClass, "Svc", "c")};
    struct Case {
        std::string name;
        AppResult<std::vector<RecordTransferReport>> answer;
        std::optional<AppError> package_failure;
        std::vector<std::string> rows; // or the error's text
    };
    // A report's texts are joined with spaces ("<Created 3 records.>"). A reported failure with no
    // text reads "Unexpected failure", and a bundle missing from the reports is NOT_ATTEMPTED. A
    // failed transfer fails every bundle with its first text only, and a cancelled transfer ends
    // the deploy with the cancellation text. A failed package appends the bundles already written,
    // sorted by name, to its error.
    const std::vector<Case> cases{
        {"reported and unreported bundles",
         std::vector<RecordTransferReport>{{"Gold", true, {"Created", "3 records."}},
                                           {"Bronze", false, {}}},
         std::nullopt,
         {"FAILED Bronze Unexpected failure", "SUCCEEDED Gold <Created 3 records.>",
          "NOT_ATTEMPTED Silver The record transfer did not report this bundle.",
          "SUCCEEDED Svc <Deployed.>"}},
        {"a transfer without reports records nothing",
         std::vector<RecordTransferReport>{},
         std::nullopt,
         {"SUCCEEDED Svc <Deployed.>"}},
        {"a failed transfer without a text",
         std::unexpected(AppError{{}, std::nullopt, ErrorKind::Operation}),
         std::nullopt,
         {"FAILED Bronze Unexpected failure", "FAILED Gold Unexpected failure",
          "FAILED Silver Unexpected failure", "SUCCEEDED Svc <Deployed.>"}},
        {"a failed transfer's first text, sanitised",
         std::unexpected(AppError{{"token=abc", "later"}, std::nullopt, ErrorKind::Operation}),
         std::nullopt,
         {"FAILED Bronze <token=abc>", "FAILED Gold <token=abc>", "FAILED Silver <token=abc>",
          "SUCCEEDED Svc <Deployed.>"}},
        {"a cancelled transfer ends the deploy",
         std::unexpected(cancelled_error()),
         std::nullopt,
         {"Salesforce field workflow was cancelled"}},
        {"a failed package lists the bundles already written",
         std::vector<RecordTransferReport>{{"Gold", true, {"Created."}},
                                           {"Bronze", true, {"Created."}},
                                           {"Silver", false, {"Duplicate."}}},
         make_app_error(ErrorKind::Operation, "The deploy failed."),
         {"The deploy failed.\nProduct bundle rows processed before the package failed:\n"
          "Bronze: Succeeded — <Created.>\nGold: Succeeded — <Created.>\n"
          "Silver: Failed — <Duplicate.>"}},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        // Only the last case scripts the package; the lambda returns the case's error for the
        // deploy request.
        if (c.package_failure) {
            target.answers.push_back(
                [&](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
                    return std::unexpected(*c.package_failure);
                });
        }
        AppPorts ports = target.ports();
        std::vector<RecordTransferRequest> requests;
        // Records every request and returns the case's answer; the assertions below expect exactly
        // one call per deploy.
        ports.bundle_transfer = [&](const RecordTransferRequest& request, const CancelCheck&) {
            requests.push_back(request);
            return c.answer;
        };
        const App app(std::move(ports));
        auto session = comparison_of(rows);
        const auto result = deploy(app, *session, keys_of(rows), DeployMode::BestEffort);
        ASSERT_EQ(requests.size(), 1u) << c.name;
        std::vector<std::string> names;
        for (const auto& [name, text] : requests[0].bundles) {
            names.push_back(name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Bronze", "Gold", "Silver"}));
        // The transfer writes to the target org's username.
        EXPECT_EQ(requests[0].target_username, "tgt@example.com");
        // On success the outcome rows are compared; otherwise the single expected string is the
        // error's text.
        if (result) {
            EXPECT_EQ(statuses_and_names(result->rows), c.rows) << c.name;
            // The package carries the metadata rows only.
            ASSERT_EQ(target.deploys.size(), 1u);
            EXPECT_EQ(target.deploys[0].rows.size(), 1u);
        } else {
            EXPECT_EQ(std::vector<std::string>{app_error_text(result.error())}, c.rows) << c.name;
        }
    }
}

// Records written before a cancel stay in the target: the deploy sends nothing more and ends with
// what it decided, every row it did not finish failed with the transfer's cancellation text.
TEST(DeployOperation, ACancelDuringTheRecordsEndsTheDeployWithItsOutcome) {
    // One bundle row in record scope and one Apex class, so a package would follow the records.
    const std::vector<ComparisonRow> rows{
        deploy_row(MetadataType::ProductBundle, "Gold", "", RowChange::Add, DeployScope::Records),
        deploy_row(MetadataType::ApexClass, "Svc", "c")};
    // is_cancelled reports false until the transfer port flips the flag, so the cancel is first
    // seen after the records.
    struct CancelledDuringRecords final : CancelCheck {
        bool is_cancelled() const override { return flag; }
        mutable bool flag = false;
    } cancel;
    RecordingTarget target;
    AppPorts ports = target.ports();
    ports.bundle_transfer = [&](const RecordTransferRequest&, const CancelCheck&) {
        cancel.flag = true; // the user cancels while the records are written
        return AppResult<std::vector<RecordTransferReport>>(
            std::vector<RecordTransferReport>{{"Gold", false, {"cut short"}}});
    };
    const App app(std::move(ports));
    auto session = comparison_of(rows);
    // Gold fails with its own report text; Svc never travels and gets the cancellation text; no
    // package is deployed, and the details text is still filled.
    const auto outcome = deploy(app, *session, keys_of(rows), DeployMode::BestEffort, {}, cancel);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    EXPECT_EQ(statuses_and_names(outcome->rows),
              (std::vector<std::string>{"FAILED Gold <cut short>",
                                        "FAILED Svc The transfer was cancelled; a request already "
                                        "sent is still applied by the target."}));
    EXPECT_TRUE(target.deploys.empty());
    EXPECT_FALSE(outcome->sanitized_details.empty());
}

// The package step fails as cancelled only before `sf` had the package: after the records the
// deploy ends as a cancel seen right after them does, and nothing may still complete. A package
// the cancel cut off while `sf` had it comes back as an outcome that may still complete.
TEST(DeployOperation, APackageTheCancelKeptFromSfAfterTheRecordsSentNothing) {
    // Same rows as above; here the cancel is raised inside the package answer instead.
    const std::vector<ComparisonRow> rows{
        deploy_row(MetadataType::ProductBundle, "Gold", "", RowChange::Add, DeployScope::Records),
        deploy_row(MetadataType::ApexClass, "Svc", "c")};
    // false: the package answer returns cancelled_error(), so the deploy ends as a cancel seen
    // after the records, with may_still_complete false. true: a report comes back with
    // may_still_complete set, and the outcome carries the flag and the "cut off" rows.
    for (const bool with_sf : {false, true}) {
        SCOPED_TRACE(with_sf);
        struct CancelledAtThePackage final : CancelCheck {
            bool is_cancelled() const override { return flag; }
            mutable bool flag = false;
        } cancel;
        RecordingTarget target;
        target.answers.push_back(
            [&](const SinglePackageDeployRequest& request) -> AppResult<SinglePackageReport> {
                // The cancel is raised while the package is being handled, after the bundle
                // transfer has already reported Gold written.
                cancel.flag = true;
                if (!with_sf) {
                    return std::unexpected(cancelled_error());
                }
                SinglePackageReport report;
                for (const ComparisonRow& row : request.rows) {
                    report.outcomes.push_back(
                        testing::outcome_of(row, "cut off", OutcomeStatus::Failed));
                }
                report.may_still_complete = true;
                return report;
            });
        AppPorts ports = target.ports();
        ports.bundle_transfer = [](const RecordTransferRequest&, const CancelCheck&) {
            return AppResult<std::vector<RecordTransferReport>>(
                std::vector<RecordTransferReport>{{"Gold", true, {"written"}}});
        };
        const App app(std::move(ports));
        auto session = comparison_of(rows);
        const auto outcome =
            deploy(app, *session, keys_of(rows), DeployMode::BestEffort, {}, cancel);
        ASSERT_TRUE(outcome) << app_error_text(outcome.error());
        EXPECT_EQ(target.deploys.size(), 1u);
        EXPECT_EQ(outcome->may_still_complete, with_sf);
        EXPECT_EQ(
            statuses_and_names(outcome->rows),
            with_sf ? (std::vector<std::string>{"SUCCEEDED Gold <written>", "FAILED Svc <cut off>"})
                    : (std::vector<std::string>{
                          "SUCCEEDED Gold <written>",
                          "FAILED Svc The transfer was cancelled; a request already sent "
                          "is still applied by the target."}));
    }
}

// Shows that RecordingTarget's own bundle transfer fails every bundle row with a configuration
// text, and that the first recorded port call is "orgs".
TEST(DeployOperation, TheDefaultRecordTransferFailsEveryBundleRow) {
    const auto bundle =
        deploy_row(MetadataType::ProductBundle, "Gold", "", RowChange::Add, DeployScope::Records);
    RecordingTarget target;
    auto session = comparison_of({bundle});
    const auto outcome = deploy(target.app(), *session, {bundle.key()}, DeployMode::BestEffort);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    EXPECT_EQ(statuses_and_names(outcome->rows),
              (std::vector<std::string>{
                  "FAILED Gold <Revenue Cloud records are not available in this configuration.>"}));
    // Records are written only after the reviewed orgs were checked.
    EXPECT_EQ(target.calls.front(), "orgs");
}

TEST(DeployOperation, TheDefaultModelTransferFailsTheModelAfterItsDefinitionDeployed) {
    // The definition holds one active version V1; it is packed into the model row's document.
    data::ConstraintModelDocument document;
    document.definition =
        "<ExpressionSetDefinition xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
        "    <label>Pricing</label>\n"
        "    <versions>\n        <fullName>V1</fullName>\n        <status>Active</status>\n"
        "    </versions>\n</ExpressionSetDefinition>\n";
    auto model = deploy_row(MetadataType::ConstraintModel, "Pricing",
                            data::write_constraint_model_document(document), RowChange::Add,
                            DeployScope::Records);
    // Gives the component a path under the source project's constraintModels folder.
    model.component.modify([](ComponentDocument& d) {
        d.path = "/ws/source/force-app/main/default/constraintModels/Pricing.xml";
    });
    RecordingTarget target;
    AppPorts ports = target.ports();
    // The org lists no expression set versions for the model.
    ports.expression_set_version_listing =
        [](std::string_view, std::string_view,
           const CancelCheck&) -> AppResult<std::vector<ExpressionSetVersionRow>> {
        return std::vector<ExpressionSetVersionRow>{};
    };
    const App app(std::move(ports));
    auto session = comparison_of({model});
    const auto outcome = deploy(app, *session, {model.key()}, DeployMode::BestEffort);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    // The definition travelled in the package for the model; its line is the model's.
    ASSERT_EQ(target.deploys.size(), 1u);
    ASSERT_EQ(target.deploys[0].rows.size(), 1u);
    ASSERT_EQ(outcome->rows.size(), 1u);
    const ComponentOutcomeRow& row = outcome->rows[0];
    EXPECT_EQ(row.metadata_type, MetadataType::ConstraintModel);
    EXPECT_EQ(row.name, "Pricing");
    EXPECT_EQ(row.status, OutcomeStatus::Failed);
    // The model fails with the default transfer's configuration text, after its definition was
    // sent.
    EXPECT_NE(row.message.find("Revenue Cloud records are not available in this configuration."),
              std::string::npos)
        << row.message;
}

// Shows that the details text is built for a successful single-row deploy: it begins with "<" and
// names the row.
TEST(DeployOperation, TheDetailsTextListsEveryRowThroughTheSanitiser) {
    RecordingTarget target;
    const auto row = deploy_row(MetadataType::ApexClass, "Svc", "class Svc {}");
    auto session = comparison_of({row});
    const auto outcome = deploy(target.app(), *session, {row.key()}, DeployMode::BestEffort);
    ASSERT_TRUE(outcome) << app_error_text(outcome.error());
    EXPECT_TRUE(outcome->sanitized_details.starts_with("<")) << outcome->sanitized_details;
    EXPECT_NE(outcome->sanitized_details.find("Svc"), std::string::npos);
}

} // namespace
} // namespace wrenfold
