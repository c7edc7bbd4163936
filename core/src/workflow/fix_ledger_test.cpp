/*
 * Checks the target health note texts, the note chosen when the user deploys from the health
 * screen, and how the fix ledger merges fixes of one session and restarts for another.
 */
#include "workflow/fix_ledger.h"

#include <gtest/gtest.h>

#include "workflow/deploy_runs.h"

namespace wrenfold {
namespace {

TEST(TargetHealthNote, Texts) {
    struct Case {
        TargetHealthNote note;
        std::string text;
    };
    // FixApplied lists deleted objects in key order, then a refusal count with the texts joined by
    // semicolons; DeployedWithoutFixing puts each earlier line after a newline.
    const Case cases[] = {
        {FixApplied{}, "Target fix: nothing deleted."},
        {FixApplied{{"A: refused", "b: locked"}, {{"Product2", 2}, {"ProductCatalog", 10}}},
         "Target fix: Product2: 2 deleted, ProductCatalog: 10 deleted, 2 refused (A: refused; b: "
         "locked)."},
        {FixApplied{{"A: x"}, {}}, "Target fix: nothing deleted, 1 refused (A: x)."},
        {DeployedWithoutFixing{std::nullopt, 1},
         "Target health check: deployed without fixing 1 findings."},
        {DeployedWithoutFixing{std::vector<std::string>{}, 12000},
         "Target health check: deployed without fixing 12000 findings."},
        {DeployedWithoutFixing{std::vector<std::string>{"first", "second"}, 2},
         "Target health check: deployed without fixing 2 findings.\nfirst\nsecond"},
        {NoFindingsAfterRecheck{}, "Target health check: no findings remained after the re-check."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_health_note_text(c.note), c.text);
    }
}

TEST(TargetHealthNote, TransitionsWhenDeployingFromTheHealthScreen) {
    const TargetHealthNote fix = FixApplied{{}, {{"Product2", 1}}};
    struct Case {
        std::optional<TargetHealthNote> before;
        std::uint64_t findings;
        std::optional<TargetHealthNote> after;
    };
    // Rows pair the note before, the findings on screen and the expected note; a fix with 0
    // findings is kept unchanged, and an older deploy-without-fixing note loses its lines.
    const Case cases[] = {
        {std::nullopt, 3, DeployedWithoutFixing{std::nullopt, 3}},
        {std::nullopt, 0, NoFindingsAfterRecheck{}},
        {fix, 2,
         DeployedWithoutFixing{std::vector<std::string>{"Target fix: Product2: 1 deleted."}, 2}},
        {fix, 0, fix},
        {DeployedWithoutFixing{std::vector<std::string>{"old"}, 4}, 1,
         DeployedWithoutFixing{std::nullopt, 1}},
        {DeployedWithoutFixing{std::nullopt, 4}, 0, NoFindingsAfterRecheck{}},
        {NoFindingsAfterRecheck{}, 5, DeployedWithoutFixing{std::nullopt, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(note_after_deploy_decision(c.before, c.findings), c.after);
    }
}

TEST(TargetFixLedger, MergesFixesOfOneSessionAndRewritesTheNote) {
    WorkflowState state;
    state.pending_deploy = PendingDeploy{};
    // Each call returns the whole ledger's total, not the count of that one fix.
    EXPECT_EQ(merge_fix_into_ledger(state, 7, {{"Product2", 2}}, {"a: x"}), 2U);
    // Nothing deleted, everything refused: still merged.
    EXPECT_EQ(merge_fix_into_ledger(state, 7, {}, {"b: y"}), 2U);
    // 3 more Product2 and 1 Pricebook2 on top of the earlier 2 gives 6.
    EXPECT_EQ(merge_fix_into_ledger(state, 7, {{"Product2", 3}, {"Pricebook2", 1}}, {}), 6U);
    // Deleted counts add up per object (Product2 2 + 3 = 5) and refusals keep the order they were
    // merged in.
    EXPECT_EQ(state.target_fix_ledger,
              (TargetFixLedger{7, {{"Pricebook2", 1}, {"Product2", 5}}, {"a: x", "b: y"}}));
    // The pending deploy's note mirrors the whole ledger after the last merge.
    EXPECT_EQ(
        state.pending_deploy->target_health_note,
        (TargetHealthNote{FixApplied{{"a: x", "b: y"}, {{"Pricebook2", 1}, {"Product2", 5}}}}));
    EXPECT_EQ(ledger_total(state, 7), 6U);
    EXPECT_EQ(ledger_total(state, 8), 0U);

    // Another session's fix starts a ledger of its own.
    EXPECT_EQ(merge_fix_into_ledger(state, 8, {{"Product2", 1}}, {}), 1U);
    // Session 8's merge replaced session 7's ledger, so 7 now reads 0.
    EXPECT_EQ(ledger_total(state, 7), 0U);
    EXPECT_EQ(deleted_before_failure_note(0), std::nullopt);
    EXPECT_EQ(deleted_before_failure_note(6),
              "6 records were deleted in the target before the check failed.");
}

} // namespace
} // namespace wrenfold
