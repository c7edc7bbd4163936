#include "protocol/org_preparation_summary.h"

#include <gtest/gtest.h>

#include "metadata_types/record_registry.h"

namespace wrenfold {
namespace {

PreparationSideState side(KeyStateKind kind, std::optional<std::uint32_t> awaiting = {}) {
    return {{kind, {}, {}}, awaiting};
}

PreparationObjectRow org_preparation_summary_row(std::string name, PreparationSideState source,
                                                 PreparationSideState target) {
    return {std::move(source), std::move(target), name, name, 1};
}

OrgPreparationReport report_of(std::vector<PreparationObjectRow> rows) {
    OrgPreparationReport report;
    report.rows = std::move(rows);
    return report;
}

using OrgPreparationSummaryNames = std::vector<std::string>;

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
    EXPECT_EQ(preparation_summary_text(report, true),
              "3 external ID field(s) created, 11 record(s) keyed.");
}

TEST(OrgPreparationSummary, AbsentOnOneSideIsNoWork) {
    const auto report = report_of({org_preparation_summary_row(
        "A", side(KeyStateKind::ObjectAbsent), side(KeyStateKind::FieldMissing))});
    EXPECT_FALSE(preparation_has_work(report));
    EXPECT_EQ(preparation_summary_text(report, false),
              "Both orgs are already prepared. Nothing to change.");
}

TEST(OrgPreparationSummary, NothingFoundOnlyWhenEveryRecordKindIsMissingSomewhere) {
    std::vector<PreparationObjectRow> rows;
    for (std::size_t i = 0; i < data::kDataRecordTypeCount; ++i) {
        rows.push_back(org_preparation_summary_row("O" + std::to_string(i),
                                                   side(KeyStateKind::OwnFieldPresent),
                                                   side(KeyStateKind::ObjectAbsent)));
    }
    EXPECT_EQ(preparation_summary_text(report_of(rows), false),
              "Revenue Cloud objects were not found in these orgs. There is nothing to prepare.");
    rows.back().target = side(KeyStateKind::OwnFieldPresent);
    EXPECT_EQ(preparation_summary_text(report_of(rows), true),
              "Both orgs are already prepared. Nothing to change.");
}

} // namespace
} // namespace wrenfold
