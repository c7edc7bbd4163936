/*
 * Checks the error helpers. Blank texts, including non-ASCII white space, are dropped while
 * malformed UTF-8 is kept. app_error_text removes exact repeats and falls back to the kind's name.
 * The four kinds keep their numeric values and display names.
 */
#include "app/app_error.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(AppError, BlankMessagesAreNotKept) {
    EXPECT_TRUE(make_app_error(ErrorKind::Validation, "   \t").messages.empty());
    EXPECT_TRUE(make_app_error(ErrorKind::Validation, "\u00a0\u2028\u3000").messages.empty());
    EXPECT_EQ(make_app_error(ErrorKind::Validation, " kept ").messages,
              std::vector<std::string>{" kept "});
    // The lone 0xFF byte is no valid UTF-8 lead, so it decodes outside Unicode and the text is not
    // blank.
    EXPECT_EQ(make_app_error(ErrorKind::Validation, "\xff").messages.size(), 1U);
    EXPECT_EQ(app_error_text(make_app_error(ErrorKind::Validation, "   \t")), "Validation");
}

TEST(AppError, TextDropsExactDuplicates) {
    // Only the second "a" repeats exactly. "B" differs in case, and the line feed inside "b\nc" is
    // kept as written.
    AppError error{{"a", "b\nc", "a", "B"}, std::nullopt, ErrorKind::Operation};
    EXPECT_EQ(app_error_text(error), "a\nb\nc\nB");
    EXPECT_EQ(app_error_text(AppError{{}, std::nullopt, ErrorKind::Prerequisite}), "Prerequisite");
    const AppError cancelled = cancelled_error();
    EXPECT_EQ(cancelled.kind, ErrorKind::Cancelled);
    EXPECT_EQ(app_error_text(cancelled), "Salesforce field workflow was cancelled");
}

TEST(AppError, WorkspaceFailureIsAnOperationError) {
    const AppError error = app_error_from_workspace_error("Could not remove workspace root");
    EXPECT_EQ(error.kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(error), "Could not remove workspace root");
    EXPECT_FALSE(error.detail);
    EXPECT_EQ(app_error_text(app_error_from_workspace_error(" ")), "Operation");
}

TEST(AppError, CollectedMessagesSkipBlanksAndKindsKeepTheirNamesAndOrder) {
    std::vector<std::string> messages;
    for (const char* text : {"first", " ", "", "\u2028", "second\n", "first"}) {
        push_non_blank(messages, text);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "second\n", "first"}));
    // The trailing line feed of "second\n" survives and the repeated "first" is dropped, so the
    // text ends in a line feed with no third line.
    EXPECT_EQ(app_error_text(AppError{messages, std::nullopt, ErrorKind::Operation}),
              "first\nsecond\n");
    const std::vector<std::pair<ErrorKind, std::string_view>> kinds{
        {ErrorKind::Cancelled, "Cancelled"},
        {ErrorKind::Prerequisite, "Prerequisite"},
        {ErrorKind::Validation, "Validation"},
        {ErrorKind::Operation, "Operation"}};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // The underlying values 0 to 3 must follow declaration order.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
        EXPECT_EQ(error_kind_name(kinds[i].first), kinds[i].second);
    }
}

} // namespace
} // namespace wrenfold
