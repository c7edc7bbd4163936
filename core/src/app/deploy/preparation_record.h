// What one preparation phase of a deploy hands back to the deploy operation: the keys of the rows
// it failed, the notes it wrote for rows it rewrote, and its result rows, in the order it made
// them. The operation merges the notes into the outcome before the retry of the rows' type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/deploy/deploy_messages.h"

namespace wrenfold {

struct PreparationRecord {
    FailedKeySet failed;
    NotesByKey notes;
    std::vector<ComponentOutcomeRow> results; // FAILED rows first, in the order they failed

    friend bool operator==(const PreparationRecord&, const PreparationRecord&) = default;
};

inline constexpr std::string_view kUnexpectedFailureText = "Unexpected failure";

// The first text of a port's failure, sanitised and cut; "Unexpected failure" when it has none,
// so a failed row always says something.
std::string preparation_failure_detail(const App& app, const AppError& error);

// Records a FAILED result with `message` for the row (once per key); the caller takes the failed
// rows out of the deploy rows.
void fail_prepared_row(PreparationRecord& record, const ComparisonRow& row, std::string message);

} // namespace wrenfold
