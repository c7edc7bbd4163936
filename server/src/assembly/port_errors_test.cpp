/*
 * Checks the port error mappings with table-driven cases. Each case computes its mapped error up
 * front, then compares its kind, its messages in order, and the absence of detail. It checks that
 * the gateway's direct REST mapping equals one rebuilt from the AppError. It also covers
 * activation with and without alias detail, secret masking that keeps only cancellations, the org
 * alias check, and workspace path normalisation.
 */
#include "assembly/port_errors.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold {
namespace {

// Builds a git endpoint, used only as the non-org side that the alias check must refuse.
RepositoryEndpoint port_errors_repository(std::string path) {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = "main";
    return endpoint;
}

using ::testing::ElementsAre;

// The message every common cancellation is expected to carry as its only one.
const std::string kCancelled = "Salesforce field workflow was cancelled";

// One row: a name for `SCOPED_TRACE`, the error already mapped when the table is built, and the
// expected kind and messages.
struct MappingCase {
    std::string name;
    AppError mapped;
    ErrorKind kind;
    std::vector<std::string> messages;
};

TEST(PortErrorMapping, EveryLowerErrorBecomesItsAppError) {
    // Formatted from `CliNoJson{"", "", 3, true}`. With an empty standard error, no "CLI standard
    // error" part follows, unlike the redaction case further down.
    const std::string no_json = "Salesforce CLI returned no JSON (exit code 3, timed out: true)";
    const std::vector<MappingCase> cases{
        {"cancelled CLI run",
         app_error_from_rest_error(RestError::cli(CliCancelled{"the CLI's own cancel text"})),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"CLI without JSON",
         app_error_from_rest_error(RestError::cli(CliNoJson{"", "", 3, true})),
         ErrorKind::Operation,
         {no_json}},
        {"process that did not start",
         app_error_from_rest_error(RestError::cli(CliProcessFailed{"Could not start it", {}})),
         ErrorKind::Operation,
         {"Could not start it"}},
        {"call failure",
         app_error_from_rest_error(RestError::message("The listing failed.")),
         ErrorKind::Operation,
         {"The listing failed."}},
        {"version check",
         app_error_from_rest_error(RestError::prerequisite("Install the Salesforce CLI.")),
         ErrorKind::Prerequisite,
         {"Install the Salesforce CLI."}},
        {"blank call failure",
         app_error_from_rest_error(RestError::message("  ")),
         ErrorKind::Operation,
         {}},
        {"field listing cancelled",
         app_error_from_field_catalog_error({FieldListingError::Kind::Cancelled, ""}),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"field listing failed",
         app_error_from_field_catalog_error({FieldListingError::Kind::Failed, "No fields."}),
         ErrorKind::Operation,
         {"No fields."}},
        {"repository",
         app_error_from_repository_error("The path is not a git repository."),
         ErrorKind::Operation,
         {"The path is not a git repository."}},
        {"cancelled retrieval with clean-up failures",
         app_error_from_retrieve_failure(RetrieveCancelled{},
                                         {WorkspaceIo{"Could not remove workspace root", {}},
                                          WorkspaceIo{" ", {}}, WorkspaceIo{"second", {}}}),
         ErrorKind::Cancelled,
         {kCancelled, "Could not remove workspace root", "second"}},
        {"failed retrieval",
         app_error_from_retrieve_failure(RetrieveFailure{RetrieveRun{"dev", "no such file"}, {}}),
         ErrorKind::Operation,
         {"Could not run Salesforce metadata retrieve for alias 'dev'"}},
        {"adapter cancelled",
         app_error_from_adapter_error({AdapterError::Cancelled{}, {}}),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"adapter catalogue cancelled",
         app_error_from_adapter_error({PermissionCatalogError::cancelled_error(), {}}),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"adapter catalogue failure",
         app_error_from_adapter_error(
             {PermissionCatalogError{PermissionCatalogError::Kind::Invalid, "No sets."}, {}}),
         ErrorKind::Operation,
         {"No sets."}},
        {"adapter message with clean-up failure",
         app_error_from_adapter_error(
             {AdapterError::MessageFailure{"Deploy failed."},
              WorkspaceError(WorkspaceIo{"Could not remove workspace", {}})}),
         ErrorKind::Operation,
         {"Deploy failed.", "Could not remove workspace"}},
        {"adapter retrieve failure",
         app_error_from_adapter_error(
             {RetrieveFailure{RetrieveCancelled{}, {WorkspaceIo{"cleanup", {}}}},
              WorkspaceError(WorkspaceIo{"own cleanup", {}})}),
         ErrorKind::Cancelled,
         {kCancelled, "cleanup", "own cleanup"}},
        {"adapter workspace failure",
         app_error_from_adapter_error(
             {WorkspaceError(WorkspaceIo{"Could not create workspace root", {}}), {}}),
         ErrorKind::Operation,
         {"Could not create workspace root"}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mapped.kind, c.kind);
        EXPECT_EQ(c.mapped.messages, c.messages);
        // No case here sets an alias, so every mapped error must leave `detail` empty.
        EXPECT_FALSE(c.mapped.detail);
    }
}

// The record gateway reads a REST failure as the AppError ports do: what it used to get by way of
// the AppError (a cancellation, else the first message or an empty text) it now gets directly.
TEST(PortErrorMapping, ARestFailureReachesTheRecordGatewayAsTheAppErrorWordsIt) {
    // Rebuilds the gateway error from the AppError: a cancellation, else the first message or an
    // empty text when there is none.
    const auto through_app_error = [](const RestError& error) {
        const AppError mapped = app_error_from_rest_error(error);
        if (mapped.kind == ErrorKind::Cancelled) {
            return RecordGatewayError::cancelled();
        }
        return RecordGatewayError::failed(mapped.messages.empty() ? std::string()
                                                                  : mapped.messages.front());
    };
    struct Case {
        std::string name;
        RestError error;
        RecordGatewayError expected;
    };
    const std::vector<Case> cases{
        {"cancelled CLI run", RestError::cli(CliCancelled{"the CLI's own cancel text"}),
         RecordGatewayError::cancelled()},
        {"version check", RestError::prerequisite("Install the Salesforce CLI."),
         RecordGatewayError::failed("Install the Salesforce CLI.")},
        {"call failure", RestError::message("The listing failed."),
         RecordGatewayError::failed("The listing failed.")},
        {"CLI without JSON", RestError::cli(CliNoJson{"", "", 3, true}),
         RecordGatewayError::failed(
             "Salesforce CLI returned no JSON (exit code 3, timed out: true)")},
        {"blank call failure", RestError::message("  "), RecordGatewayError::failed("")},
        {"blank version check", RestError::prerequisite(" \t"), RecordGatewayError::failed("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths must agree on every row, which holds only while both mappings use the same
        // classification.
        EXPECT_EQ(record_gateway_error_from_rest(c.error), c.expected);
        EXPECT_EQ(through_app_error(c.error), c.expected);
    }
}

TEST(PortErrorMapping, RecordFailuresBecomeTheCommonCancellationOrAnOperationText) {
    // The record cancellation must equal the common cancellation error in every field, not just in
    // kind.
    const AppError cancelled = app_error_from_record_failure(RecordGatewayError::cancelled());
    EXPECT_EQ(cancelled, cancelled_error());
    EXPECT_EQ(app_error_from_record_failure(RecordGatewayError::failed("The query failed.")),
              make_app_error(ErrorKind::Operation, "The query failed."));
    const AppError blank = app_error_from_record_failure(RecordGatewayError::failed(""));
    EXPECT_EQ(blank.kind, ErrorKind::Operation);
    // An empty gateway text gives `Operation` with no message, not one blank message.
    EXPECT_TRUE(blank.messages.empty());
}

// A refusal before anything is sent names no org; a failed request names the alias, and the
// record gateway gets the same texts without it.
TEST(PortErrorMapping, AnActivationFailureIsARefusalOrTheFailedRequest) {
    // A refusal holds only a string, so the AppError must match one with no alias detail.
    const VersionActivationFailure refused{std::string("The id is not valid.")};
    EXPECT_EQ(app_error_from_activation_failure(refused, "tgt"),
              make_app_error(ErrorKind::Operation, "The id is not valid."));
    EXPECT_EQ(record_gateway_error_from_activation_failure(refused),
              RecordGatewayError::failed("The id is not valid."));

    const VersionActivationFailure failed{RestError::message("The PATCH failed.")};
    EXPECT_EQ(app_error_from_activation_failure(failed, "tgt"),
              with_alias_detail(make_app_error(ErrorKind::Operation, "The PATCH failed."), "tgt"));
    EXPECT_EQ(record_gateway_error_from_activation_failure(failed),
              RecordGatewayError::failed("The PATCH failed."));

    const VersionActivationFailure stopped{RestError::cli(CliCancelled{"stopped"})};
    // Equality with `with_alias_detail(cancelled_error(), "tgt")` also requires `process_started`
    // to match what the common cancellation carries.
    EXPECT_EQ(app_error_from_activation_failure(stopped, "tgt"),
              with_alias_detail(cancelled_error(), "tgt"));
    EXPECT_EQ(record_gateway_error_from_activation_failure(stopped),
              RecordGatewayError::cancelled());
}

// A cancellation stays a cancellation (so the user's cancel of an org preparation shows as
// cancelled); every other kind becomes one call-failure text without its secrets.
TEST(PortErrorMapping, RedactedRestErrorKeepsOnlyACancellation) {
    // The cancelled run comes back with its kind, CLI error and own text "stopped" intact.
    const RestError cancelled = redact_rest_error(RestError::cli(CliCancelled{"stopped"}));
    ASSERT_EQ(cancelled.kind(), RestError::Kind::Cli);
    ASSERT_NE(cancelled.cli_error(), nullptr);
    EXPECT_EQ(cancelled.cli_error()->kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(cancelled.text(), "stopped");
    EXPECT_EQ(app_error_from_rest_error(cancelled).kind, ErrorKind::Cancelled);

    struct Case {
        RestError error;
        std::string text;
    };
    // Each row pairs an input of a different kind (message, prerequisite, failed process, CLI
    // without JSON) with the masked text expected.
    const Case cases[] = {
        {RestError::message(R"(failed: {"accessToken":"00D!topsecret","x":1})"),
         R"(failed: {"accessToken":"[REDACTED]")"},
        {RestError::prerequisite("sf missing; sid=topsecret"), "sf missing; sid=[REDACTED]"},
        {RestError::cli(CliProcessFailed{"could not start: Bearer topsecret", {}}),
         "could not start: Bearer [REDACTED]"},
        {RestError::cli(CliNoJson{"", "x-sfdc-session: topsecret", 1, false}),
         "Salesforce CLI returned no JSON (exit code 1, timed out: false). CLI standard error: "
         "x-sfdc-session: [REDACTED]"},
    };
    for (const Case& c : cases) {
        const RestError redacted = redact_rest_error(c.error);
        // Even the prerequisite row must come back as a `Message`, so its AppError kind turns into
        // `Operation`.
        EXPECT_EQ(redacted.kind(), RestError::Kind::Message) << c.text;
        EXPECT_EQ(redacted.text(), c.text);
        EXPECT_EQ(app_error_from_rest_error(redacted).kind, ErrorKind::Operation);
    }
}

TEST(RequireOrgAlias, OnlyANonBlankOrgAliasPasses) {
    EXPECT_EQ(require_org_alias(WorkflowEndpoint::org("dev")).value(), "dev");
    // A blank alias, an empty alias and a git side must all fail with the same `Validation` text.
    for (const WorkflowEndpoint& side : {WorkflowEndpoint::org("   "), WorkflowEndpoint::org(""),
                                         WorkflowEndpoint::git(port_errors_repository("/repo"))}) {
        auto refused = require_org_alias(side);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
        EXPECT_EQ(app_error_text(refused.error()),
                  "This operation requires a Salesforce org endpoint.");
    }
}

TEST(WorkspaceSettingsFor, TheWorkspaceFolderAnchorsItsTarnwickChild) {
    // "." is dropped and "project/.." cancels out, leaving "/ws/root" as the anchor.
    const auto settings = workspace_settings_for("/ws/./project/../root");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->trust_anchor, std::filesystem::path("/ws/root"));
    EXPECT_EQ(settings->temp_parent, std::filesystem::path("/ws/root/tarnwick"));
}

} // namespace
} // namespace wrenfold
