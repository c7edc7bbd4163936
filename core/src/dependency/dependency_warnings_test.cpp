/*
 * Exercises `push_dependency_warning`: repeats are dropped by exact comparison, the list stops at
 * 50 entries, and the last entry turns into a counter. Later pushes read that counter back and
 * raise it. `with_distinct` builds lists one entry short of the cap, so each case starts just
 * below the limit.
 */
#include "dependency/dependency_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dependency_documents.h"

namespace wrenfold {
namespace {

// Entries "warning 0" to "warning {count-1}" are all distinct, so with fewer than 50 every one
// stays visible.
DependencyWarnings with_distinct(int count) {
    DependencyWarnings warnings;
    for (int i = 0; i < count; ++i) {
        push_dependency_warning(warnings, "warning " + std::to_string(i));
    }
    return warnings;
}

TEST(DependencyWarnings, RepeatsAreDroppedAndTheListStopsAtFifty) {
    DependencyWarnings warnings;
    push_dependency_warning(warnings, "Could not parse X.");
    push_dependency_warning(warnings, "Could not parse X.");
    // A difference only in case makes a different text, so both spellings are kept.
    push_dependency_warning(warnings, "could not parse X.");
    EXPECT_EQ(testing::warning_entries(warnings),
              (std::vector<std::string>{"Could not parse X.", "could not parse X."}));

    // 49 distinct entries, so the next push is still stored as a plain warning.
    auto full = with_distinct(49);
    push_dependency_warning(full, "the fiftieth");
    ASSERT_EQ(full.size(), 50U);
    EXPECT_EQ(full.entries().back(), "the fiftieth");

    // The 51st push hides both "the fiftieth" and itself, so the counter starts at 2, while entry
    // 48 is left alone.
    push_dependency_warning(full, "the 51st");
    ASSERT_EQ(full.size(), 50U);
    EXPECT_EQ(full.entries()[48], "warning 48");
    EXPECT_EQ(full.entries().back(), "2 more dependency warnings were not shown.");
    push_dependency_warning(full, "the 52nd");
    EXPECT_EQ(full.entries().back(), "3 more dependency warnings were not shown.");

    // A visible warning and the counter itself are repeats; a hidden one is counted again.
    push_dependency_warning(full, "warning 3");
    // The counter's own text matches the last entry exactly, so this push is a repeat and changes
    // nothing.
    push_dependency_warning(full, "3 more dependency warnings were not shown.");
    EXPECT_EQ(full.entries().back(), "3 more dependency warnings were not shown.");
    // "the 51st" is no longer in the list, so it is counted again and raises the counter to 4.
    push_dependency_warning(full, "the 51st");
    EXPECT_EQ(full.entries().back(), "4 more dependency warnings were not shown.");
}

TEST(DependencyWarnings, TheCounterIsReadBackFromTheLastEntry) {
    struct Case {
        std::string fiftieth;
        std::string counter;
    };
    // Each case sets the 50th entry to a text that may read as a counter. A number that parses is
    // raised by one, including one with a leading "+" or leading zeros. An empty number, a stray
    // letter, a minus sign or one past the 64-bit range makes the entry an ordinary warning, so
    // counting restarts at 2.
    const std::vector<Case> cases = {
        {"7 more dependency warnings were not shown.",
         "8 more dependency warnings were not shown."},
        {"+7 more dependency warnings were not shown.",
         "8 more dependency warnings were not shown."},
        {"007 more dependency warnings were not shown.",
         "8 more dependency warnings were not shown."},
        {" more dependency warnings were not shown.", "2 more dependency warnings were not shown."},
        {"+ more dependency warnings were not shown.",
         "2 more dependency warnings were not shown."},
        {"12a more dependency warnings were not shown.",
         "2 more dependency warnings were not shown."},
        {"-3 more dependency warnings were not shown.",
         "2 more dependency warnings were not shown."},
        {"18446744073709551616 more dependency warnings were not shown.",
         "2 more dependency warnings were not shown."},
        // The largest number stays where it is rather than wrapping to 0.
        {"18446744073709551615 more dependency warnings were not shown.",
         "18446744073709551615 more dependency warnings were not shown."},
        {"18446744073709551614 more dependency warnings were not shown.",
         "18446744073709551615 more dependency warnings were not shown."},
    };
    // Each case starts from a fresh list of 49, adds its 50th text, then pushes one more so that
    // the counter path reads that 50th entry back.
    for (const Case& c : cases) {
        auto warnings = with_distinct(49);
        push_dependency_warning(warnings, c.fiftieth);
        push_dependency_warning(warnings, "one more");
        ASSERT_EQ(warnings.size(), 50U) << c.fiftieth;
        EXPECT_EQ(warnings.entries().back(), c.counter) << c.fiftieth;
    }
}

} // namespace
} // namespace wrenfold
