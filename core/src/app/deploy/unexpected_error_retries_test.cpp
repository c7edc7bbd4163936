/*
 * Tests the two retry passes through a Passes fixture. The fixture holds a recording fake target,
 * an org comparison, the prepared package, the package's outcome, the pre-retry failure messages
 * and a counting cancel check. Tests add rows with add, queue answers on the target, run first and
 * then alone, and check which rows each recorded deploy carried and how the outcome rows were
 * rewritten. In the expected messages, the answer's text appears in angle brackets, the mark the
 * fixture's app leaves on sanitized text, followed by the pass's sentence.
 */
#include "app/deploy/unexpected_error_retries.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::outcome_of;
using testing::RecordingTarget;

// The generic text followed by more words, so a message only has to hold the text for the row to
// be chosen.
constexpr std::string_view kGeneric = "An unexpected error occurred. Please include this ErrorId";

struct Passes {
    RecordingTarget target;
    // An org comparison, so the org part of the passes' guard holds unless a test swaps it.
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();
    PreparedPackage package;
    PackageStepOutcome outcome;
    FailureMessages messages;
    testing::CountingCancel cancel;

    // Set because the passes skip any outcome whose package did not deploy.
    Passes() { outcome.package_deployed = true; }

    // Appends one row to the package rows, the outcome rows and the messages at matching
    // positions, so outcome.rows[i] belongs to package.rows[i] when only add is used.
    void add(ComparisonRow row, std::string message, OutcomeStatus status = OutcomeStatus::Failed) {
        outcome.rows.push_back(outcome_of(row, message, status));
        messages[row.key()] = std::move(message);
        package.rows.push_back(std::move(row));
    }

    // Defaults to BestEffort, the only mode these tests expect the passes to run in.
    std::size_t first(DeployMode mode = DeployMode::BestEffort) {
        return retry_without_failed_components(target.app(), *comparison, package, outcome, mode,
                                               messages, cancel);
    }
    // Takes the together pass's count, as the deploy operation passes it on.
    void alone(std::size_t sent, DeployMode mode = DeployMode::BestEffort) {
        retry_rows_alone(target.app(), *comparison, package, outcome, mode, sent, cancel);
    }

    // Names of the rows in the given recorded deploy. Deploy 0 is the together pass's package.
    std::vector<std::string> sent_names(std::size_t deploy) const {
        std::vector<std::string> names;
        for (const ComparisonRow& row : target.deploys.at(deploy).rows) {
            names.push_back(row.name());
        }
        return names;
    }
};

// A report in which every row fails again with `message`.
std::function<AppResult<SinglePackageReport>(const SinglePackageDeployRequest&)>
failing_again(std::string message) {
    // Every row sent comes back failed with `message`. With the generic text, the rows still fail
    // that way, which gives the rows-alone pass something to do.
    return [message](const SinglePackageDeployRequest& request) {
        SinglePackageReport report;
        report.package_deployed = true;
        for (const ComparisonRow& row : request.rows) {
            report.outcomes.push_back(outcome_of(row, message, OutcomeStatus::Failed));
        }
        return report;
    };
}

// A and B fail generically, Specific fails for a named reason and Fine succeeded, so only A and B
// should be sent, in package order.
TEST(RetryWithoutFailedComponents, SendsTheGenericFailuresTogetherAndRewritesTheirLines) {
    Passes passes;
    passes.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ApexClass, "Specific"), "Variable does not exist: x");
    passes.add(deploy_row(MetadataType::ApexClass, "Fine"), "Deployed.", OutcomeStatus::Succeeded);
    passes.add(deploy_row(MetadataType::ApexPage, "B", "", RowChange::Add), std::string(kGeneric));
    // Distinct texts per row show which outcome lands on which line.
    passes.target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report;
        report.package_deployed = true;
        report.outcomes = {outcome_of(request.rows[0], "Deployed"),
                           outcome_of(request.rows[1], "Deployed!")};
        return report;
    });
    // The count is the two generic rows, not the four in the package.
    EXPECT_EQ(passes.first(), 2u);
    EXPECT_EQ(passes.sent_names(0), (std::vector<std::string>{"A", "B"}));
    const SinglePackageDeployRequest& request = passes.target.deploys[0];
    EXPECT_EQ(request.mode, DeployMode::BestEffort);
    // The retry request has BestEffort mode, FlsMode::None and no tests.
    EXPECT_EQ(request.fls_mode, FlsMode::None);
    EXPECT_FALSE(request.tests.has_value());
    EXPECT_EQ(passes.outcome.rows[0].message,
              "<Deployed>. Retried without the components the target gave a specific reason "
              "for, after Salesforce unexpected error.");
    EXPECT_EQ(passes.outcome.rows[0].status, OutcomeStatus::Succeeded);
    // A row that failed for a specific reason keeps its message untouched.
    EXPECT_EQ(passes.outcome.rows[1].message, "Variable does not exist: x");
    EXPECT_EQ(passes.outcome.rows[3].message,
              "<Deployed!>. Retried without the components the target gave a specific reason "
              "for, after Salesforce unexpected error.");
    // The fresh row carries B's Add change as its operation.
    EXPECT_EQ(passes.outcome.rows[3].operation, OutcomeOperation::Add);

    // Two were sent: the rows-alone pass may run, but nothing fails generically any more.
    passes.alone(2);
    // Still only the together deploy: A and B now succeed, so no row is left to send alone.
    EXPECT_EQ(passes.target.deploys.size(), 1u);
}

// Each variant breaks one part of the guard: two other modes, a repository target, and a package
// that did not deploy. The rows-alone pass then runs with its setting on and must still send
// nothing.
TEST(RetryWithoutFailedComponents, NeverRunsOutsideABestEffortOrgDeployThatRan) {
    for (int variant = 0; variant < 4; ++variant) {
        Passes passes;
        passes.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
        passes.add(deploy_row(MetadataType::ApexClass, "B"), std::string(kGeneric));
        DeployMode mode = DeployMode::BestEffort;
        if (variant == 0) {
            mode = DeployMode::AllOrNothing;
        } else if (variant == 1) {
            mode = DeployMode::ValidateOnly;
        } else if (variant == 2) {
            passes.comparison = testing::org_to_repository_comparison();
        } else {
            passes.outcome.package_deployed = false;
        }
        EXPECT_EQ(passes.first(mode), 0u) << variant;
        // Turned on so that only the guard can be what keeps the rows-alone pass from deploying.
        passes.comparison->retry_unexpected_errors_alone = true;
        passes.alone(2, mode);
        EXPECT_TRUE(passes.target.deploys.empty()) << variant;
    }
}

// Every row holds generic-looking text but is excluded: permissions-only scope, records scope, no
// change, not deployable, and a lowercase message.
TEST(RetryWithoutFailedComponents, OnlyChangedDeployableMetadataRowsAreRetried) {
    Passes passes;
    passes.add(deploy_row(MetadataType::ApexClass, "Permissions", "", RowChange::Update,
                          DeployScope::PermissionsOnly),
               std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ConstraintModel, "Records", "", RowChange::Update,
                          DeployScope::Records),
               std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ApexClass, "Same", "", RowChange::NoChange),
               std::string(kGeneric));
    ComparisonRow blocked = deploy_row(MetadataType::ApexClass, "Blocked");
    blocked.deployable = false;
    passes.add(blocked, std::string(kGeneric));
    // The message must hold the text as written: letter case counts.
    passes.add(deploy_row(MetadataType::ApexClass, "Lower"), "an unexpected error occurred.");
    EXPECT_EQ(passes.first(), 0u);
    EXPECT_TRUE(passes.target.deploys.empty());
}

// A deploy error and a report whose package did not deploy both count the rows sent, yet leave
// every outcome row as it was.
TEST(RetryWithoutFailedComponents, AFailedRetryChangesNothingButCountsTheRowsSent) {
    Passes passes;
    passes.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ApexClass, "B"), std::string(kGeneric));
    passes.target.answers.push_back(
        [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
            return std::unexpected(make_app_error(ErrorKind::Operation, "deploy failed"));
        });
    const auto before = passes.outcome.rows;
    EXPECT_EQ(passes.first(), 2u);
    EXPECT_EQ(passes.outcome.rows, before);

    passes.target.answers.push_back([](const SinglePackageDeployRequest& request) {
        // Every row is answered as deployed, but the package is marked undeployed, so none of the
        // outcomes may be taken.
        SinglePackageReport report = RecordingTarget::all_deployed(request);
        report.package_deployed = false;
        return report;
    });
    EXPECT_EQ(passes.first(), 2u);
    EXPECT_EQ(passes.outcome.rows, before);
}

// The together pass fails both rows again. With the setting off, each message ends with the
// together sentence followed by the hint.
TEST(RetryRowsAlone, TheSettingOffAddsTheHintAndDeploysNothing) {
    Passes passes;
    passes.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ApexClass, "B"), std::string(kGeneric));
    passes.target.answers.push_back(failing_again(std::string(kGeneric)));
    EXPECT_EQ(passes.first(), 2u);
    passes.alone(2);
    // The hint path sends nothing beyond the together deploy.
    EXPECT_EQ(passes.target.deploys.size(), 1u);
    for (const ComponentOutcomeRow& row : passes.outcome.rows) {
        EXPECT_TRUE(row.message.ends_with(
            "unexpected error. Turn on Retry rows alone after a Salesforce unexpected error in "
            "the Tarnwick settings and compare again to send such a row on its own."))
            << row.message;
    }
}

// With the setting on, there are three deploys: one together, then A alone, then B alone. Each
// alone deploy succeeds, and the expected message shows only the alone sentence after the
// sanitized text.
TEST(RetryRowsAlone, TheSettingOnSendsEachRowOnItsOwn) {
    Passes passes;
    passes.comparison->retry_unexpected_errors_alone = true;
    passes.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
    passes.add(deploy_row(MetadataType::ApexClass, "B"), std::string(kGeneric));
    passes.target.answers.push_back(failing_again(std::string(kGeneric)));
    EXPECT_EQ(passes.first(), 2u);
    passes.alone(2);
    ASSERT_EQ(passes.target.deploys.size(), 3u);
    EXPECT_EQ(passes.sent_names(1), std::vector<std::string>{"A"});
    EXPECT_EQ(passes.sent_names(2), std::vector<std::string>{"B"});
    for (const ComponentOutcomeRow& row : passes.outcome.rows) {
        EXPECT_EQ(row.message, "<Deployed.>. Retried alone, after Salesforce unexpected error.");
        EXPECT_EQ(row.status, OutcomeStatus::Succeeded);
    }

    // One row sent together: the rows-alone pass does nothing, whatever the setting.
    Passes single;
    single.comparison->retry_unexpected_errors_alone = true;
    single.add(deploy_row(MetadataType::ApexClass, "A"), std::string(kGeneric));
    single.target.answers.push_back(failing_again(std::string(kGeneric)));
    EXPECT_EQ(single.first(), 1u);
    single.alone(1);
    EXPECT_EQ(single.target.deploys.size(), 1u);
}

TEST(RetryRowsAlone, ACancellationStopsThePassBetweenRows) {
    Passes passes;
    passes.comparison->retry_unexpected_errors_alone = true;
    // Three generic rows, so that a cancel can stop the pass in the middle.
    for (const char* name : {"A", "B", "C"}) {
        passes.add(deploy_row(MetadataType::ApexClass, name), std::string(kGeneric));
    }
    passes.target.answers.push_back(failing_again(std::string(kGeneric)));
    EXPECT_EQ(passes.first(), 3u);
    // The new check answers one question before it reports a cancel. A is sent alone; B is refused
    // before it is sent, which ends the pass, so B and C keep the together pass's failure.
    passes.cancel = testing::CountingCancel(1); // the second row is not sent
    passes.alone(3);
    ASSERT_EQ(passes.target.deploys.size(), 2u);
    EXPECT_EQ(passes.outcome.rows[0].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(passes.outcome.rows[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(passes.outcome.rows[2].status, OutcomeStatus::Failed);
}

// The package holds a merged layout standing for two element rows and a tracking-only field, each
// carrying its prepared document text.
TEST(RetryWithoutFailedComponents, ResendsThePreparedDocumentsAndFansMergedLayoutsOut) {
    Passes passes;
    // The merged layout stands for two element rows; the tracking field carries the merged
    // target document, not the source's whole definition.
    ComparisonRow merged = deploy_row(MetadataType::Layout, "Account-Main", "<merged layout/>");
    const ComponentKey element_a{MetadataType::Layout, "Account-Main::field:A"};
    const ComponentKey element_b{MetadataType::Layout, "Account-Main::field:B"};
    // The merged layout's key maps to its two element keys and their changes, which become its
    // outcome lines.
    passes.package.merged_layouts[merged.key()] = {{element_a, RowChange::Add},
                                                   {element_b, RowChange::Update}};
    passes.package.rows.push_back(merged);
    // The element outcome rows are pushed directly, not through add, because the package row is
    // the merged layout, not the elements.
    for (const auto& [key, operation] : {std::pair{element_a, OutcomeOperation::Add},
                                         std::pair{element_b, OutcomeOperation::Update}}) {
        passes.outcome.rows.push_back(ComponentOutcomeRow{
            key.name, key.metadata_type, std::string(kGeneric), operation, OutcomeStatus::Failed});
        passes.messages[key] = std::string(kGeneric);
    }
    passes.add(deploy_row(MetadataType::CustomField, "Account.Rating__c", "<merged field/>",
                          RowChange::Update, DeployScope::TrackingOnly),
               std::string(kGeneric));

    // Two package rows are sent: the merged layout and the field. The element rows are not sent
    // separately.
    EXPECT_EQ(passes.first(), 2u);
    const SinglePackageDeployRequest& request = passes.target.deploys.at(0);
    ASSERT_EQ(request.rows.size(), 2u);
    EXPECT_EQ(request.rows[0].name(), "Account-Main");
    // The resent text is the prepared document, not a fresh source definition.
    EXPECT_EQ(request.rows[0].component->text, "<merged layout/>");
    EXPECT_EQ(request.rows[1].component->text, "<merged field/>");
    const std::string retried =
        "<Deployed.>. Retried without the components the target gave a specific reason for, after "
        "Salesforce unexpected error.";
    // Each element gets its own name and its own operation from the layout map, with the answer's
    // status and the together sentence.
    EXPECT_EQ(passes.outcome.rows, (std::vector<ComponentOutcomeRow>{
                                       {element_a.name, MetadataType::Layout, retried,
                                        OutcomeOperation::Add, OutcomeStatus::Succeeded},
                                       {element_b.name, MetadataType::Layout, retried,
                                        OutcomeOperation::Update, OutcomeStatus::Succeeded},
                                       {"Account.Rating__c", MetadataType::CustomField, retried,
                                        OutcomeOperation::Update, OutcomeStatus::Succeeded}}));
}

} // namespace
} // namespace wrenfold
