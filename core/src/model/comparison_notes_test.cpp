/*
 * Checks the note texts built from comparison rows: the difference note for each change kind, how
 * a verdict or the unwritten-files note changes it, and the requirement note with and without a
 * requiring component. Every row starts from comparison_notes_row, a deployable ApexClass row
 * named Svc that carries only its key, and each case sets just the fields it exercises.
 */
#include "model/comparison_notes.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

ComparisonRow comparison_notes_row(RowChange change) {
    ComparisonRow result;
    result.component = RowDocument::for_key({MetadataType::ApexClass, "Svc"});
    result.change = change;
    result.deployable = true;
    return result;
}

TEST(ComparisonNotes, DifferenceNoteByChange) {
    auto update = comparison_notes_row(RowChange::Update);
    update.attribute_differences = {
        // Display name, target value, source value.
        {"Label", std::nullopt, "Old"},
        {"Description", "short", std::string(25, 'x')},          // too long to show inline
        {"Help", "x", "line\nbreak"},                            // a control character
        {"Api Version", "", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, // characters, not bytes
    };
    update.body_changed = true;
    update.definition_changed = true;
    update.file_changes = FileChangeCounts{2, 0, 1};
    // In the expected note each attribute difference shows its source value before its target
    // value, a missing value as null and an empty one as nothing after the arrow. The long and
    // multi-line values leave only their display names, while the Api Version value appears
    // inline. Body, definition and file counts follow, and the file counts skip the zero.
    EXPECT_EQ(difference_note(update),
              "Label: Old -> null; Description; Help; Api Version: \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
              " -> ; Body; Definition changed; 2 file(s) added, 1 changed");
    // The files a deploy into a branch would not write come last; a verdict still stands alone.
    update.unwritten_files =
        "lwc/card/card.js not written: the project's .forceignore leaves it out";
    EXPECT_TRUE(difference_note(update).ends_with(
        "; 2 file(s) added, 1 changed; lwc/card/card.js not written: the project's .forceignore "
        "leaves it out"));
    update.block_reason = "Blocked";
    // Once block_reason is set it replaces the whole note, differences and unwritten files
    // included.
    EXPECT_EQ(difference_note(update), "Blocked");
    // An UPDATE row with nothing recorded gives an empty note.
    EXPECT_EQ(difference_note(comparison_notes_row(RowChange::Update)), "");
    EXPECT_EQ(difference_note(comparison_notes_row(RowChange::Add)), "Missing in target");
    auto added = comparison_notes_row(RowChange::Add);
    added.unwritten_files =
        "lwc/fresh/fresh.js not written: the project's .forceignore leaves it out";
    EXPECT_EQ(difference_note(added), "Missing in target; lwc/fresh/fresh.js not written: the "
                                      "project's .forceignore leaves it out");
    // A new row stops being a fixed requirement note once unwritten files extend its note, so its
    // requirement note must be composed.
    EXPECT_EQ(fixed_requirement_note(added), std::nullopt);
    added.required_by = "Starter";
    EXPECT_EQ(format_requirement_note(added), "Required by Starter; lwc/fresh/fresh.js not "
                                              "written: the project's .forceignore leaves it out");
    EXPECT_EQ(difference_note(comparison_notes_row(RowChange::NoChange)), "No metadata changes");
    auto blocked = comparison_notes_row(RowChange::Update);
    blocked.body_changed = true;
    blocked.block_reason = "Target object is missing";
    EXPECT_EQ(difference_note(blocked), "Target object is missing");
}

TEST(ComparisonNotes, RequirementNote) {
    auto added = comparison_notes_row(RowChange::Add);
    EXPECT_EQ(format_requirement_note(added), "Missing in target");
    added.required_by = "Starter";
    EXPECT_EQ(format_requirement_note(added), "Required by Starter");
    added.block_reason = "Not deployable";
    EXPECT_EQ(format_requirement_note(added), "Not deployable (required by Starter)");
    auto updated = comparison_notes_row(RowChange::Update);
    updated.body_changed = true;
    updated.required_by = "Starter";
    EXPECT_EQ(format_requirement_note(updated), "Body (required by Starter)");
}

} // namespace
} // namespace wrenfold
