/*
 * Checks which deploy result rows yield permission subjects, and how container choices and
 * comparison rows are converted.
 */
#include "app/deploy/deploy_permission_subjects.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"

namespace wrenfold {
namespace {

using testing::deploy_row;
using testing::outcome_of;

TEST(DeployPermissionSubjects, TakesTheSubjectsOfSucceededRowsOnly) {
    const std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::CustomField, "Account.Rating__c"),
        deploy_row(MetadataType::ApexClass, "Worker"),
        deploy_row(MetadataType::ApexClass, "Broken"),
        deploy_row(MetadataType::ApexTrigger, "OnAccount"),
        deploy_row(MetadataType::ApexPage, "Skipped"),
    };
    PermissionSubjectsByKey index;
    // The index is filled from the deploy rows. The lookups below show that the trigger's row gets
    // no subject in it.
    collect_permission_subjects(rows, index);
    const std::vector<ComponentOutcomeRow> results = {
        outcome_of(rows[0], "Deployed."),
        outcome_of(rows[1], "Deployed."),
        outcome_of(rows[2], "Bad.", OutcomeStatus::Failed),
        outcome_of(rows[3], "Deployed."),
        outcome_of(rows[4], "", OutcomeStatus::NotAttempted),
    };
    const std::vector<PermissionSubject> subjects = subjects_of_succeeded_rows(results, index);
    // Three rows succeeded, but the trigger's has no subject, and the failed and not-attempted
    // rows are skipped, leaving the field and the Worker class.
    ASSERT_EQ(subjects.size(), 2u);
    // The list entry equals the single-row lookup of the same result.
    EXPECT_EQ(subjects[0], *subject_of_deploy_row(index, results[0]));
    EXPECT_EQ(subjects[0].kind, PermissionSubjectKind::Field);
    EXPECT_EQ(subjects[1].kind, PermissionSubjectKind::ApexClass);
    EXPECT_FALSE(subject_of_deploy_row(index, results[3]));
}

TEST(DeployPermissionSubjects, SelectedContainersBecomeRetrievableEntries) {
    // Admin was passed first, but the set's ordering puts Sales's entry first.
    const auto entries =
        selected_container_entries({{PermissionContainerKind::Profile, "Admin"},
                                    {PermissionContainerKind::PermissionSet, "Sales"}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "selected:PermissionSet:Sales");
    EXPECT_EQ(entries[1].id, "selected:Profile:Admin");
    EXPECT_EQ(entries[1].api_name, "Admin");
    EXPECT_EQ(entries[1].label, "Admin");
    EXPECT_EQ(entries[1].kind, PermissionContainerKind::Profile);
    EXPECT_TRUE(entries[1].retrievable);
    // Fields the conversion never sets stay empty.
    EXPECT_FALSE(entries[1].namespace_prefix);
    EXPECT_FALSE(entries[1].license);

    // The NoChange row still yields a pair: the conversion keeps every row, in input order.
    const std::vector<ComparisonRow> rows = {
        deploy_row(MetadataType::ApexClass, "Worker", "", RowChange::Add),
        deploy_row(MetadataType::Flow, "Run", "", RowChange::NoChange)};
    EXPECT_EQ(row_keys_and_changes(rows),
              (std::vector<std::pair<ComponentKey, RowChange>>{
                  {rows[0].key(), RowChange::Add}, {rows[1].key(), RowChange::NoChange}}));
}

} // namespace
} // namespace wrenfold
