/*
 * Tests the quick deploy mapping and the details text, using a sanitiser built on
 * `redact_json_secrets`. The tests check the rolled-back rewrite, Add versus Update from the
 * created flag, the note for an unknown type, and secret removal. They also check the
 * 65,536-character cut in both rows and details, and the order and clearing of notes in
 * `format_deploy_outcome`.
 */
#include "app/quick_deploy_results.h"

#include <gtest/gtest.h>

#include "domain/redaction.h"

namespace wrenfold {
namespace {

const TextSanitizerPort kSanitizer = [](std::string_view text) {
    return redact_json_secrets(text);
};

TEST(QuickDeployResults, RowsNotesAndTheRolledBackMessage) {
    QuickDeployAnswer answer;
    answer.success = false;
    // With the deploy failed, the succeeded ApexClass becomes a rolled-back failure, and the
    // created Flow is an Add. The unknown third type has no row and shows up only in the details
    // text, after the rows.
    answer.rows = {{"ApexClass", "Svc", "Component deployed successfully.", true, false},
                   {"Flow", "Welcome", "bad flow", false, true},
                   {"NoSuchType", "X", "odd", false, false}};
    const DeployOutcome outcome = map_quick_deploy_answer(answer, kSanitizer);
    ASSERT_EQ(outcome.rows.size(), 2U);
    EXPECT_EQ(outcome.rows[0].message,
              "Deployment failed; no components were deployed (transaction rolled back).");
    EXPECT_EQ(outcome.rows[0].status, OutcomeStatus::Failed);
    EXPECT_EQ(outcome.rows[0].metadata_type, MetadataType::ApexClass);
    EXPECT_EQ(outcome.rows[0].operation, OutcomeOperation::Update);
    EXPECT_EQ(outcome.rows[1].status, OutcomeStatus::Failed);
    EXPECT_EQ(outcome.rows[1].operation, OutcomeOperation::Add);
    EXPECT_TRUE(outcome.permission_results.empty());
    // Empty because `format_deploy_outcome` already wrote the unknown-type note into the details
    // and then cleared the list.
    EXPECT_TRUE(outcome.trailing_notes.empty());
    EXPECT_TRUE(outcome.quick_deploy);
    EXPECT_EQ(outcome.sanitized_details,
              "ApexClass Svc [FAILED]: Deployment failed; no components were deployed "
              "(transaction rolled back).\nFlow Welcome [FAILED]: bad flow\n"
              "NoSuchType X [FAILED]: odd");

    // With success set, the same component keeps its own message and its succeeded status.
    answer.success = true;
    const DeployOutcome succeeded = map_quick_deploy_answer(answer, kSanitizer);
    EXPECT_EQ(succeeded.rows[0].status, OutcomeStatus::Succeeded);
    EXPECT_EQ(succeeded.rows[0].message, "Component deployed successfully.");
}

TEST(QuickDeployResults, MessagesAreSanitisedAndCut) {
    QuickDeployAnswer answer;
    answer.success = true;
    // The first message must lose its secret. The second is 70,000 bytes of ASCII, so it is cut to
    // exactly 65,536 characters, and the details text holding both lines is cut to the same limit.
    answer.rows = {{"ApexClass", "Svc", R"({"accessToken":"00Dxx!secret"})", true, false},
                   {"ApexClass", "Long", std::string(70000, 'x'), true, false}};
    const DeployOutcome outcome = map_quick_deploy_answer(answer, kSanitizer);
    EXPECT_EQ(outcome.rows[0].message.find("secret"), std::string::npos);
    EXPECT_EQ(outcome.sanitized_details.find("secret"), std::string::npos);
    EXPECT_EQ(outcome.rows[1].message.size(), 65536U);
    EXPECT_EQ(outcome.sanitized_details.size(), 65536U);
}

TEST(QuickDeployResults, DetailsTextOrder) {
    DeployOutcome outcome;
    ComponentOutcomeRow row;
    row.name = "Svc";
    row.metadata_type = MetadataType::ApexClass;
    row.message = "ok";
    outcome.rows = {row};
    PermissionOutcomeRow permission;
    permission.container_api_name = "Admin";
    permission.profile = true;
    permission.status = PermissionOutcomeStatus::Skipped;
    permission.message = "nothing to do";
    outcome.permission_results = {permission};
    outcome.leading_notes = {"first", "second"};
    outcome.trailing_notes = {"after"};
    format_deploy_outcome(kSanitizer, outcome);
    // The leading notes stand before the lines in reverse list order.
    EXPECT_EQ(outcome.sanitized_details,
              "second\nfirst\nApexClass Svc [SUCCEEDED]: ok\n"
              "Permission PROFILE Admin [SKIPPED]: nothing to do\nafter");
    EXPECT_TRUE(outcome.leading_notes.empty());
    EXPECT_TRUE(outcome.trailing_notes.empty());

    // With no rows, only the notes remain: the leading note first, then the trailing one.
    DeployOutcome notes_only;
    notes_only.leading_notes = {"lead"};
    notes_only.trailing_notes = {"trail"};
    format_deploy_outcome(kSanitizer, notes_only);
    EXPECT_EQ(notes_only.sanitized_details, "lead\ntrail");
    DeployOutcome empty;
    // An outcome with nothing in it gives an empty text rather than a lone newline.
    format_deploy_outcome(kSanitizer, empty);
    EXPECT_EQ(empty.sanitized_details, "");

    // A row without a message (a commit's row) ends with its status, not with a bare colon.
    DeployOutcome quiet;
    // Reuses the earlier row and permission. A permission message of only a space counts as blank
    // and also drops the colon.
    row.name = "di_Binding__mdt";
    row.metadata_type = MetadataType::CustomObject;
    row.message = "";
    quiet.rows = {row};
    permission.message = " ";
    quiet.permission_results = {permission};
    format_deploy_outcome(kSanitizer, quiet);
    EXPECT_EQ(quiet.sanitized_details,
              "CustomObject di_Binding__mdt [SUCCEEDED]\nPermission PROFILE Admin [SKIPPED]");
}

} // namespace
} // namespace wrenfold
