/*
 * Builds small preparation reports row by row and checks which objects each side lists as missing
 * a key field or awaiting a key, whether work remains, and the summary wording. It covers the
 * planned, applied and no-work cases, with worked counts.
 */
#include "protocol/org_preparation_summary.h"

#include <gtest/gtest.h>

#include "metadata_types/record_registry.h"

namespace wrenfold {
namespace {

// A side with the given key state and an optional awaiting count; leaving the count out means no
// count, not zero.
PreparationSideState side(KeyStateKind kind, std::optional<std::uint32_t> awaiting = {}) {
    return {{kind, {}, {}}, awaiting};
}

PreparationObjectRow org_preparation_summary_row(std::string name, PreparationSideState source,
                                                 PreparationSideState target) {
    // The name fills both name members of the row.
    return {std::move(source), std::move(target), name, name, 1};
}

OrgPreparationReport report_of(std::vector<PreparationObjectRow> rows) {
    OrgPreparationReport report;
    report.rows = std::move(rows);
    return report;
}

using OrgPreparationSummaryNames = std::vector<std::string>;

// From the expected lists, 1 source and 2 target fields make the 3 fields to create, and the
// awaiting counts 0, 4 and 7 sum to 11 records; "AbsentSource" lists nothing on either side.
TEST(OrgPreparationSummary, FieldsToCreateNeedTheObjectInBothOrgs) {
    const auto report = report_of({
        org_preparation_summary_row("AbsentSource", side(KeyStateKind::ObjectAbsent),
                                    side(KeyStateKind::FieldMissing)),
        org_preparation_summary_row("Fixed", side(KeyStateKind::NotCustomizable),
                                    side(KeyStateKind::FieldMissing)),
        org_preparation_summary_row("Both", side(KeyStateKind::FieldMissing, 0),
                                    side(KeyStateKind::FieldMissing)),
        org_preparation_summary_row("Foreign", side(KeyStateKind::ForeignFieldAccepted, 4),
                                    side(KeyStateKind::FieldMissing, 7)),
    });
    EXPECT_EQ(collect_missing_key_objects(report, PreparationSide::Source),
              OrgPreparationSummaryNames{"Both"});
    EXPECT_EQ(collect_missing_key_objects(report, PreparationSide::Target),
              (OrgPreparationSummaryNames{"Both", "Foreign"}));
    // A present count of zero is not work.
    EXPECT_EQ(collect_awaiting_key_objects(report, PreparationSide::Source),
              OrgPreparationSummaryNames{"Foreign"});
    EXPECT_EQ(collect_awaiting_key_objects(report, PreparationSide::Target),
              OrgPreparationSummaryNames{"Foreign"});
    EXPECT_TRUE(preparation_has_work(report));
    EXPECT_EQ(preparation_summary_text(report, false),
              "3 external ID field(s) to create, 11 record(s) to key.");
}

TEST(OrgPreparationSummary, AnAppliedSummaryCountsWhatSucceeded) {
    auto report = report_of({
        org_preparation_summary_row("Both", side(KeyStateKind::FieldMissing, 5),
                                    side(KeyStateKind::FieldMissing, 7)),
        org_preparation_summary_row("Foreign", side(KeyStateKind::ForeignFieldAccepted, 4),
                                    side(KeyStateKind::FieldMissing, 2)),
    });
    // The wording follows the `applied` argument, not this member, as the last check with `false`
    // shows.
    report.applied = true;
    report.key_fields_created = 2;
    report.outcomes[{"Both", PreparationSide::Source}] = {PreparationOutcomeKind::Succeeded, 5, {}};
    report.outcomes[{"Both", PreparationSide::Target}] = {PreparationOutcomeKind::Skipped, 0,
                                                          "Every record already carries it."};
    report.outcomes[{"Foreign", PreparationSide::Source}] = {
        PreparationOutcomeKind::Succeeded, 4, {}};
    report.outcomes[{"Foreign", PreparationSide::Target}] = {
        PreparationOutcomeKind::Succeeded, 2, {}};
    // 5 + 4 + 2 succeeded records make 11, the skipped step adds none, and the field count comes
    // straight from `key_fields_created`.
    EXPECT_EQ(preparation_summary_text(report, true),
              "2 external ID field(s) created, 11 record(s) keyed.");
    // Every fill failed: nothing was keyed, and the failures are counted.
    for (auto& [key, outcome] : report.outcomes) {
        outcome = {PreparationOutcomeKind::Failed, 0, "The bulk job failed."};
    }
    // Four failed outcomes give 0 records and "4 step(s) failed", while the field count stays at
    // 2.
    EXPECT_EQ(preparation_summary_text(report, true),
              "2 external ID field(s) created, 0 record(s) keyed. 4 step(s) failed.");
    // The planned wording is unchanged.
    EXPECT_EQ(preparation_summary_text(report, false),
              "3 external ID field(s) to create, 18 record(s) to key.");
}

TEST(OrgPreparationSummary, AbsentOnOneSideIsNoWork) {
    const auto report = report_of({org_preparation_summary_row(
        "A", side(KeyStateKind::ObjectAbsent), side(KeyStateKind::FieldMissing))});
    // An object absent on one side leaves no work even though the other side lacks its field.
    EXPECT_FALSE(preparation_has_work(report));
    // One absent row falls short of the record kind count, so the message is "already prepared".
    EXPECT_EQ(preparation_summary_text(report, false),
              "Both orgs are already prepared. Nothing to change.");
}

TEST(OrgPreparationSummary, NothingFoundOnlyWhenEveryRecordKindIsMissingSomewhere) {
    std::vector<PreparationObjectRow> rows;
    // One row per record kind, each with the object absent on the target, so the absent count
    // equals the kind count.
    for (std::size_t i = 0; i < data::kDataRecordTypeCount; ++i) {
        rows.push_back(org_preparation_summary_row("O" + std::to_string(i),
                                                   side(KeyStateKind::OwnFieldPresent),
                                                   side(KeyStateKind::ObjectAbsent)));
    }
    EXPECT_EQ(preparation_summary_text(report_of(rows), false),
              "Revenue Cloud objects were not found in these orgs. There is nothing to prepare.");
    // With the last row's object now present, one row fewer is absent, so the wording falls back
    // to "already prepared", even with `applied` true, since no work remains.
    rows.back().target = side(KeyStateKind::OwnFieldPresent);
    EXPECT_EQ(preparation_summary_text(report_of(rows), true),
              "Both orgs are already prepared. Nothing to change.");
}

} // namespace
} // namespace wrenfold
