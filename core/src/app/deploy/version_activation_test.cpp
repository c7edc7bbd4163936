/*
 * Tests the activation phase through a harness that wires a fake version target and a text-marking
 * sanitizer into a fresh App for each run. A table of cases drives Pricing_V1 through each
 * outcome, with Other_V1 queued behind it. Each case checks Pricing's message and status, the
 * exact port calls, and whether Other was still activated, which happens only when the case does
 * not stop the phase. Further tests cover rows that did not succeed, two versions of one
 * definition, and the guard cases.
 */
#include "app/deploy/version_activation.h"

#include <gtest/gtest.h>

#include "support/deploy_phase_fixture.h"
#include "support/expression_set_fixture.h"

namespace wrenfold {
namespace {

using testing::CountingCancel;
using testing::version_type;
using testing::VersionTarget;

// Version ids the fake target lists and keys its activation calls by. Only their being distinct is
// used.
constexpr const char* kV1 = "0kX000000000001AAA";
constexpr const char* kV2 = "0kX000000000002AAA";
constexpr const char* kV3 = "0kX000000000003AAA";
constexpr const char* kOther = "0kX000000000009AAA";

struct VersionActivationHarness {
    VersionTarget target;
    std::shared_ptr<ComparisonSession> comparison = testing::org_comparison();

    VersionActivationHarness() {
        // The harness targets a non-production org. The guard test replaces the whole comparison
        // instead.
        comparison->target_classification = OrgProductionStatus::NotProduction;
    }

    // A new App is built on every run, from ports the fake target fills in and a sanitizer whose
    // marks show up as angle brackets in the expected texts.
    void run(const std::vector<RewrittenVersion>& versions, std::vector<ComponentOutcomeRow>& rows,
             DeployMode mode = DeployMode::BestEffort,
             const CancelCheck& cancel = CountingCancel()) {
        AppPorts ports;
        ports.text_sanitizer = testing::marking_text_sanitizer();
        target.add_ports(ports);
        const App app(std::move(ports));
        activate_rewritten_versions(app, *comparison, versions, rows, mode, cancel);
    }
};

ComponentKey version_key(std::string name) {
    return {version_type(), std::move(name)};
}

// Defaults to a succeeded row reading "Deployed.", so activation runs and its sentence follows
// that text.
ComponentOutcomeRow result_row(std::string name, std::string message = "Deployed.",
                               OutcomeStatus status = OutcomeStatus::Succeeded) {
    return ComponentOutcomeRow{std::move(name), version_type(), std::move(message),
                               OutcomeOperation::Add, status};
}

// Pricing_V1 was deployed inactive while Pricing_Old ran as active; Other_V1 likewise follows it.
const std::vector<RewrittenVersion> kTwoDefinitions = {
    {version_key("Pricing_V1"), "Pricing", "Pricing_V1", "Pricing_Old"},
    {version_key("Other_V1"), "Other", "Other_V1", "Other_Old"},
};

TEST(VersionActivation, TextsOfEachOutcome) {
    const std::string dash = "\u2014";
    struct Case {
        const char* name;
        std::vector<ExpressionSetVersionRow> listed;
        // With 0, the very first cancel check reports a cancel; with 1, the listing runs and the
        // next check cancels.
        std::size_t cancel_after; // questions answered before cancellation
        std::optional<AppError> listing_failure;
        std::optional<std::pair<std::string, AppError>> activation_failure;
        std::vector<std::string> calls; // Pricing's calls
        std::string text;
        bool stops;
    };
    const AppError nope = make_app_error(ErrorKind::Operation, "nope");
    // A cancel that stopped `sf` while it ran with the write; `cancelled_error()` is one that
    // landed before the gateway started it.
    AppError cut_off = cancelled_error();
    cut_off.process_started = true;
    // The largest size_t, so the cancel never fires during a case.
    const auto never = static_cast<std::size_t>(-1);
    // V1 is inactive and V3 active, which leads to deactivating V3 and then activating V1.
    const std::vector<ExpressionSetVersionRow> v1_and_active_v3 = {{kV1, "Pricing_V1", false},
                                                                   {kV3, "Pricing_V3", true}};
    const std::string deactivate_v3 = VersionTarget::activation_key(kV3, false);
    const std::string activate_v1 = VersionTarget::activation_key(kV1, true);
    // Cancel cases show which name is reported. Before the listing, it is the recorded
    // Pricing_Old; after the listing, it is the listed Pricing_V3.
    const Case cases[] = {
        {"activated after a deactivation",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::nullopt,
         {"list Pricing", deactivate_v3, activate_v1},
         "Activated in the target; Pricing_V3 deactivated.",
         false},
        {"activated",
         {{kV1, "Pricing_V1", false}},
         never,
         std::nullopt,
         std::nullopt,
         {"list Pricing", activate_v1},
         "Activated in the target.",
         false},
        {"already active",
         {{kV1, "Pricing_V1", true}},
         never,
         std::nullopt,
         std::nullopt,
         {"list Pricing"},
         "Already active in the target.",
         false},
        {"listing failed",
         {},
         never,
         nope,
         std::nullopt,
         {"list Pricing"},
         "Activation skipped: the target's versions could not be read (<nope>); Pricing_Old is "
         "still active.",
         false},
        {"version not listed",
         {{kV3, "Pricing_V3", true}},
         never,
         std::nullopt,
         std::nullopt,
         {"list Pricing"},
         "Activation skipped: the target lists no Pricing_V1 after the deploy; Pricing_V3 is "
         "still active.",
         false},
        {"version not listed, nothing active",
         {},
         never,
         std::nullopt,
         std::nullopt,
         {"list Pricing"},
         "Activation skipped: the target lists no Pricing_V1 after the deploy; Pricing_Old is "
         "still active.",
         false},
        {"cancelled before the listing",
         v1_and_active_v3,
         0,
         std::nullopt,
         std::nullopt,
         {},
         "Activation cancelled: Pricing_Old is still active.",
         true},
        {"listing cancelled",
         v1_and_active_v3,
         never,
         cancelled_error(),
         std::nullopt,
         {"list Pricing"},
         "Activation cancelled: Pricing_Old is still active.",
         true},
        {"cancelled before the first change",
         v1_and_active_v3,
         1,
         std::nullopt,
         std::nullopt,
         {"list Pricing"},
         "Activation cancelled: Pricing_V3 is still active.",
         true},
        {"cancelled after the deactivation",
         v1_and_active_v3,
         2,
         std::nullopt,
         std::nullopt,
         {"list Pricing", deactivate_v3},
         "Activation cancelled after Pricing_V3 was deactivated; no version of Pricing is active "
         "now " +
             dash + " activate one in Setup.",
         true},
        {"deactivation cut off while sf runs",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{deactivate_v3, cut_off},
         {"list Pricing", deactivate_v3},
         "Activation cancelled: the request to deactivate Pricing_V3 may have been sent and may "
         "still be applied; Pricing_V1 was not activated " +
             dash + " check which version of Pricing is active in Setup.",
         true},
        {"deactivation cancelled before sf starts",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{deactivate_v3, cancelled_error()},
         {"list Pricing", deactivate_v3},
         "Activation cancelled: Pricing_V3 is still active.",
         true},
        {"deactivation failed",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{deactivate_v3, nope},
         {"list Pricing", deactivate_v3},
         "Activation failed: Pricing_V3 could not be deactivated (<nope>); Pricing_V3 is still "
         "active.",
         false},
        {"activation failed",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{activate_v1, nope},
         {"list Pricing", deactivate_v3, activate_v1},
         "Activation failed: Pricing_V1 could not be activated (<nope>); no version of Pricing is "
         "active now " +
             dash + " activate one in Setup.",
         false},
        {"activation failed without a text",
         {{kV1, "Pricing_V1", false}},
         never,
         std::nullopt,
         std::pair{activate_v1, AppError{}},
         {"list Pricing", activate_v1},
         "Activation failed: Pricing_V1 could not be activated (Unexpected failure); no version "
         "of Pricing is active now " +
             dash + " activate one in Setup.",
         false},
        {"activation cut off while sf runs, nothing active before",
         {{kV1, "Pricing_V1", false}},
         never,
         std::nullopt,
         std::pair{activate_v1, cut_off},
         {"list Pricing", activate_v1},
         "Activation cancelled: the request to activate Pricing_V1 may have been sent and may "
         "still be applied.",
         true},
        {"activation cancelled before sf starts, nothing active before",
         {{kV1, "Pricing_V1", false}},
         never,
         std::nullopt,
         std::pair{activate_v1, cancelled_error()},
         {"list Pricing", activate_v1},
         "Activation cancelled: Pricing_Old is still active.",
         true},
        {"activation cut off while sf runs after a deactivation",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{activate_v1, cut_off},
         {"list Pricing", deactivate_v3, activate_v1},
         "Activation cancelled after Pricing_V3 was deactivated; the request to activate "
         "Pricing_V1 may have been sent and may still be applied " +
             dash + " check in Setup that a version of Pricing is active.",
         true},
        {"activation cancelled before sf starts after a deactivation",
         v1_and_active_v3,
         never,
         std::nullopt,
         std::pair{activate_v1, cancelled_error()},
         {"list Pricing", deactivate_v3, activate_v1},
         "Activation cancelled after Pricing_V3 was deactivated; no version of Pricing is active "
         "now " +
             dash + " activate one in Setup.",
         true},
    };
    // Each case gets a fresh harness, so the fake target's calls and failures never leak between
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionActivationHarness h;
        h.target.versions["Pricing"] = c.listed;
        // Other always has one inactive version, so it is activated whenever the phase goes on
        // past Pricing.
        h.target.versions["Other"] = {{kOther, "Other_V1", false}};
        if (c.listing_failure) {
            h.target.listing_failures["Pricing"] = *c.listing_failure;
        }
        if (c.activation_failure) {
            h.target.activation_failures.insert(*c.activation_failure);
        }
        std::vector<ComponentOutcomeRow> rows = {result_row("Pricing_V1"), result_row("Other_V1")};
        h.run(kTwoDefinitions, rows, DeployMode::BestEffort, CountingCancel(c.cancel_after));
        // The sentence is appended after the existing message with a space between them.
        EXPECT_EQ(rows[0].message, "Deployed. " + c.text);
        // A failed activation fails the row: the message says the component deployed and why
        // the activation did not happen.
        EXPECT_EQ(rows[0].status, c.text.starts_with("Activation failed")
                                      ? OutcomeStatus::Failed
                                      : OutcomeStatus::Succeeded);
        EXPECT_EQ(rows[1].status, OutcomeStatus::Succeeded);
        std::vector<std::string> calls = c.calls;
        // Only cases that do not stop expect Other's listing and activation after Pricing's calls.
        if (!c.stops) {
            calls.push_back("list Other");
            calls.push_back(VersionTarget::activation_key(kOther, true));
        }
        EXPECT_EQ(h.target.calls, calls);
        EXPECT_EQ(rows[1].message, c.stops ? "Deployed." : "Deployed. Activated in the target.");
    }
}

// Pricing_V1 failed and Pricing_V2 was not attempted, so neither is listed. Missing_V1 has no
// result row and is skipped. Other's whitespace-only message is replaced by the sentence alone.
TEST(VersionActivation, OnlySucceededRowsAreActivatedAndAnEmptyMessageTakesTheTextAlone) {
    VersionActivationHarness h;
    h.target.versions["Pricing"] = {{kV1, "Pricing_V1", false}, {kV2, "Pricing_V2", false}};
    h.target.versions["Other"] = {{kOther, "Other_V1", false}};
    const std::vector<RewrittenVersion> versions = {
        {version_key("Pricing_V1"), "Pricing", "Pricing_V1", "Pricing_Old"},
        {version_key("Pricing_V2"), "Pricing", "Pricing_V2", "Pricing_Old"},
        {version_key("Other_V1"), "Other", "Other_V1", "Other_Old"},
        {version_key("Missing_V1"), "Missing", "Missing_V1", "Missing_Old"},
    };
    std::vector<ComponentOutcomeRow> rows = {
        result_row("Pricing_V1", "Failed here.", OutcomeStatus::Failed),
        result_row("Pricing_V2", "Not sent.", OutcomeStatus::NotAttempted),
        result_row("Other_V1", " \n"),
    };
    h.run(versions, rows);
    EXPECT_EQ(h.target.calls, (std::vector<std::string>{
                                  "list Other", VersionTarget::activation_key(kOther, true)}));
    EXPECT_EQ(rows[0].message, "Failed here.");
    EXPECT_EQ(rows[1].message, "Not sent.");
    EXPECT_EQ(rows[2].message, "Activated in the target.");
    // Two target aliases recorded, one for Other's listing and one for its activation.
    EXPECT_EQ(h.target.aliases, (std::vector<std::string>{"tgt@example.com", "tgt@example.com"}));
    // A single API version recorded, from the activation write; the listing call does not take
    // one.
    EXPECT_EQ(h.target.api_versions, std::vector<std::string>{"62.0"});
}

// Both versions replace Pricing_V3. Pricing is listed again for V2, and the fake target now shows
// V1 active, so V1 is the version deactivated for V2.
TEST(VersionActivation, TheSecondVersionOfADefinitionTakesOverFromTheFirst) {
    VersionActivationHarness h;
    h.target.versions["Pricing"] = {
        {kV1, "Pricing_V1", false}, {kV2, "Pricing_V2", false}, {kV3, "Pricing_V3", true}};
    const std::vector<RewrittenVersion> versions = {
        {version_key("Pricing_V1"), "Pricing", "Pricing_V1", "Pricing_V3"},
        {version_key("Pricing_V2"), "Pricing", "Pricing_V2", "Pricing_V3"},
    };
    std::vector<ComponentOutcomeRow> rows = {result_row("Pricing_V1"), result_row("Pricing_V2")};
    h.run(versions, rows);
    EXPECT_EQ(h.target.calls,
              (std::vector<std::string>{"list Pricing", VersionTarget::activation_key(kV3, false),
                                        VersionTarget::activation_key(kV1, true), "list Pricing",
                                        VersionTarget::activation_key(kV1, false),
                                        VersionTarget::activation_key(kV2, true)}));
    EXPECT_EQ(rows[0].message, "Deployed. Activated in the target; Pricing_V3 deactivated.");
    EXPECT_EQ(rows[1].message, "Deployed. Activated in the target; Pricing_V1 deactivated.");
}

// Each guard case pairs a comparison and mode that may not change records. No port is called, and
// the row's message stays as it was.
TEST(VersionActivation, DeploysThatMayNotChangeRecordsNeverReachThePorts) {
    for (const testing::RecordGuardCase& c : testing::kRecordGuardCases) {
        SCOPED_TRACE(c.name);
        VersionActivationHarness h;
        h.comparison = testing::guarded_comparison(c);
        h.target.versions["Pricing"] = {{kV1, "Pricing_V1", false}};
        std::vector<ComponentOutcomeRow> rows = {result_row("Pricing_V1")};
        h.run(kTwoDefinitions, rows, c.mode);
        EXPECT_TRUE(h.target.calls.empty());
        EXPECT_EQ(rows[0].message, "Deployed.");
    }
}

} // namespace
} // namespace wrenfold
