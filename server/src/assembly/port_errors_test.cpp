#include "assembly/port_errors.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wrenfold {
namespace {

RepositoryEndpoint repository(std::string path) {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = "main";
    return endpoint;
}

using ::testing::ElementsAre;

const std::string kCancelled = "Salesforce field workflow was cancelled";

struct MappingCase {
    std::string name;
    AppError mapped;
    ErrorKind kind;
    std::vector<std::string> messages;
};

TEST(PortErrorMapping, EveryLowerErrorBecomesItsAppError) {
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
         app_error_from_retrieve_failure({true, "ignored"},
                                         {"Could not remove workspace root", " ", "second"}),
         ErrorKind::Cancelled,
         {kCancelled, "Could not remove workspace root", "second"}},
        {"failed retrieval",
         app_error_from_retrieve_failure({false, "Retrieve failed."}, {}),
         ErrorKind::Operation,
         {"Retrieve failed."}},
        {"adapter cancelled",
         app_error_from_adapter_error({AdapterError::Cancelled{}, {}}),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"adapter catalogue cancelled",
         app_error_from_adapter_error({AdapterError::CatalogFailure{true, "x"}, {}}),
         ErrorKind::Cancelled,
         {kCancelled}},
        {"adapter catalogue failure",
         app_error_from_adapter_error({AdapterError::CatalogFailure{false, "No sets."}, {}}),
         ErrorKind::Operation,
         {"No sets."}},
        {"adapter message with clean-up failure",
         app_error_from_adapter_error(
             {AdapterError::MessageFailure{"Deploy failed."}, "Could not remove workspace"}),
         ErrorKind::Operation,
         {"Deploy failed.", "Could not remove workspace"}},
        {"adapter retrieve failure",
         app_error_from_adapter_error(
             {AdapterError::RetrieveFailure{{true, ""}, {"cleanup"}}, "own cleanup"}),
         ErrorKind::Cancelled,
         {kCancelled, "cleanup", "own cleanup"}},
        {"adapter workspace failure",
         app_error_from_adapter_error({AdapterError::WorkspaceFailure{"Could not create"}, {}}),
         ErrorKind::Operation,
         {"Could not create"}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mapped.kind, c.kind);
        EXPECT_EQ(c.mapped.messages, c.messages);
        EXPECT_FALSE(c.mapped.detail);
    }
}

// A cancellation stays a cancellation (so the user's cancel of an org preparation shows as
// cancelled); every other kind becomes one call-failure text without its secrets.
TEST(PortErrorMapping, RedactedRestErrorKeepsOnlyACancellation) {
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
        EXPECT_EQ(redacted.kind(), RestError::Kind::Message) << c.text;
        EXPECT_EQ(redacted.text(), c.text);
        EXPECT_EQ(app_error_from_rest_error(redacted).kind, ErrorKind::Operation);
    }
}

TEST(RequireOrgAlias, OnlyANonBlankOrgAliasPasses) {
    EXPECT_EQ(require_org_alias(WorkflowEndpoint::org("dev")).value(), "dev");
    for (const WorkflowEndpoint& side : {WorkflowEndpoint::org("   "), WorkflowEndpoint::org(""),
                                         WorkflowEndpoint::git(repository("/repo"))}) {
        auto refused = require_org_alias(side);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::Validation);
        EXPECT_EQ(app_error_text(refused.error()),
                  "This operation requires a Salesforce org endpoint.");
    }
}

TEST(UserPermissions, FromAPermissionSetDescription) {
    SObjectDescription description;
    description.name = "PermissionSet";
    auto field = [&](std::string name, std::string label) {
        SObjectField f;
        f.name = name;
        f.label = std::move(label);
        description.fields.emplace(std::move(name), std::move(f));
    };
    field("PermissionsApiEnabled", "API Enabled");
    field("PermissionsViewSetup", " ");
    field("permissionsLower", "Lower");
    field("Name", "Name");
    const UserPermissionCatalog catalog = user_permissions_from_description(description);
    EXPECT_THAT(catalog.field_names, ElementsAre("PermissionsApiEnabled", "PermissionsViewSetup"));
    EXPECT_THAT(catalog.names_by_label, ElementsAre(std::pair<const std::string, std::string>{
                                            "API Enabled", "ApiEnabled"}));
}

} // namespace
} // namespace wrenfold
