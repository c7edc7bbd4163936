/*
 * Tests for the session's deploy-mode checks, its selection flags, its finding of rows by key, the
 * close that retries a failed clean-up, the row copies that share documents, and the side labels.
 * Every session is built with a null workspace, so nothing on disk is touched. The first three
 * tests share the five rows from `rows()`; the others build their own.
 */
#include "app/comparison/comparison_session.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Builds a row whose document carries only its key. The change, scope and deployable flag are the
// inputs the deploy checks and selection flags read. Rows are deployable unless the caller says
// otherwise.
ComparisonRow comparison_session_row(MetadataType type, std::string name, RowChange change,
                                     DeployScope scope, bool deployable = true) {
    ComparisonRow out;
    out.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    out.change = change;
    out.scope = scope;
    out.deployable = deployable;
    return out;
}

// Each key picks out one row of `rows()`: "Gold" is a deployable Records row that is added, so it
// is the only one that forces Best Effort. "Same" is unchanged and "Blocked" is not deployable, so
// neither counts although both are Records rows.
const ComponentKey kComparisonSessionBundle{MetadataType::ProductBundle, "Gold"};
const ComponentKey kUnchanged{MetadataType::ProductBundle, "Same"};
const ComponentKey kBlocked{MetadataType::ProductBundle, "Blocked"};
const ComponentKey kComparisonSessionClass{MetadataType::ApexClass, "Svc"};
const ComponentKey kComparisonSessionField{MetadataType::CustomField, "Account.Tier__c"};

// The rows in the order `collect_rows_locked` must return them; the close test counts all five of
// them.
std::vector<ComparisonRow> rows() {
    return {
        comparison_session_row(kComparisonSessionBundle.metadata_type,
                               kComparisonSessionBundle.name, RowChange::Add, DeployScope::Records),
        comparison_session_row(kUnchanged.metadata_type, kUnchanged.name, RowChange::NoChange,
                               DeployScope::Records),
        comparison_session_row(kBlocked.metadata_type, kBlocked.name, RowChange::Update,
                               DeployScope::Records, false),
        comparison_session_row(kComparisonSessionClass.metadata_type, kComparisonSessionClass.name,
                               RowChange::Update, DeployScope::Full),
        comparison_session_row(kComparisonSessionField.metadata_type, kComparisonSessionField.name,
                               RowChange::NoChange, DeployScope::Full)};
}

// Covers both refusals of `check_deploy_mode_for_rows`: a selected, changed, deployable Records
// row for Validate and Deploy, and the target's production status for Best Effort.
TEST(ComparisonSession, DeployModeChecks) {
    ComparisonSession session(1, nullptr, rows());
    // These repeat the header's texts word for word, so a change to a message must change the test
    // too.
    const std::string records = "Records cannot roll back and deploy in Best Effort only.";
    const std::string production =
        "Best effort is not available against a production org. Use Validate or Deploy instead.";
    for (const DeployMode mode : {DeployMode::ValidateOnly, DeployMode::AllOrNothing}) {
        EXPECT_EQ(check_deploy_mode_for_rows(session, mode,
                                             {kComparisonSessionBundle, kComparisonSessionClass}),
                  records);
        // "Same" is unchanged and "Blocked" is not deployable, so neither makes a Records refusal.
        EXPECT_EQ(check_deploy_mode_for_rows(session, mode,
                                             {kUnchanged, kBlocked, kComparisonSessionClass}),
                  std::nullopt);
        EXPECT_EQ(check_deploy_mode_for_rows(session, mode, {}), std::nullopt);
    }
    // Best Effort is the only mode a Records row allows, so the bundle alone passes against an org
    // known not to be production.
    session.target_classification = OrgProductionStatus::NotProduction;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionBundle}),
        std::nullopt);
    session.target_classification = OrgProductionStatus::Production;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionClass}),
        production);
    // The production status limits only Best Effort, so Validate still passes.
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::ValidateOnly, {kComparisonSessionClass}),
        std::nullopt);
    // The comparison's option lifts the production refusal.
    session.allow_best_effort_on_production = true;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionClass}),
        std::nullopt);
    session.allow_best_effort_on_production = false;
    session.target_classification = OrgProductionStatus::NotProduction;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionClass}),
        std::nullopt);
    // An org whose kind could not be learnt may be a production org: refused the same way,
    // unless the comparison allowed Best Effort on production.
    session.target_classification = OrgProductionStatus::Unknown;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionClass}),
        production);
    session.allow_best_effort_on_production = true;
    EXPECT_EQ(
        check_deploy_mode_for_rows(session, DeployMode::BestEffort, {kComparisonSessionClass}),
        std::nullopt);
}

// A null selection counts every row, so both flags are true for `rows()`; an empty set counts
// none.
TEST(ComparisonSession, SelectionFlags) {
    ComparisonSession session(1, nullptr, rows());
    const std::set<ComponentKey> none;
    EXPECT_TRUE(selection_requires_best_effort(session, nullptr));
    EXPECT_FALSE(selection_requires_best_effort(session, &none));
    const std::set<ComponentKey> only_class{kComparisonSessionClass};
    EXPECT_FALSE(selection_requires_best_effort(session, &only_class));
    const std::set<ComponentKey> bundle{kComparisonSessionBundle};
    EXPECT_TRUE(selection_requires_best_effort(session, &bundle));

    EXPECT_TRUE(selection_carries_permission_subjects(session, nullptr));
    EXPECT_FALSE(selection_carries_permission_subjects(session, &none));
    const std::set<ComponentKey> field{kComparisonSessionField};
    // The field row is the permission subject here; the bundle row alone is not.
    EXPECT_TRUE(selection_carries_permission_subjects(session, &field));
    EXPECT_FALSE(selection_carries_permission_subjects(session, &bundle));

    EXPECT_EQ(session.find_row(kComparisonSessionClass)->name(), "Svc");
    // A key with the same name but another type finds no row, since keys compare the type too.
    EXPECT_EQ(session.find_row(ComponentKey{MetadataType::Flow, "Svc"}), nullptr);
}

// The clean-up fails once and then succeeds. The count shows that a failure leaves the session
// open, so the second call runs the clean-up again, and that a closed session never runs it a
// third time.
TEST(ComparisonSession, ClosingRetriesAFailedCleanUpAndRunsOnce) {
    int calls = 0;
    bool fail = true;
    // Uses the constructor that takes a clean-up, so no workspace is needed for it to run.
    ComparisonSession session(
        1, nullptr,
        [&]() -> std::expected<void, AppError> {
            ++calls;
            if (fail) {
                return std::unexpected(make_app_error(ErrorKind::Operation, "busy"));
            }
            return {};
        },
        rows());
    EXPECT_EQ(take_pending_result_once(session), make_app_error(ErrorKind::Operation, "busy"));
    fail = false;
    EXPECT_EQ(take_pending_result_once(session), std::nullopt);
    EXPECT_EQ(take_pending_result_once(session), std::nullopt);
    EXPECT_EQ(calls, 2);
    // Rows and labels stay readable after the close.
    EXPECT_EQ(collect_rows_locked(session).size(), 5U);
}

// A 1 MiB text (1 << 20 = 1048576 bytes) shows that collecting copies no documents: both rows
// point at the same one. `modify` on a copy gives that copy its own document and leaves the
// session's row at full length.
TEST(ComparisonSession, CollectedRowsShareTheirDocuments) {
    ComponentDocument big;
    big.name = "Svc";
    big.metadata_type = MetadataType::ApexClass;
    big.text = std::string(1 << 20, 'x');
    ComparisonRow with_document;
    with_document.component = big;
    ComparisonSession session(1, nullptr, {with_document});
    const auto collected = collect_rows_locked(session);
    EXPECT_EQ(&*collected[0].component, &*session.rows()[0].component);
    auto changed = collected;
    changed[0].component.modify([](ComponentDocument& document) { document.text = "edited"; });
    EXPECT_EQ(session.rows()[0].component->text.size(), 1U << 20);
    EXPECT_EQ(changed[0].component->text, "edited");
}

TEST(ComparisonSession, Labels) {
    // The constructor without rows and clean-up; the labels come only from the two sides.
    ComparisonSession session(1, nullptr);
    OrgSummary org;
    org.alias = "dev";
    session.source = SideSelection{org};
    RepositoryEndpoint repository;
    repository.path = "/repos/crm";
    repository.branch.name = "release";
    session.target = SideSelection{repository};
    EXPECT_EQ(session_source_label(session), "dev");
    // A repository label uses the last part of its path, "crm" from "/repos/crm", followed by "@"
    // and the branch.
    EXPECT_EQ(session_target_label(session), "crm@release");
}

} // namespace
} // namespace wrenfold
