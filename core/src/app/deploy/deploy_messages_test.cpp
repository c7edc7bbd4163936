/*
 * Tests the message and row helpers, together with join_names_with_more, one concern per test.
 * Small builders make comparison rows and outcome rows so each case only states the fields it
 * checks. Most tests trace concrete inputs, including blank, broken-byte, clamped-count and
 * unmatched-key cases, to the exact text or row list produced. The last test pairs a fake
 * sanitiser that masks one word with a text long enough to reach the 65,536-character cut.
 */
#include "app/deploy/deploy_messages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace wrenfold {
namespace {

// Zero-padding to two digits makes byte order match numeric order for counts up to 100.
std::set<std::string> numbered(int count) {
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.insert(fmt::format("N{:02}", i));
    }
    return names;
}

// Rows default to Update and are marked deployable; only the key and the change matter to the
// helpers under test.
ComparisonRow row_of(MetadataType type, std::string name, RowChange change = RowChange::Update) {
    ComparisonRow row;
    row.component = RowDocument::for_key(ComponentKey{type, std::move(name)});
    row.change = change;
    row.deployable = true;
    return row;
}

// The operation is always Update, and the status defaults to Succeeded.
ComponentOutcomeRow deploy_messages_result(MetadataType type, std::string name, std::string message,
                                           OutcomeStatus status = OutcomeStatus::Succeeded) {
    return ComponentOutcomeRow{std::move(name), type, std::move(message), OutcomeOperation::Update,
                               status};
}

TEST(JoinNamesWithMore, ShowsTenNamesInByteOrderThenCountsTheRest) {
    EXPECT_EQ(join_names_with_more({}), "");
    // Uppercase bytes sort before lowercase ones, so "B" leads.
    EXPECT_EQ(join_names_with_more({"b", "B", "a"}), "B, a, b"); // byte order, not case-folded
    EXPECT_EQ(join_names_with_more(numbered(10)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09");
    // Eleven names show the first ten, then "... and 1 more".
    EXPECT_EQ(join_names_with_more(numbered(11)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09, ... and 1 more");
    EXPECT_EQ(join_names_with_more(numbered(12)),
              "N00, N01, N02, N03, N04, N05, N06, N07, N08, N09, ... and 2 more");
    EXPECT_EQ(join_names_with_more({""}), ""); // an empty name is still one item
    // The empty name still takes a slot, so a separator precedes "x".
    EXPECT_EQ(join_names_with_more({"", "x"}), ", x");
}

// Every case goes through both prefix_message and append_to_message, because the two must produce
// the same text.
TEST(MessageComposition, PrefixAndAppendKeepLeadingSpaceAndPutExactlyOneSpaceBetween) {
    struct Case {
        std::string_view first;
        std::string_view second;
        std::string_view joined;
    };
    const Case cases[] = {
        {"  Label  ", "message", "  Label message"},
        {"Label", "  message  ", "Label   message  "}, // the second text is never trimmed
        {"", "  message ", "  message "},
        {" \t\n", "message", "message"},
        {"\u00A0\u3000", "message", "message"}, // Unicode white space counts as blank
        {"Label\u2003", "message", "Label message"},
        {"Label", "", "Label "}, // an empty second text still gets its space
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefix_message(c.first, c.second), c.joined) << c.first << "|" << c.second;
        std::string message(c.first);
        append_to_message(message, c.second);
        EXPECT_EQ(message, c.joined) << c.first << "|" << c.second;
    }
}

TEST(MessageComposition, JoinSentencesAddsAFullStopOnlyAfterOtherEndings) {
    EXPECT_EQ(join_sentences("Deployed", "Retried."), "Deployed. Retried.");
    EXPECT_EQ(join_sentences("Deployed.  ", "Retried."), "Deployed. Retried.");
    EXPECT_EQ(join_sentences("Deployed!", "Retried."), "Deployed! Retried.");
    EXPECT_EQ(join_sentences("Deployed?\n", "Retried."), "Deployed? Retried.");
    EXPECT_EQ(join_sentences("", "Retried."), "Retried.");
    EXPECT_EQ(join_sentences(" \t ", " Retried."), " Retried.");
    // A colon is no sentence end, and the empty second text still gets its space.
    EXPECT_EQ(join_sentences("Deployed:", ""), "Deployed:. ");
    // A broken byte at the end is no white space and no sentence end.
    EXPECT_EQ(join_sentences("a\xC3", "b"), "a\xC3. b");
}

// Checks clamping and the count of blocks removed only with a layout assignment.
TEST(FilterNotes, CountTheExtraBlocksOfLayoutAssignmentsAndTheKeptUserPermissions) {
    ProfileReferenceFilterResult references;
    EXPECT_EQ(reference_filter_note(references), std::nullopt);
    references.total_references = 10;
    references.kept_references = 6;
    // The note lists these by label byte order, so CustomField comes first even though it is given
    // second.
    references.removed = {{PermissionReferenceKind::Tab, "Orders__c"},
                          {PermissionReferenceKind::Field, "Account.Rating__c"},
                          {PermissionReferenceKind::Layout, "Account-Old"}};
    // 10 total minus 6 kept is 4 removed; 3 are listed, so 1 more is counted.
    EXPECT_EQ(reference_filter_note(references),
              "Kept 6 of 10 component references; left out (not among the components the target "
              "org lists): CustomField Account.Rating__c, CustomTab Orders__c, Layout "
              "Account-Old. 1 more removed with their layout assignment.");
    // Now 3 removed equals 3 listed, so the extra sentence disappears.
    references.kept_references = 7;
    EXPECT_EQ(reference_filter_note(references),
              "Kept 7 of 10 component references; left out (not among the components the target "
              "org lists): CustomField Account.Rating__c, CustomTab Orders__c, Layout "
              "Account-Old.");
    references.kept_references = 12; // never negative
    EXPECT_TRUE(reference_filter_note(references)->starts_with("Kept 12 of 10"));

    UserPermissionFilterResult users;
    users.total_names = 5;
    // A total alone, with nothing removed, still yields no note.
    EXPECT_EQ(user_permission_filter_note(users), std::nullopt);
    users.removed = {"ViewSetup", "ApiEnabled"};
    EXPECT_EQ(user_permission_filter_note(users),
              "Kept 3 of 5 user permissions; left out (not among the user permissions the target "
              "org reports): ApiEnabled, ViewSetup.");
    users.total_names = 1;
    // Two removed out of a total of 1 clamps the kept count to 0.
    EXPECT_TRUE(user_permission_filter_note(users)->starts_with("Kept 0 of 1 "));
}

TEST(DeployRows, CloneIsIndependentOfTheOriginal) {
    ComparisonRow row = row_of(MetadataType::ApexClass, "Worker");
    row.component.modify([](ComponentDocument& d) { d.text = "original"; });
    row.block_reason = "verdict";
    ComparisonRow copy = clone_deploy_row(row);
    // Before any change the copy compares equal, verdict included.
    EXPECT_EQ(copy, row);
    // Changing the copy's document replaces its shared document, so the original still reads
    // "original".
    copy.component.modify([](ComponentDocument& d) { d.text = "changed"; });
    EXPECT_EQ(row.component->text, "original");
}

// Rows are in the order B, page A, class A. The key set holds A, B and an unmatched Flow key.
TEST(DeployRows, FailAndRemoveFollowRowOrderAndIgnoreKeysNoRowCarries) {
    const ComponentKey a{MetadataType::ApexClass, "A"};
    const ComponentKey b{MetadataType::ApexClass, "B"};
    const ComponentKey page_a{MetadataType::ApexPage, "A"};
    std::vector<ComparisonRow> rows = {row_of(MetadataType::ApexClass, "B", RowChange::Add),
                                       row_of(MetadataType::ApexPage, "A"),
                                       row_of(MetadataType::ApexClass, "A")};
    std::vector<ComparisonRow> untouched = rows;
    // An empty key set leaves the list equal to the original.
    remove_rows_in_key_set(untouched, {});
    EXPECT_EQ(untouched, rows);

    std::vector<ComponentOutcomeRow> results;
    fail_rows_in_key_set(results, rows, {a, b, ComponentKey{MetadataType::Flow, "None"}}, "Bad");
    ASSERT_EQ(results.size(), 2u);
    // B fails first because it comes first in the rows, although A sorts first in the key set. Its
    // Add change becomes the Add operation.
    EXPECT_EQ(results[0], (ComponentOutcomeRow{"B", MetadataType::ApexClass, "Bad",
                                               OutcomeOperation::Add, OutcomeStatus::Failed}));
    EXPECT_EQ(results[1].name, "A");
    ASSERT_EQ(rows.size(), 1u);
    // Page A survives because it differs from class A by type only.
    EXPECT_TRUE(rows[0].has_key(page_a));

    remove_rows_in_key_set(rows, {page_a});
    EXPECT_TRUE(rows.empty());
}

TEST(DeployRows, PhaseNotesGoToEveryRowOfTheirKeyAndNotToTheExtraRows) {
    DeployOutcome outcome;
    outcome.rows = {deploy_messages_result(MetadataType::ApexClass, "A", "Deployed.  "),
                    deploy_messages_result(MetadataType::ApexPage, "A", "Page."),
                    deploy_messages_result(MetadataType::ApexClass, "A", "")};
    outcome.summary = "kept";
    merge_phase_notes(outcome,
                      {{ComponentKey{MetadataType::ApexClass, "A"}, "Note."},
                       {ComponentKey{MetadataType::Flow, "Nobody"}, "Lost."}},
                      {deploy_messages_result(MetadataType::Flow, "Nobody", "Own.")});
    ASSERT_EQ(outcome.rows.size(), 4u);
    // The first class-A row is trimmed before the note: "Deployed.  " becomes "Deployed. Note.".
    EXPECT_EQ(outcome.rows[0].message, "Deployed. Note.");
    EXPECT_EQ(outcome.rows[1].message, "Page.");
    // The second class-A row was blank, so the note replaces it.
    EXPECT_EQ(outcome.rows[2].message, "Note.");
    // The Flow note has no matching row and is dropped, and the extra row keeps "Own." untouched.
    EXPECT_EQ(outcome.rows[3].message, "Own.");
    EXPECT_EQ(outcome.summary, "kept");
}

TEST(DeployRows, CarrierRowsBecomeTheRowsOfWhatTheyCarried) {
    const MetadataType definition_type = *metadata_type_from_id("ExpressionSetDefinition");
    DeployOutcome outcome;
    outcome.rows = {
        deploy_messages_result(definition_type, "Pricing", "Deployed."),
        deploy_messages_result(MetadataType::ApexClass, "A", "Class."),
        deploy_messages_result(definition_type, "Rules", "Bad version.", OutcomeStatus::Failed)};
    CarrierMap carriers;
    carriers[ComponentKey{definition_type, "Pricing"}] =
        PendingRow{{MetadataType::ConstraintModel, "Pricing"},
                   "1 version travels Inactive.",
                   OutcomeOperation::Add};
    carriers[ComponentKey{definition_type, "Rules"}] =
        PendingRow{{MetadataType::ConstraintModel, "Rules"}, "", OutcomeOperation::Update};
    fold_carrier_rows(outcome, carriers,
                      {deploy_messages_result(MetadataType::Flow, "F", "Extra.")});
    ASSERT_EQ(outcome.rows.size(), 4u);
    // Pricing succeeded, so its pending text is followed by "Definition Pricing deployed.". The
    // row takes ConstraintModel and Add from the pending row.
    EXPECT_EQ(outcome.rows[0],
              (ComponentOutcomeRow{"Pricing", MetadataType::ConstraintModel,
                                   "1 version travels Inactive. Definition Pricing deployed.",
                                   OutcomeOperation::Add, OutcomeStatus::Succeeded}));
    EXPECT_EQ(outcome.rows[1].name, "A");
    // Rules failed with an empty pending text, so only the carrier's message remains, with the
    // pending Update change and the Failed status.
    EXPECT_EQ(outcome.rows[2],
              (ComponentOutcomeRow{"Rules", MetadataType::ConstraintModel, "Bad version.",
                                   OutcomeOperation::Update, OutcomeStatus::Failed}));
    EXPECT_EQ(outcome.rows[3].name, "F");
}

TEST(DeployRows, SanitizingMasksAndCutsAfter65536CharactersNeverInsideOne) {
    // The fake sanitiser masks only the first "secret" in each text.
    const TextSanitizerPort sanitizer = [](std::string_view text) {
        std::string out(text);
        if (const auto at = out.find("secret"); at != std::string::npos) {
            out.replace(at, 6, "[REDACTED]");
        }
        return out;
    };
    std::string long_text(65535, 'x');
    // 65,535 ASCII characters plus two é give 65,537 characters. Only the first é fits within the
    // limit, and it must be kept whole.
    long_text += "\u00E9\u00E9"; // two-byte characters straddling the cut
    std::vector<ComponentOutcomeRow> rows = {
        deploy_messages_result(MetadataType::ApexClass, "A", "a secret"),
        deploy_messages_result(MetadataType::ApexClass, "B", ""),
        deploy_messages_result(MetadataType::ApexClass, "C", long_text)};
    sanitize_result_messages(sanitizer, rows);
    EXPECT_EQ(rows[0].message, "a [REDACTED]");
    // An empty message stays empty.
    EXPECT_EQ(rows[1].message, "");
    EXPECT_EQ(rows[2].message, std::string(65535, 'x') + "\u00E9");

    std::vector<PermissionOutcomeRow> results(1);
    results[0].message = "secret";
    results[0].container_api_name = "Admin";
    sanitize_permission_result_messages(sanitizer, results);
    EXPECT_EQ(results[0].message, "[REDACTED]");
    // Permission rows get the same treatment, with only their message changed.
    EXPECT_EQ(results[0].container_api_name, "Admin");
}

} // namespace
} // namespace wrenfold
