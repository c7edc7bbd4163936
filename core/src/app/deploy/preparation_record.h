// What one preparation phase of a deploy hands back to the deploy operation: the keys of the rows
// it failed, the notes it wrote for rows it rewrote, and its result rows, in the order it made
// them. The operation merges the notes into the outcome before the retry of the rows' type.
#pragma once

#include <vector>

#include "app/deploy_messages.h"

namespace wrenfold {

struct PreparationRecord {
    FailedKeySet failed;
    NotesByKey notes;
    std::vector<ComponentOutcomeRow> results; // FAILED rows first, in the order they failed

    friend bool operator==(const PreparationRecord&, const PreparationRecord&) = default;
};

} // namespace wrenfold
