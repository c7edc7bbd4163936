// The texts that describe a comparison row to the user: the difference note and the one-line
// summary the review screen shows under each row (and that refusals of a row quote).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/comparison_row.h"

namespace wrenfold {

// The verdict text when the row has one; else "Missing in target" (ADD), "No metadata changes"
// (NO_CHANGE), or for UPDATE the differing parts joined by "; " (possibly empty), the files a
// deploy into a git branch would not write last.
std::string difference_note(const ComparisonRow& row);

// The requirement note when it is one of the fixed texts (or the verdict text itself), which a
// writer can use as it is; none when the note must be composed.
std::optional<std::string_view> fixed_requirement_note(const ComparisonRow& row);

// Why a component was left out of the comparison: "{type} {name} was not compared: {reason}".
std::string not_compared_text(const ComponentKey& key, std::string_view reason);

// The difference note, extended by the component that required the row: "Required by {}" for a
// new row without verdict text, "{} (required by {})" otherwise.
std::string format_requirement_note(const ComparisonRow& row);
// The same note appended to `out`, for a writer that reuses one buffer for every row.
void append_requirement_note(std::string& out, const ComparisonRow& row);

} // namespace wrenfold
