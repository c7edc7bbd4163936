/*
 * Drives deploy_metadata_package and fan_out_merged_layouts through the Step fixture. Step bundles
 * every input of the step with a RecordingTarget whose ports record each call and answer from what
 * a test loads into them. A test fills the Step's fields and calls run with a deploy mode. It then
 * checks the error or the PackageStepResult, the requests and commits the target received, and the
 * order of port calls in target.calls. The cases cover refusal before any call, preparation
 * failures under each mode, delivery to an org and to git, the permission transfer inside or after
 * the package, and cancellation.
 */
#include "app/deploy/package_step.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::RecordingTarget;

// Builds a Layout document with one layoutItems entry per comma-separated name, in the given
// order: "Name,A" gives Name then A. An empty string gives a layout with no items.
std::string package_step_layout(std::string_view fields) {
    std::string text = "<Layout xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                       "    <layoutSections>\n"
                       "        <layoutColumns>\n";
    std::string_view rest = fields;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        text += "            <layoutItems><field>" + std::string(rest.substr(0, comma)) +
                "</field></layoutItems>\n";
        // When no comma is left, the last name was the whole rest, so the view is emptied to end
        // the loop; otherwise the view moves past the comma.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return text + "        </layoutColumns>\n    </layoutSections>\n</Layout>\n";
}

// An element row: its key joins the layout name and one field as layout::field:name. Its document
// is the source layout holding all of Name, A, B and C, which is what merging the three elements
// into a target holding only Name should produce.
ComparisonRow package_step_element_row(std::string layout_name, std::string field,
                                       RowChange change) {
    return deploy_row(MetadataType::Layout, layout_name + "::field:" + field,
                      package_step_layout("Name,A,B,C"), change);
}

// A changed custom field row; the tests also build NoChange rows with it for permission-only
// subjects.
ComparisonRow field_row(std::string name, RowChange change = RowChange::Update) {
    return deploy_row(MetadataType::CustomField, std::move(name), "<CustomField/>", change);
}

// One call's inputs plus the recording target. The defaults are an org-to-org comparison,
// FlsMode::None, no containers and no tests. comparison is a shared pointer, so an arrange step
// can edit the session, such as its target user name, before run.
struct Step {
    RecordingTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();
    std::vector<ComparisonRow> permission_rows;
    std::vector<ComparisonRow> package_rows;
    std::vector<PermissionSubject> unchanged;
    FlsMode fls = FlsMode::None;
    SelectedContainers containers;
    SelectedTests tests;
    testing::CountingCancel cancel;

    // Hands the fields over as they stand; each test reads the target afterwards to see what was
    // sent.
    AppResult<PackageStepResult> run(DeployMode mode) {
        return deploy_metadata_package(target.app(), *comparison, permission_rows, package_rows,
                                       unchanged, fls, containers, mode, tests, cancel);
    }
};

// One line per outcome, "name STATUS message", so a single assertion checks the order, status and
// message of every row.
std::vector<std::string> lines_of(const std::vector<ComponentOutcomeRow>& rows) {
    std::vector<std::string> lines;
    for (const ComponentOutcomeRow& row : rows) {
        lines.push_back(
            fmt::format("{} {} {}", row.name, outcome_status_word(row.status), row.message));
    }
    return lines;
}

// Under either mode that must succeed whole, a preparation failure ends the step with an Operation
// error before delivery. The target is asked only for its orgs and its layouts, never to deploy.
// This target holds no layout named Account-Gone.
TEST(MetadataPackageStep, PreparationFailuresStopAnOrgDeployThatMustSucceedWhole) {
    for (const DeployMode mode : {DeployMode::ValidateOnly, DeployMode::AllOrNothing}) {
        Step step;
        step.package_rows = {package_step_element_row("Account-Gone", "A", RowChange::Add),
                             deploy_row(MetadataType::ApexClass, "Worker")};
        const auto result = step.run(mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Operation);
        // Texts the step passes through the app come back in angle brackets in this fixture; a
        // port's own error text, as in the refused case further down, does not.
        EXPECT_EQ(app_error_text(result.error()),
                  "<The package was not deployed: Layout 'Account-Gone' is no longer present in "
                  "the target and could not be updated.>");
        EXPECT_EQ(step.target.calls, (std::vector<std::string>{"orgs", "layouts"}));
    }
    // The same tracking field failure stops it at the second rule.
    Step tracking;
    // A tracking-only row for a field the target lacks also fails preparation, and the message
    // names the field and its tracking toggles.
    tracking.package_rows = {deploy_row(MetadataType::CustomField, "Account.Gone__c", "x",
                                        RowChange::Update, DeployScope::TrackingOnly)};
    EXPECT_EQ(app_error_text(tracking.run(DeployMode::AllOrNothing).error()),
              "<The package was not deployed: Field 'Account.Gone__c' is no longer present in the "
              "target; its tracking toggles were not deployed.>");
    EXPECT_TRUE(tracking.target.deploys.empty());
}

// Under Best Effort the failed layout stays an outcome and the rest is delivered. The three
// Account-Main element rows merge into one layout row whose text adds A, B and C to the target's
// Name, and Worker goes alongside it.
TEST(MetadataPackageStep, BestEffortDeploysTheRestAndFansMergedLayoutsOut) {
    Step step;
    step.target.layouts = {{"Account-Main", package_step_layout("Name")}};
    step.package_rows = {package_step_element_row("Account-Main", "A", RowChange::Add),
                         package_step_element_row("Account-Gone", "A", RowChange::Add),
                         deploy_row(MetadataType::ApexClass, "Worker"),
                         package_step_element_row("Account-Main", "B", RowChange::Update),
                         package_step_element_row("Account-Main", "C", RowChange::Add)};
    const auto result = step.run(DeployMode::BestEffort);
    ASSERT_TRUE(result) << app_error_text(result.error());
    ASSERT_EQ(step.target.deploys.size(), 1u);
    const SinglePackageDeployRequest& request = step.target.deploys[0];
    std::vector<std::string> sent;
    for (const ComparisonRow& row : request.rows) {
        sent.push_back(row.name());
    }
    // Only two rows travel: the merged layout stands for its three element rows, and Account-Gone
    // never leaves preparation.
    EXPECT_EQ(sent, (std::vector<std::string>{"Account-Main", "Worker"}));
    EXPECT_EQ(request.rows[0].component->text, package_step_layout("Name,A,B,C"));
    EXPECT_EQ(request.fls_mode, FlsMode::None);
    EXPECT_EQ(request.mode, DeployMode::BestEffort);
    // The user name and the API version are the fixture comparison's own.
    EXPECT_EQ(request.target_username, "tgt@example.com");
    EXPECT_EQ(request.api_version, "62.0");

    const PackageStepOutcome& outcome = result->outcome;
    // Delivered outcomes come first, with the merged layout fanned out into its element rows in
    // their selected order; the preparation failure is appended after them.
    EXPECT_EQ(lines_of(outcome.rows),
              (std::vector<std::string>{
                  "Account-Main::field:A SUCCEEDED <Deployed.>",
                  "Account-Main::field:B SUCCEEDED <Deployed.>",
                  "Account-Main::field:C SUCCEEDED <Deployed.>", "Worker SUCCEEDED <Deployed.>",
                  "Account-Gone::field:A FAILED <Layout 'Account-Gone' is no longer present in "
                  "the target and could not be updated.>"}));
    EXPECT_EQ(outcome.rows[1].operation, OutcomeOperation::Update); // each element its own change
    EXPECT_TRUE(outcome.package_deployed);
    EXPECT_EQ(outcome.deploy_mode, DeployMode::BestEffort);
    // Counts the two rows the target received, not the five that were selected.
    EXPECT_EQ(outcome.deployed_by_target, 2u);
    EXPECT_FALSE(outcome.quick_deploy_offer.has_value());
    EXPECT_TRUE(outcome.leading_notes.empty());
    // The prepared package keeps what was sent, so a retry resends the merged layout rather than
    // its three element rows.
    EXPECT_EQ(result->prepared.rows.size(), 2u);
    EXPECT_EQ(result->prepared.merged_layouts.size(), 1u);
}

// ValidateOnly to an org carries the permission transfer inside the single deploy request. The
// field definitions and the Apex class subject are taken from the permission rows.
TEST(MetadataPackageStep, ValidationCarriesPermissionsInsideAndTheQuickDeployOffer) {
    Step step;
    step.fls = FlsMode::Additive;
    step.containers = std::set<ContainerChoice>{{PermissionContainerKind::Profile, "Admin"}};
    step.tests = std::vector<std::string>{"WorkerTest"};
    step.package_rows = {field_row("Account.Score__c"),
                         deploy_row(MetadataType::ApexClass, "Worker")};
    step.permission_rows = step.package_rows;
    // The answer adds a test failure summary, a quick deploy offer, test counts whose failed count
    // is 1, and two permission outcomes listed with Zed first.
    step.target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report = RecordingTarget::all_deployed(request);
        report.test_failure_summary = "1 test failed";
        report.quick_deploy_offer = QuickDeployCandidate{"0Af1", "tgt"};
        report.test_counts = TestsSummary{3, 1};
        PermissionOutcomeRow later;
        later.container_api_name = "Zed";
        later.message = "Updated.";
        PermissionOutcomeRow earlier;
        earlier.container_api_name = "alpha";
        report.permission_outcomes = {later, earlier};
        return report;
    });
    const auto result = step.run(DeployMode::ValidateOnly);
    ASSERT_TRUE(result) << app_error_text(result.error());
    const SinglePackageDeployRequest& request = step.target.deploys.at(0);
    EXPECT_EQ(request.fls_mode, FlsMode::Additive);
    EXPECT_EQ(request.containers, step.containers);
    EXPECT_EQ(request.tests, step.tests);
    EXPECT_EQ(request.mode, DeployMode::ValidateOnly);
    EXPECT_EQ(request.permission_edits.fields.size(), 1u);
    EXPECT_EQ(request.permission_edits.subjects,
              std::set<PermissionSubject>{PermissionSubject::apex_class("Worker")});
    const PackageStepOutcome& outcome = result->outcome;
    EXPECT_TRUE(outcome.leading_notes.empty()); // the summary is not carried
    ASSERT_TRUE(outcome.quick_deploy_offer.has_value());
    EXPECT_EQ(outcome.quick_deploy_offer->validated_job_id, "0Af1");
    EXPECT_EQ(outcome.tests_summary->failed, 1u);
    EXPECT_EQ(outcome.deploy_mode, DeployMode::ValidateOnly);
    // Permission outcomes come back reordered, alpha before Zed, which plain byte order would not
    // give. Their messages go through the app like the other texts.
    ASSERT_EQ(outcome.permission_results.size(), 2u);
    EXPECT_EQ(outcome.permission_results[0].container_api_name, "alpha");
    EXPECT_EQ(outcome.permission_results[1].message, "<Updated.>");
    // There is no layouts call, since no row is a layout element, and no synchronisation call,
    // since the permissions travelled inside the deploy.
    EXPECT_EQ(step.target.calls, (std::vector<std::string>{"orgs", "deploy"}));
    EXPECT_EQ(step.cancel.asked(), 2u); // the re-check's two questions, none before delivery
}

// Best Effort deploys the package first and synchronises permissions after it. The synchronisation
// covers the subjects that need no deploy and those the package actually delivered.
TEST(MetadataPackageStep, BestEffortSynchronisesUnchangedAndDeployedSubjectsAfterThePackage) {
    Step step;
    step.fls = FlsMode::All;
    step.containers = std::set<ContainerChoice>{{PermissionContainerKind::Profile, "Admin"}};
    step.package_rows = {field_row("Account.Score__c"), field_row("Account.Failed__c"),
                         deploy_row(MetadataType::CustomField, "Account.Gone__c", "x",
                                    RowChange::Update, DeployScope::TrackingOnly)};
    step.permission_rows = step.package_rows;
    // Same__c is unchanged and travels only as a permission subject, so it needs a permission row
    // as well as its entry in unchanged.
    step.permission_rows.push_back(field_row("Account.Same__c", RowChange::NoChange));
    step.unchanged = {PermissionSubject::field("Account", "Same__c")};
    step.target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report = RecordingTarget::all_deployed(request);
        // Fails the second delivered row, Account.Failed__c; the tracking-only row was dropped in
        // preparation, so it is not among the outcomes.
        report.outcomes[1].status = OutcomeStatus::Failed;
        report.test_failure_summary = "1 test failed";
        report.quick_deploy_offer = QuickDeployCandidate{"0Af1", "tgt"};
        return report;
    });
    // The synchronisation fails with an Operation error, which becomes a leading note instead of
    // ending the step.
    step.target.synchronization_failure = make_app_error(ErrorKind::Operation, "sync broke");
    const auto result = step.run(DeployMode::BestEffort);
    ASSERT_TRUE(result) << app_error_text(result.error());
    ASSERT_EQ(step.target.synchronizations.size(), 1u);
    std::vector<std::string> fields;
    for (const auto& [key, definition] : step.target.synchronizations[0].edits.fields) {
        fields.push_back(key.field_api_name);
    }
    // The unchanged field and the deployed one; not the failed one, nor the one whose
    // preparation failed.
    EXPECT_EQ(fields, (std::vector<std::string>{"Same__c", "Score__c"}));
    const PackageStepOutcome& outcome = result->outcome;
    // Best Effort carries the test failure summary as a note, unlike the validation case, followed
    // by the transfer failure.
    EXPECT_EQ(
        outcome.leading_notes,
        (std::vector<std::string>{"<1 test failed>", "<Permission transfer failed: sync broke>"}));
    EXPECT_EQ(outcome.permission_results.size(), 2u);
    // Best Effort drops the quick deploy offer that the report made.
    EXPECT_FALSE(outcome.quick_deploy_offer.has_value());
}

// The package is in the target when the synchronisation after it is cancelled: the step still
// ends with the package's outcome, and what was not tried is NOT_ATTEMPTED, without a failure
// note.
TEST(MetadataPackageStep, ACancelledSynchronisationStillEndsWithWhatThePackageDid) {
    Step step;
    step.fls = FlsMode::All;
    step.containers = std::set<ContainerChoice>{{PermissionContainerKind::Profile, "Admin"}};
    step.package_rows = {deploy_row(MetadataType::ApexClass, "Worker")};
    step.permission_rows = step.package_rows;
    // The package itself succeeds; only the port call after it reports a cancellation.
    step.target.synchronization_failure = make_app_error(ErrorKind::Cancelled, "stopped");
    const auto result = step.run(DeployMode::BestEffort);
    ASSERT_TRUE(result) << app_error_text(result.error());
    const PackageStepOutcome& outcome = result->outcome;
    EXPECT_EQ(lines_of(outcome.rows), std::vector<std::string>{"Worker SUCCEEDED <Deployed.>"});
    EXPECT_TRUE(outcome.package_deployed);
    EXPECT_TRUE(outcome.leading_notes.empty());
    ASSERT_EQ(outcome.permission_results.size(), 1u);
    EXPECT_EQ(outcome.permission_results[0].status, PermissionOutcomeStatus::NotAttempted);
    EXPECT_EQ(outcome.permission_results[0].message,
              "<Not attempted because permission deployment was cancelled before this batch "
              "started.>");
}

// A git target takes one commit carrying the rows and the merged permission documents.
// AllOrNothing does not abort it: the failed layout stays an outcome, and the recorded mode
// becomes BestEffort.
TEST(MetadataPackageStep, AGitTargetCommitsWithTheMergedPermissionsAndOneNote) {
    Step step;
    step.comparison = testing::org_to_repository_comparison();
    step.fls = FlsMode::Additive;
    step.containers = std::set<ContainerChoice>{{PermissionContainerKind::Profile, "Admin"}};
    step.package_rows = {deploy_row(MetadataType::ApexClass, "Worker"),
                         package_step_element_row("Account-Gone", "A", RowChange::Add)};
    step.permission_rows = step.package_rows;
    const auto result = step.run(DeployMode::AllOrNothing); // never aborts for git
    ASSERT_TRUE(result) << app_error_text(result.error());
    // The permission documents are retrieved and merged after the layouts and before the commit,
    // so the commit can carry them.
    EXPECT_EQ(step.target.calls,
              (std::vector<std::string>{"orgs", "layouts", "permission retrieval",
                                        "permission merge", "commit"}));
    const GitDeployRequest& commit = step.target.commits.at(0);
    EXPECT_EQ(commit.target, step.comparison->target.as_git());
    EXPECT_EQ(commit.source_label, "src");
    // "merged" is the recording target's merge answer, keyed by the one selected container.
    EXPECT_EQ(commit.permission_documents,
              (PermissionDocuments{{{PermissionContainerKind::Profile, "Admin"}, "merged"}}));
    // Only Worker is committed; the layout whose preparation failed is not.
    ASSERT_EQ(commit.rows.size(), 1u);
    const PackageStepOutcome& outcome = result->outcome;
    // abc1234 is the recording target's commit answer; the note names the comparison's target
    // label.
    EXPECT_EQ(outcome.leading_notes,
              std::vector<std::string>{"<Committed to " + session_target_label(*step.comparison) +
                                       " as abc1234.>"});
    EXPECT_EQ(lines_of(outcome.rows),
              (std::vector<std::string>{"Worker SUCCEEDED <Committed.>",
                                        "Account-Gone::field:A FAILED <Layout 'Account-Gone' is "
                                        "no longer present in the target and could not be "
                                        "updated.>"}));
    EXPECT_TRUE(outcome.package_deployed);
    EXPECT_EQ(outcome.deploy_mode, DeployMode::BestEffort);
    // A git delivery records no per-target count and no permission outcomes.
    EXPECT_FALSE(outcome.deployed_by_target.has_value());
    EXPECT_TRUE(outcome.permission_results.empty());

    // Without a transfer no permission port is asked and no document travels.
    Step plain;
    plain.comparison = testing::org_to_repository_comparison();
    plain.package_rows = {deploy_row(MetadataType::ApexClass, "Worker")};
    plain.permission_rows = plain.package_rows;
    plain.containers = step.containers;
    ASSERT_TRUE(plain.run(DeployMode::BestEffort));
    EXPECT_EQ(plain.target.calls, (std::vector<std::string>{"orgs", "commit"}));
    EXPECT_TRUE(plain.target.commits.at(0).permission_documents.empty());
}

// With no selected rows, the step still makes one deploy call with an empty request and marks the
// package as deployed.
TEST(MetadataPackageStep, AnEmptyPackageIsStillDelivered) {
    Step step;
    const auto result = step.run(DeployMode::AllOrNothing);
    ASSERT_TRUE(result);
    EXPECT_EQ(step.target.calls, (std::vector<std::string>{"orgs", "deploy"}));
    EXPECT_TRUE(step.target.deploys.at(0).rows.empty());
    EXPECT_TRUE(result->outcome.package_deployed);
}

// Every case is refused with a Validation error before any port is asked, so target.calls stays
// empty.
TEST(MetadataPackageStep, SelectionsThePackageCannotCarryAreRefusedFirst) {
    struct Case {
        std::string_view label;
        std::function<void(Step&)> arrange;
        std::string_view text;
    };
    const Case cases[] = {
        {"blank target user", [](Step& s) { s.comparison->target_username = "  "; },
         "The target org's user name was not captured by the comparison, so nothing can be "
         "deployed to it. Run Compare Fields again."},
        {"key twice",
         [](Step& s) {
             // Two rows with the same type and name are the same key selected twice.
             s.package_rows = {deploy_row(MetadataType::ApexClass, "Worker"),
                               deploy_row(MetadataType::ApexClass, "Worker")};
         },
         "ApexClass Worker is selected twice for this deploy; select it once and deploy again."},
        {"whole layout and its elements",
         [](Step& s) {
             s.package_rows = {package_step_element_row("Account-Main", "A", RowChange::Add),
                               deploy_row(MetadataType::Layout, "Account-Main")};
         },
         "Layout Account-Main is selected both whole and by single elements; select one or the "
         "other and deploy again."},
        {"subject twice",
         [](Step& s) {
             s.fls = FlsMode::All;
             s.permission_rows = {deploy_row(MetadataType::ApexClass, "Worker"),
                                  deploy_row(MetadataType::ApexClass, "Worker")};
         },
         "The permissions of Worker are selected twice for this deploy; select them once and "
         "deploy again."},
        {"unchanged field without its row",
         [](Step& s) {
             s.fls = FlsMode::All;
             // Lost__c is named as unchanged but has no permission row, so nothing supplies its
             // source definition.
             s.unchanged = {PermissionSubject::field("Account", "Lost__c")};
         },
         "The field Account.Lost__c has no source definition in this comparison, so its "
         "permissions cannot be transferred. Run Compare Fields again."},
    };
    // Each case runs on a fresh Step in BestEffort, the mode that would otherwise keep failures as
    // outcomes, so the refusal must come from the checks.
    for (const Case& c : cases) {
        Step step;
        c.arrange(step);
        const auto result = step.run(DeployMode::BestEffort);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().kind, ErrorKind::Validation) << c.label;
        EXPECT_EQ(app_error_text(result.error()), c.text) << c.label;
        EXPECT_TRUE(step.target.calls.empty()) << c.label;
    }
}

// Errors raised after the checks end the step and are returned as they are.
TEST(MetadataPackageStep, TheRecheckAndThePortsEndTheStepWithTheirErrors) {
    Step moved;
    // Changing the second recorded org's id makes the re-check see a different org from the one
    // reviewed. That is refused as a Validation error before any deploy.
    moved.target.orgs[1].org_id = "00D000000000009AAA";
    EXPECT_EQ(moved.run(DeployMode::BestEffort).error().kind, ErrorKind::Validation);
    EXPECT_TRUE(moved.target.deploys.empty());

    Step refused;
    refused.package_rows = {deploy_row(MetadataType::ApexClass, "Worker")};
    // The deploy port's own error text reaches the caller unchanged.
    refused.target.answers.push_back(
        [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
            return std::unexpected(make_app_error(ErrorKind::Operation, "project failed"));
        });
    EXPECT_EQ(app_error_text(refused.run(DeployMode::BestEffort).error()), "project failed");

    Step git;
    git.comparison = testing::org_to_repository_comparison();
    // A failed commit ends a git deploy in the same way.
    git.target.commit_failure = make_app_error(ErrorKind::Operation, "push refused");
    EXPECT_EQ(app_error_text(git.run(DeployMode::BestEffort).error()), "push refused");
}

// Only the outcome under the merged key is replaced: one row per element in map order, each with
// its own change as its operation, carrying the layout's message and status. The other outcome
// follows unchanged.
TEST(FanOutMergedLayouts, ReplacesOnlyTheMergedLayoutsOutcomes) {
    const ComponentKey merged{MetadataType::Layout, "Account-Main"};
    const MergedLayoutMap map = {
        {merged,
         {{{MetadataType::Layout, "Account-Main::field:A"}, RowChange::Add},
          {{MetadataType::Layout, "Account-Main::relatedList:R"}, RowChange::Update}}}};
    std::vector<ComponentOutcomeRow> outcomes = {{"Account-Main", MetadataType::Layout, "Bad",
                                                  OutcomeOperation::Update, OutcomeStatus::Failed},
                                                 {"Account-Other", MetadataType::Layout, "Ok",
                                                  OutcomeOperation::Update,
                                                  OutcomeStatus::Succeeded}};
    EXPECT_EQ(
        fan_out_merged_layouts(outcomes, map),
        (std::vector<ComponentOutcomeRow>{{"Account-Main::field:A", MetadataType::Layout, "Bad",
                                           OutcomeOperation::Add, OutcomeStatus::Failed},
                                          {"Account-Main::relatedList:R", MetadataType::Layout,
                                           "Bad", OutcomeOperation::Update, OutcomeStatus::Failed},
                                          outcomes[1]}));
}

} // namespace
} // namespace wrenfold
