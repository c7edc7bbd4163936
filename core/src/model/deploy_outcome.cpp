/*
 * Turns outcome and permission-outcome statuses into their wire words, using each enumerator's
 * value as an index into a word array. A value outside the array aborts through abort_invariant.
 */
#include "model/deploy_outcome.h"

#include <array>

#include "abort.h"

namespace wrenfold {

std::string_view outcome_status_word(OutcomeStatus status) {
    // The word order must follow the enumerator values 0, 1, 2.
    static constexpr std::array<std::string_view, 3> kWords{"SUCCEEDED", "FAILED", "NOT_ATTEMPTED"};
    const auto index = static_cast<std::size_t>(status);
    if (index >= kWords.size()) {
        abort_invariant("outcome status out of range");
    }
    return kWords[index];
}

std::string_view permission_status_word(PermissionOutcomeStatus status) {
    // Same rule: UPDATED at 0 through NOT_ATTEMPTED at 3.
    static constexpr std::array<std::string_view, 4> kWords{"UPDATED", "SKIPPED", "FAILED",
                                                            "NOT_ATTEMPTED"};
    const auto index = static_cast<std::size_t>(status);
    if (index >= kWords.size()) {
        abort_invariant("permission outcome status out of range");
    }
    return kWords[index];
}

} // namespace wrenfold
