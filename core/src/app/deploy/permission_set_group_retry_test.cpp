/*
 * Tests the Permission Set Group retry on one scenario of four Permission Sets and six groups,
 * using a recording target whose ports mask a planted token and answer a fixed catalog. The first
 * case checks which groups are sent, what each rebuilt document holds and the final line of every
 * group. The second checks that each gate, and each retry deploy that yields no outcomes, leaves
 * the outcome rows unchanged. The third checks the catalog call made when no target list is given.
 */
#include "app/deploy/permission_set_group_retry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/deploy/deploy_services.h"
#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::outcome_of;

MetadataType permission_set_group_retry_group_type() {
    return *metadata_type_from_id("PermissionSetGroup");
}
MetadataType set_type() {
    return *metadata_type_from_id("PermissionSet");
}

// Builds a group document with one `permissionSets` entry per member, in order, so the expected
// rebuilt texts can be compared exactly.
std::string permission_set_group_retry_group(std::initializer_list<std::string_view> members) {
    std::string text = "<PermissionSetGroup xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
    for (std::string_view member : members) {
        text += fmt::format("    <permissionSets>{}</permissionSets>\n", member);
    }
    return text + "</PermissionSetGroup>\n";
}

// Carries the Permission Set retry text, so Late reads as a set that deployed only on its own
// retry.
const std::string kLateMessage = fmt::format("Deployed. {}: left out X.", kPermissionSetRetryText);

// Permission sets: Created (new, deployed), FailedNew (new, failed), HeldUpdated (held by the
// target, its update failed), Late (new, deployed only on its own retry); the target held Held
// and HeldUpdated before the deploy.
struct Scenario {
    // Groups: OneMissing holds FailedNew, which the target lacks; AllHeld holds only sets the
    // target has, one of which failed; WithLate holds Late; NotAttempted is not FAILED; OtherCause
    // names no failed or late set; Unreadable cannot be parsed. Only the first three are retried.
    std::vector<ComparisonRow> rows = {
        deploy_row(set_type(), "Created", "", RowChange::Add),
        deploy_row(set_type(), "FailedNew", "", RowChange::Add),
        deploy_row(set_type(), "HeldUpdated"),
        deploy_row(set_type(), "Late", "", RowChange::Add),
        deploy_row(permission_set_group_retry_group_type(), "OneMissing",
                   permission_set_group_retry_group({"Created", "FailedNew", "Held"})),
        deploy_row(permission_set_group_retry_group_type(), "AllHeld",
                   permission_set_group_retry_group({"Held", "HeldUpdated"})),
        deploy_row(permission_set_group_retry_group_type(), "WithLate",
                   permission_set_group_retry_group({"Held", "Late"})),
        deploy_row(permission_set_group_retry_group_type(), "NotAttempted",
                   permission_set_group_retry_group({"FailedNew"})),
        deploy_row(permission_set_group_retry_group_type(), "OtherCause",
                   permission_set_group_retry_group({"Held"})),
        deploy_row(permission_set_group_retry_group_type(), "Unreadable",
                   "<PermissionSetGroup><permissionSets>FailedNew"),
    };
    DeployOutcome outcome;
    // Matches the catalog answer in `app_of`, so the third test gets the same rebuilt documents
    // with the list taken from the target instead.
    std::optional<std::set<std::string>> target_sets = std::set<std::string>{"Held", "HeldUpdated"};

    Scenario() {
        outcome.package_deployed = true;
        outcome.rows = {
            outcome_of(rows[0], "Deployed."),
            outcome_of(rows[1], "Bad.", OutcomeStatus::Failed),
            outcome_of(rows[2], "Bad.", OutcomeStatus::Failed),
            outcome_of(rows[3], kLateMessage),
            outcome_of(rows[4], "Missing FailedNew.", OutcomeStatus::Failed),
            outcome_of(rows[5], "Missing.", OutcomeStatus::Failed),
            outcome_of(rows[6], "Missing.", OutcomeStatus::Failed),
            outcome_of(rows[7], "", OutcomeStatus::NotAttempted),
            outcome_of(rows[8], "Other cause.", OutcomeStatus::Failed),
            outcome_of(rows[9], "Unreadable.", OutcomeStatus::Failed),
        };
    }
};

App app_of(testing::RecordingTarget& target) {
    AppPorts ports = target.ports();
    // Masks a planted token, and keeps blank texts blank as the real sanitiser does.
    ports.text_sanitizer = [](std::string_view text) {
        std::string clean(text);
        if (const auto at = clean.find("TOKEN"); at != std::string::npos) {
            // Replaces only the first occurrence, which is enough for the one token the answer
            // carries.
            clean.replace(at, 5, "***");
        }
        return clean;
    };
    ports.permission_set_catalog =
        [&target](std::string_view alias,
                  const CancelCheck&) -> AppResult<std::vector<PermissionSetEntry>> {
        // Records the alias asked for, which the third test checks against the org comparison's
        // target.
        target.calls.push_back("permission sets:" + std::string(alias));
        return std::vector<PermissionSetEntry>{{"Held", "Held", {}}, {"HeldUpdated", "", {}}};
    };
    return App(std::move(ports));
}

TEST(PermissionSetGroupRetry, RetriesGroupsWithoutTheSetsThatDidNotDeployAndNotesWhy) {
    testing::RecordingTarget target;
    // Answers in request order: OneMissing succeeds with the token, AllHeld fails with a blank
    // message, and WithLate fails with trailing spaces.
    target.answers.push_back([](const SinglePackageDeployRequest& request) {
        SinglePackageReport report;
        report.package_deployed = true;
        report.outcomes = {outcome_of(request.rows[0], "Deployed TOKEN."),
                           outcome_of(request.rows[1], "  \n", OutcomeStatus::Failed),
                           outcome_of(request.rows[2], "Still failing.  ", OutcomeStatus::Failed)};
        return report;
    });
    const App app = app_of(target);
    Scenario scenario;
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    retry_permission_set_groups(app, *session, scenario.rows, scenario.outcome,
                                DeployMode::BestEffort, scenario.target_sets, cancel);

    ASSERT_EQ(target.deploys.size(), 1u);
    const SinglePackageDeployRequest& request = target.deploys[0];
    EXPECT_EQ(request.mode, DeployMode::BestEffort);
    EXPECT_FALSE(request.tests);
    ASSERT_EQ(request.rows.size(), 3u);
    // Worked: available is Held and HeldUpdated from the list plus Created, added and deployed;
    // FailedNew is in neither, so OneMissing drops it and keeps Created and Held.
    EXPECT_EQ(request.rows[0].component->text,
              permission_set_group_retry_group({"Created", "Held"}));
    // HeldUpdated failed, but the target holds it, so AllHeld is sent unchanged.
    EXPECT_EQ(request.rows[1].component->text,
              permission_set_group_retry_group({"Held", "HeldUpdated"}));
    EXPECT_EQ(request.rows[2].component->text, permission_set_group_retry_group({"Held", "Late"}));
    EXPECT_EQ(scenario.rows[4].component->text,
              permission_set_group_retry_group({"Created", "FailedNew", "Held"}))
        << "the deploy rows keep their documents";

    const std::string label =
        "Retried this Permission Set Group without the Permission Set(s) that did not deploy in "
        "this run: ";
    // The blank answer leaves only the label and note, the trailing spaces of the third answer are
    // gone before the note joins, and the masked token shows the sanitiser ran on the retry
    // message.
    const std::vector<std::pair<OutcomeStatus, std::string>> expected = {
        {OutcomeStatus::Succeeded,
         "Deployed ***. " + label +
             "Kept 2 of 3 permission sets in this group; 1 left out: FailedNew."},
        {OutcomeStatus::Failed,
         label + "Every referenced Permission Set failed in this deployment."},
        {OutcomeStatus::Failed,
         "Still failing. " + label +
             "no reference was left out; Late deployed on its own retry in this run."},
        {OutcomeStatus::NotAttempted, ""},
        {OutcomeStatus::Failed, "Other cause."},
        {OutcomeStatus::Failed, "Unreadable."},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ComponentOutcomeRow& row = scenario.outcome.rows[4 + i];
        EXPECT_EQ(row.status, expected[i].first) << row.name;
        EXPECT_EQ(row.message, expected[i].second) << row.name;
    }
    // A Permission Set's own line is not rewritten by the group retry.
    EXPECT_EQ(scenario.outcome.rows[1].message, "Bad.");
}

TEST(PermissionSetGroupRetry, ChangesNothingWhereNoRetryMayRun) {
    struct Case {
        const char* label;
        DeployMode mode = DeployMode::BestEffort;
        bool repository = false;
        bool package_deployed = true;
        bool deploy_fails = false;
        bool partial_answer = false;
        std::size_t deploys = 0;
    };
    // Fields fill in order: label, mode, repository, package_deployed, deploy_fails,
    // partial_answer, deploys. The last two cases expect one retry deploy whose answer changes
    // nothing.
    const Case cases[] = {
        {"validate only", DeployMode::ValidateOnly},
        {"all or nothing", DeployMode::AllOrNothing},
        {"repository target", DeployMode::BestEffort, true},
        {"package without per-component results", DeployMode::BestEffort, false, false},
        {"retry deploy fails", DeployMode::BestEffort, false, true, true, false, 1},
        {"retry deploy reports no results", DeployMode::BestEffort, false, true, false, true, 1},
    };
    for (const Case& c : cases) {
        testing::RecordingTarget target;
        if (c.deploy_fails) {
            target.answers.push_back(
                [](const SinglePackageDeployRequest&) -> AppResult<SinglePackageReport> {
                    // An error answer gives the retry no outcomes.
                    return std::unexpected(cancelled_error());
                });
        } else if (c.partial_answer) {
            target.answers.push_back([](const SinglePackageDeployRequest&) {
                // An empty report lists no outcomes, so no group row can be rewritten.
                return AppResult<SinglePackageReport>(SinglePackageReport{});
            });
        }
        const App app = app_of(target);
        Scenario scenario;
        scenario.outcome.package_deployed = c.package_deployed;
        // Copied before the call, so the rows can be compared after it.
        const DeployOutcome before = scenario.outcome;
        const auto session =
            c.repository ? testing::org_to_repository_comparison() : testing::org_comparison();
        testing::CountingCancel cancel;
        retry_permission_set_groups(app, *session, scenario.rows, scenario.outcome, c.mode,
                                    scenario.target_sets, cancel);
        EXPECT_EQ(target.deploys.size(), c.deploys) << c.label;
        EXPECT_EQ(scenario.outcome.rows, before.rows) << c.label;
    }
}

TEST(PermissionSetGroupRetry, AsksTheTargetWhenThePreparationListedNothing) {
    testing::RecordingTarget target;
    const App app = app_of(target);
    Scenario scenario;
    // With no list given, the retry asks the catalog; its answer holds the same two sets, so
    // OneMissing is rebuilt as in the first test.
    scenario.target_sets.reset();
    const auto session = testing::org_comparison();
    testing::CountingCancel cancel;
    retry_permission_set_groups(app, *session, scenario.rows, scenario.outcome,
                                DeployMode::BestEffort, scenario.target_sets, cancel);
    ASSERT_EQ(target.deploys.size(), 1u);
    // The alias comes from the org comparison's target.
    EXPECT_EQ(target.calls.front(), "permission sets:tgt");
    EXPECT_EQ(target.deploys[0].rows[0].component->text,
              permission_set_group_retry_group({"Created", "Held"}))
        << "members the target holds stay";
}

} // namespace
} // namespace wrenfold
