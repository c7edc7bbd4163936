/*
 * Exercises rewrite_version_statuses through a harness that puts a fake version target's ports and
 * a marking text sanitizer into a fresh App for each run. Each test then checks the listing calls
 * the fake recorded, the result's failures, notes and rewritten records, and what `rows` holds
 * afterwards. The cases cover listing once per definition, deploy modes and targets that forbid
 * changes, the reasons a single row is left alone, listing failures and their truncation,
 * unreadable documents, and cancellation.
 */
#include "app/deploy/version_status_rewrite.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"
#include "support/expression_set_fixture.h"

namespace wrenfold {
namespace {

using testing::CountingCancel;
using testing::definition_document;
using testing::deploy_row;
using testing::version_document;
using testing::version_type;
using testing::VersionTarget;

// Owns the fake target and a comparison that each test may replace before calling run.
struct VersionStatusRewriteHarness {
    VersionTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();

    VersionStatusRewriteHarness() {
        // A non-production target by default, so best-effort runs are allowed to list and rewrite
        // unless a test says otherwise.
        comparison->target_classification = OrgProductionStatus::NotProduction;
    }

    // Builds a new App on every call, so ports and sanitizer carry no state between runs; the
    // defaults are best-effort with a cancel check that does not cancel.
    AppResult<VersionStatusRewrite> run(std::vector<ComparisonRow>& rows,
                                        DeployMode mode = DeployMode::BestEffort,
                                        const CancelCheck& cancel = CountingCancel()) {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_text_sanitizer();
        target.add_ports(ports);
        const App app(std::move(ports));
        return rewrite_version_statuses(app, *comparison, rows, mode, cancel);
    }
};

// An added row whose document names `definition` and carries `status`, Active and Pricing unless
// given.
ComparisonRow version_status_rewrite_version_row(std::string name,
                                                 std::string definition = "Pricing",
                                                 std::string status = "Active") {
    return deploy_row(version_type(), std::move(name), version_document(definition, status),
                      RowChange::Add);
}

ComponentKey version_status_rewrite_version_key(std::string name) {
    return {version_type(), std::move(name)};
}

// V1 is rewritten even though the target holds a V1, because the target's V1 is inactive and V3 is
// active; the Apex class row in between is ignored.
TEST(VersionStatusRewrite, VersionsOfOneDefinitionAreListedOnceAndRewrittenInRowOrder) {
    VersionStatusRewriteHarness h;
    h.target.versions["Pricing"] = {{"0kX000000000001AAA", "Pricing_V1", false},
                                    {"0kX000000000003AAA", "Pricing_V3", true}};
    std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1"),
                                       deploy_row(MetadataType::ApexClass, "Plain", "class"),
                                       version_status_rewrite_version_row("Pricing_V2")};
    const auto result = h.run(rows);
    ASSERT_TRUE(result) << app_error_text(result.error());
    // One call for two Pricing rows shows the per-definition map at work.
    EXPECT_EQ(h.target.calls, std::vector<std::string>{"list Pricing"});
    EXPECT_EQ(h.target.aliases, std::vector<std::string>{"tgt@example.com"});
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->rewritten,
              (std::vector<RewrittenVersion>{{version_status_rewrite_version_key("Pricing_V1"),
                                              "Pricing", "Pricing_V1", "Pricing_V3"},
                                             {version_status_rewrite_version_key("Pricing_V2"),
                                              "Pricing", "Pricing_V2", "Pricing_V3"}}));
    const std::string note = "Status Active rewritten to Inactive: the target runs Pricing_V3 as "
                             "active.";
    EXPECT_EQ(result->notes,
              (NotesByKey{{version_status_rewrite_version_key("Pricing_V1"), note},
                          {version_status_rewrite_version_key("Pricing_V2"), note}}));
    // No row failed, so all three rows remain, and only the version rows' texts changed.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].component->text, version_document("Pricing", "Inactive"));
    EXPECT_EQ(rows[2].component->text, version_document("Pricing", "Inactive"));
}

// Every guarded case, plus a best-effort run against a target whose class is unknown, must yield
// an empty result, make no call and leave the rows equal to their copy.
TEST(VersionStatusRewrite, DeploysThatMayNotChangeVersionsNeverListOrRewrite) {
    std::vector<testing::RecordGuardCase> cases(std::begin(testing::kRecordGuardCases),
                                                std::end(testing::kRecordGuardCases));
    cases.push_back(
        {"undetermined", DeployMode::BestEffort, false, OrgProductionStatus::Unknown, true});
    for (const testing::RecordGuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionStatusRewriteHarness h;
        h.comparison = testing::guarded_comparison(c);
        h.target.versions["Pricing"] = {{"0kX000000000003AAA", "Pricing_V3", true}};
        std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1")};
        const std::vector<ComparisonRow> before = rows;
        const auto result = h.run(rows, c.mode);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, VersionStatusRewrite{});
        EXPECT_TRUE(h.target.calls.empty());
        EXPECT_EQ(rows, before);
    }

    // Production passes the guard once the comparison grants best effort on production, shown by
    // the single listing call.
    VersionStatusRewriteHarness allowed;
    allowed.comparison->target_classification = OrgProductionStatus::Production;
    allowed.comparison->allow_best_effort_on_production = true;
    allowed.target.versions["Pricing"] = {{"0kX000000000003AAA", "Pricing_V3", true}};
    std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1")};
    ASSERT_TRUE(allowed.run(rows));
    EXPECT_EQ(allowed.target.calls, std::vector<std::string>{"list Pricing"});
}

// Each case runs one row alone; `listed` says whether the target was queried, and none of the
// cases may fail, rewrite or change the row.
TEST(VersionStatusRewrite, EachRowGetsItsOwnDecision) {
    struct Case {
        const char* name;
        ComparisonRow row;
        std::vector<ExpressionSetVersionRow> target_versions;
        bool listed;
        std::optional<std::string> note;
    };
    // These rows hold unparsable text, so the absence of any failure shows that edited and
    // non-deployable rows are filtered out before their documents are read.
    ComparisonRow edited = deploy_row(version_type(), "Pricing_V1", "<broken", RowChange::Add);
    edited.edited = true;
    ComparisonRow blocked = deploy_row(version_type(), "Pricing_V1", "<broken", RowChange::Add);
    blocked.deployable = false;
    const std::vector<ExpressionSetVersionRow> other_active = {
        {"0kX000000000003AAA", "Pricing_V3", true}};
    // The row named Pricing_V3 is listed but left alone because it matches the target's active
    // version.
    const Case cases[] = {
        {"the target's only active version", version_status_rewrite_version_row("Pricing_V3"),
         other_active, true, std::nullopt},
        {"no active version in the target",
         version_status_rewrite_version_row("Pricing_V1"),
         {{"0kX000000000003AAA", "Pricing_V3", false}},
         true,
         std::nullopt},
        {"two active versions",
         version_status_rewrite_version_row("Pricing_V1"),
         {{"0kX000000000003AAA", "Pricing_V3", true}, {"0kX000000000004AAA", "Pricing_V4", true}},
         true,
         "Status left as it is: the target lists 2 active versions of Pricing."},
        {"status in lower case",
         version_status_rewrite_version_row("Pricing_V1", "Pricing", "active"), other_active, false,
         std::nullopt},
        {"inactive", version_status_rewrite_version_row("Pricing_V1", "Pricing", "Inactive"),
         other_active, false, std::nullopt},
        {"no status element",
         deploy_row(version_type(), "Pricing_V1",
                    "<ExpressionSetDefinitionVersion xmlns=\"http://soap.sforce.com/2006/04/"
                    "metadata\"><expressionSetDefinition>Pricing</expressionSetDefinition>"
                    "</ExpressionSetDefinitionVersion>",
                    RowChange::Add),
         other_active, false, std::nullopt},
        {"no definition element",
         deploy_row(version_type(), "Pricing_V1",
                    "<ExpressionSetDefinitionVersion "
                    "xmlns=\"http://soap.sforce.com/2006/04/metadata\"><status>Active</status>"
                    "</ExpressionSetDefinitionVersion>",
                    RowChange::Add),
         other_active, false,
         "Status left as it is: the document names no expression set "
         "definition."},
        {"definition name that is no identifier",
         version_status_rewrite_version_row("Pricing_V1", "P' OR Id != '"), other_active, false,
         "Status left as it is: the definition name is not a valid API name."},
        {"edited by hand", edited, other_active, false, std::nullopt},
        {"not deployable", blocked, other_active, false, std::nullopt},
        {"unchanged", deploy_row(version_type(), "Pricing_V1", "<broken", RowChange::NoChange),
         other_active, false, std::nullopt},
        {"permissions only",
         deploy_row(version_type(), "Pricing_V1", version_document("Pricing", "Active"),
                    RowChange::Update, DeployScope::PermissionsOnly),
         other_active, false, std::nullopt},
    };
    // `rows` must still equal the single input row, which covers both skipped and noted cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionStatusRewriteHarness h;
        h.target.versions["Pricing"] = c.target_versions;
        std::vector<ComparisonRow> rows = {c.row};
        const auto result = h.run(rows);
        ASSERT_TRUE(result);
        EXPECT_EQ(h.target.calls.size(), c.listed ? 1u : 0u);
        EXPECT_TRUE(result->failures.empty());
        EXPECT_TRUE(result->rewritten.empty());
        EXPECT_EQ(rows, std::vector<ComparisonRow>{c.row});
        if (c.note) {
            EXPECT_EQ(result->notes, (NotesByKey{{c.row.key(), *c.note}}));
        } else {
            EXPECT_TRUE(result->notes.empty());
        }
    }
}

// Pricing's two rows cause one call and share one note; Other's error has no message and comes out
// as "Unexpected failure".
TEST(VersionStatusRewrite, AFailedListingIsNotedOnceForEveryVersionOfItsDefinition) {
    VersionStatusRewriteHarness h;
    h.target.listing_failures["Pricing"] =
        make_app_error(ErrorKind::Operation, "query failed: token=00Dxx!secret");
    h.target.listing_failures["Other"] = AppError{{}, std::nullopt, ErrorKind::Operation};
    std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1"),
                                       version_status_rewrite_version_row("Other_V1", "Other"),
                                       version_status_rewrite_version_row("Pricing_V2")};
    const auto result = h.run(rows);
    ASSERT_TRUE(result);
    EXPECT_EQ(h.target.calls, (std::vector<std::string>{"list Pricing", "list Other"}));
    // The marking sanitizer wraps the error text in angle brackets, which is how the test sees
    // that the listing detail went through it.
    const std::string failed = "Status left as it is: the target's active version could not be "
                               "read (<query failed: token=00Dxx!secret>).";
    EXPECT_EQ(result->notes, (NotesByKey{{version_status_rewrite_version_key("Pricing_V1"), failed},
                                         {version_status_rewrite_version_key("Pricing_V2"), failed},
                                         {version_status_rewrite_version_key("Other_V1"),
                                          "Status left as it is: the target's active "
                                          "version could not be read (Unexpected "
                                          "failure)."}}));
    // A failed listing leaves the document Active.
    EXPECT_EQ(rows[0].component->text, version_document("Pricing", "Active"));
}

// Trace: 70000 é pass through the marking sanitizer as "<" and 70000 é and ">". Keeping 65536
// characters leaves "<" and 65535 é, so the closing ">" is cut off as well.
TEST(VersionStatusRewrite, AListingFailureIsCutAfterItsFirst65536Characters) {
    VersionStatusRewriteHarness h;
    std::string long_text;
    for (int i = 0; i < 70000; ++i) {
        long_text += "\u00e9";
    }
    h.target.listing_failures["Pricing"] = make_app_error(ErrorKind::Operation, long_text);
    std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1")};
    const auto result = h.run(rows);
    ASSERT_TRUE(result);
    std::string kept = "<";
    for (int i = 0; i < 65535; ++i) {
        kept += "\u00e9";
    }
    EXPECT_EQ(result->notes.at(version_status_rewrite_version_key("Pricing_V1")),
              "Status left as it is: the target's active version could not be read (" + kept +
                  ").");
}

// An Update row whose document does not parse fails alone. Its outcome keeps the Update operation,
// the row leaves `rows`, and the next row is still rewritten.
TEST(VersionStatusRewrite, AnUnreadableDocumentFailsOnlyItsRow) {
    VersionStatusRewriteHarness h;
    h.target.versions["Pricing"] = {{"0kX000000000003AAA", "Pricing_V3", true}};
    std::vector<ComparisonRow> rows = {deploy_row(version_type(), "Broken",
                                                  "<ExpressionSetDefinitionVersion><status>Active",
                                                  RowChange::Update),
                                       version_status_rewrite_version_row("Pricing_V1")};
    const auto result = h.run(rows);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failures.size(), 1u);
    const ComponentOutcomeRow& failure = result->failures.front();
    EXPECT_EQ(failure.name, "Broken");
    EXPECT_EQ(failure.status, OutcomeStatus::Failed);
    EXPECT_EQ(failure.operation, OutcomeOperation::Update);
    EXPECT_TRUE(failure.message.starts_with(
        "The Expression Set Definition Version document could not be read: <"))
        << failure.message;
    EXPECT_TRUE(failure.message.ends_with(">."));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name(), "Pricing_V1");
    EXPECT_EQ(result->rewritten.size(), 1u);
}

// A cancel check built with 0 stops the phase at the first check, before any listing call, and the
// error text is the standard cancelled text.
TEST(VersionStatusRewrite, CancellationEndsThePhaseWithoutItsResults) {
    {
        VersionStatusRewriteHarness h;
        std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1")};
        CountingCancel cancel(0);
        const auto result = h.run(rows, DeployMode::BestEffort, cancel);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(app_error_text(result.error()), kCancelledText);
        EXPECT_TRUE(h.target.calls.empty());
    }
    {
        // A listing that itself fails as cancelled ends the phase with that error, even though
        // Pricing was already listed and its row handled.
        VersionStatusRewriteHarness h;
        h.target.versions["Pricing"] = {{"0kX000000000003AAA", "Pricing_V3", true}};
        h.target.listing_failures["Other"] = cancelled_error();
        std::vector<ComparisonRow> rows = {version_status_rewrite_version_row("Pricing_V1"),
                                           version_status_rewrite_version_row("Other_V1", "Other")};
        const auto result = h.run(rows);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
        EXPECT_EQ(h.target.calls, (std::vector<std::string>{"list Pricing", "list Other"}));
    }
}

} // namespace
} // namespace wrenfold
